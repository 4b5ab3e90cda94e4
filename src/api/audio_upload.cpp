// Audio upload: one auxiliary request carrying a short JSON description, a NUL byte and the whole
// file, which lands in the camera's audio directory under its file name.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "auxchan/auxchan.h"
#include "platform/platform.h"
#include "support/json.h"
#include "zev_camsdk.h"

namespace {

constexpr size_t kDescriptionSize = 128;

// The last path component: after the last "/", else after the last "\", else the whole path.
const char *audio_file_name(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash != nullptr) return slash + 1;
    const char *backslash = strrchr(path, '\\');
    return backslash != nullptr ? backslash + 1 : path;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Extension "wav" or "g711a" (case-sensitive) after the last "." of the path, and only letters and
// digits before the last "." of the file name.
bool audio_name_ok(const char *path) {
    const char *dot = strrchr(path, '.');
    if (dot == nullptr || (strcmp(dot + 1, "wav") != 0 && strcmp(dot + 1, "g711a") != 0)) return false;
    const char *name = audio_file_name(path);
    const char *name_dot = strrchr(name, '.');
    if (name_dot == nullptr) return false;
    for (const char *p = name; p < name_dot; ++p)
        if (!is_ascii_alnum(*p)) return false;
    return true;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Size in bytes, or -1 when it cannot be determined or does not fit the description's "%d" (and
// so the header's 32-bit total length).
long audio_file_size(std::FILE *f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(f);
    if (size < 0 || size > INT_MAX || std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return size;
}

}  // namespace

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAudioFile(const char *pcIp, const char *pcPath) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (pcPath == nullptr) return ZEV_ERR_PARAM;
    if (!plat::file_exists(pcPath)) return ZEV_ERR_FILE_MISSING;
    if (!audio_name_ok(pcPath)) return ZEV_ERR_FILE_REFUSED;

    // Only a regular file: a FIFO would hold the call until a writer appears, a device might never end.
    FilePtr file(plat::open_regular_file(pcPath, nullptr));
    if (!file) return ZEV_ERR_FILE_REFUSED;
    long size = audio_file_size(file.get());
    if (size < 0) return ZEV_ERR_FILE_REFUSED;

    // Accepted names need no escaping; escaping anyway keeps the JSON sound should the rules widen.
    char name[kDescriptionSize];
    if (zev::json_escape(audio_file_name(pcPath), name, sizeof name) < 0) return ZEV_ERR_FILE_REFUSED;
    char description[kDescriptionSize] = {};
    int text_len =
        snprintf(description, sizeof description,
                 "{\n\"cmd\":\"uploadAudioFile\",\n\"filename\":\"%s\",\n\"size\":%d\n}", name, static_cast<int>(size));
    // A description that would not fit is refused like any other unacceptable name.
    if (text_len < 0 || static_cast<size_t>(text_len) >= sizeof description) return ZEV_ERR_FILE_REFUSED;

    size_t file_size = static_cast<size_t>(size);
    size_t body_len = static_cast<size_t>(text_len) + 1 + file_size;
    std::unique_ptr<unsigned char[]> body(new (std::nothrow) unsigned char[body_len + 1]);
    if (!body) return ZEV_ERR_NOMEM;
    memcpy(body.get(), description, static_cast<size_t>(text_len) + 1);
    // Bytes that were never read are not sent: a file that yields less than its size is refused.
    if (std::fread(body.get() + text_len + 1, 1, file_size, file.get()) != file_size) return ZEV_ERR_FILE_REFUSED;
    file.reset();

    return zev::aux_json_request(pcIp, "UploadAudioFile", 0x53da, 0x53db, body.get(), body_len, "uploadAudioFileRsp");
}
