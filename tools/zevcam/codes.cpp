/*
 * Turns a numeric result code into its symbolic name or a short explanation. Both lookups search
 * one constant table, and a code that is not in it gets a fixed fallback text, so callers never
 * receive a null pointer. The returned strings are literals that live for the whole run and must
 * not be freed.
 */
#include "zevcam/codes.h"

#include "zev_camsdk.h"

namespace zevcam {

namespace {

struct CodeInfo {
    int code;
    const char *name;
    const char *text;
};

// #c turns the argument into text as it is written, so the name cannot drift from the constant:
// ZEV_OK yields its value, "ZEV_OK" and "success".
#define ZEVCAM_CODE(c, text) \
    { c, #c, text }
const CodeInfo kCodes[] = {
    ZEVCAM_CODE(ZEV_OK, "success"),
    ZEVCAM_CODE(ZEV_ERR_HANDLE, "NULL handle (auxiliary functions: NULL camera address)"),
    ZEVCAM_CODE(ZEV_ERR_PARAM, "a parameter is NULL or out of range"),
    ZEVCAM_CODE(ZEV_ERR_NOMEM, "out of memory"),
    ZEVCAM_CODE(ZEV_ERR_SEND, "sending the command failed"),
    ZEVCAM_CODE(ZEV_ERR_TIMEOUT, "no reply within the time-out"),
    ZEVCAM_CODE(ZEV_ERR_CAMERA, "the camera answered with an error, or an unexpected or empty reply"),
    ZEVCAM_CODE(ZEV_ERR_NOT_CONNECTED, "not connected (not logged in), or connecting failed"),
    ZEVCAM_CODE(ZEV_ERR_PARSE, "the reply is not JSON or lacks a needed field"),
    ZEVCAM_CODE(ZEV_ERR_FILE_MISSING, "the file to upload does not exist"),
    ZEVCAM_CODE(ZEV_ERR_FILE_OPEN, "the picture file cannot be opened"),
    ZEVCAM_CODE(ZEV_ERR_FILE_REFUSED, "the file is refused (name, extension, size or content)"),
    ZEVCAM_CODE(ZEV_ERR_UNSUPPORTED, "not supported"),
};
#undef ZEVCAM_CODE

const CodeInfo *find(int code) {
    // Returns a pointer into the static table, so it stays valid after the call.
    for (const auto &c : kCodes)
        if (c.code == code) return &c;
    return nullptr;
}

}  // namespace

const char *code_name(int code) {
    const CodeInfo *c = find(code);
    return c ? c->name : "ZEV_ERR_UNKNOWN";
}

const char *code_text(int code) {
    const CodeInfo *c = find(code);
    return c ? c->text : "unknown result code";
}

}  // namespace zevcam
