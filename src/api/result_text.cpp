// Result codes as text, for hosts and tools that show a failure to a person: the texts of the
// header's code list, word for word (scripts/check_codes.sh holds them together).
#include "zev_camsdk.h"

namespace {

struct CodeText {
    int code;
    const char *text;
};

const CodeText kTexts[] = {
    {ZEV_OK, "success"},
    {ZEV_ERR_HANDLE, "NULL or unknown handle (for auxiliary functions: NULL camera address)"},
    {ZEV_ERR_PARAM, "a required parameter is NULL or out of its range"},
    {ZEV_ERR_NOMEM, "a memory allocation failed"},
    {ZEV_ERR_SEND, "sending a command frame failed"},
    {ZEV_ERR_TIMEOUT, "no reply arrived within the time-out (3 s)"},
    {ZEV_ERR_CAMERA, "camera error, empty or unexpected reply, auxiliary request failed"},
    {ZEV_ERR_NOT_CONNECTED, "the camera is not connected (not logged in), or connecting failed"},
    {ZEV_ERR_PARSE, "the reply is not valid JSON or lacks a needed field"},
    {ZEV_ERR_FILE_MISSING, "the file to upload does not exist"},
    {ZEV_ERR_FILE_OPEN, "the picture file to upload cannot be opened or read completely"},
    {ZEV_ERR_FILE_REFUSED, "the file is refused: name, extension, size or content"},
    {ZEV_ERR_UNSUPPORTED, "the function is not supported"},
};

}  // namespace

extern "C" {

ZEV_CAMSDK_API const char *ZEV_CDECL ZEV_CAMSDK_ResultText(int code) {
    for (const CodeText &t : kTexts)
        if (t.code == code) return t.text;
    return "unknown result code";
}

}  // extern "C"
