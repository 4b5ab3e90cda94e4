// ZEV_CAMSDK_UploadAdvertPic: one JPEG file for an advertising set or the background of the gate
// screen, sent as a description, a NUL and the file's bytes in one command.
#include "api/advert_pic.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "platform/platform.h"
#include "proctrl/frame.h"
#include "support/json.h"
#include "support/log.h"

namespace zev {

namespace {

constexpr long kMaxPictureSize = 2097152;
constexpr size_t kNameUtf16Units = 128;  // with the terminating NUL
constexpr size_t kNameUtf8Bytes = 256;   // with the terminating NUL
constexpr int kReplySize = 1024;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Big-endian 16-bit value, or -1 at the end of the file.
int jpeg_read_be16(std::FILE *f) {
    int hi = std::fgetc(f);
    int lo = std::fgetc(f);
    if (hi == EOF || lo == EOF) return -1;
    return (hi << 8) | lo;
}

int jpeg_format_error() {
    CLog::Logf(kDebug, "[GetJPEGWidthHeight]:jpeg format error!\n");
    return 12;
}

// Skips the rest of a segment whose length field has just been read. The length counts its own two
// bytes, so a smaller one is damage; stepping back would walk the same markers for ever.
bool jpeg_skip_segment(std::FILE *f, int length) { return length >= 2 && std::fseek(f, length - 2, SEEK_CUR) == 0; }

bool jpeg_is_skipped_segment(int marker) {
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xC4 || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
           marker == 0xFE;
}

const char *advert_type_text(unsigned int type) {
    switch (type) {
        case 1: return "full";
        case 2: return "half";
        case 3: return "background";
        default: return nullptr;
    }
}

// The text after the last '/', else after the last '\', else the whole path.
const char *advert_file_name(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash != nullptr) return slash + 1;
    const char *backslash = strrchr(path, '\\');
    return backslash != nullptr ? backslash + 1 : path;
}

bool advert_has_jpg_extension(const char *path) {
    size_t len = strlen(path);
    if (len <= 4) return false;
    const char *ext = path + len - 4;
    return strcmp(ext, ".jpg") == 0 || strcmp(ext, ".JPG") == 0;
}

// The last member keyed exactly "errMsg" of the reply's top-level object; empty when there is none.
void advert_reply_error(const char *reply, char *err, size_t cap) {
    err[0] = '\0';
    cJSON *root = cJSON_Parse(reply);
    if (root == nullptr) return;
    if (cJSON_IsObject(root)) {
        for (const cJSON *item = root->child; item != nullptr; item = item->next) {
            if (item->string == nullptr || strcmp(item->string, "errMsg") != 0) continue;
            snprintf(err, cap, "%s", cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "");
        }
    }
    cJSON_Delete(root);
}

}  // namespace

int jpeg_walk_size(std::FILE *f, int *width, int *height) {
    for (;;) {
        if (std::fgetc(f) != 0xFF) return jpeg_format_error();
        int marker = std::fgetc(f);
        if (marker == EOF) return jpeg_format_error();
        if (marker == 0xD8) continue;
        if (marker == 0xC0) {
            // Segment length and sample precision, then the height before the width.
            if (std::fseek(f, 3, SEEK_CUR) != 0) return jpeg_format_error();
            int h = jpeg_read_be16(f);
            int w = jpeg_read_be16(f);
            if (h < 0 || w < 0) return jpeg_format_error();
            *height = h;
            *width = w;
            return 0;
        }
        if (marker == 0x00 || marker == 0xD9 || marker == 0xDA) {
            CLog::Logf(kDebug, "[GetJPEGWidthHeight]:can't find SOF0!\n");
            return 12;
        }
        int length = jpeg_read_be16(f);
        if (length < 0) return jpeg_format_error();
        if (!jpeg_is_skipped_segment(marker))
            CLog::Logf(kDebug, "[GetJPEGWidthHeight]:unknown id: 0x%x ;  length=%hd\n",
                       static_cast<unsigned int>(marker), static_cast<short>(length));
        if (!jpeg_skip_segment(f, length)) return jpeg_format_error();
    }
}

int GetJPEGWidthHeight(const char *path, int *width, int *height) {
    if (width == nullptr || height == nullptr) return 12;
    *width = 0;
    *height = 0;
    File f(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!f) {
        CLog::Logf(kDebug, "[GetJPEGWidthHeight]:can't open file:%s\n", path != nullptr ? path : "(null)");
        return 11;
    }
    return jpeg_walk_size(f.get(), width, height);
}

}  // namespace zev

using namespace zev;

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAdvertPic(void *handle, unsigned int uiAdvertPicType,
                                                                   const char *pcPath) {
    SdkHandle *h = sdk_from(handle);
    if (h == nullptr) return 1;
    const char *type = advert_type_text(uiAdvertPicType);
    if (pcPath == nullptr || type == nullptr) return 2;
    if (!plat::file_exists(pcPath)) return 10;
    if (!advert_has_jpg_extension(pcPath)) return 12;
    const char *name = advert_file_name(pcPath);

    File f(std::fopen(pcPath, "rb"));
    if (!f) return 11;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return 11;
    long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return 11;
    if (size > kMaxPictureSize) return 12;

    int width = 0, height = 0;
    int measured = GetJPEGWidthHeight(pcPath, &width, &height);
    if (measured != 0) return measured;

    // A name whose converted form does not fit the conversion buffers is refused, not cut.
    char utf8_name[kNameUtf8Bytes] = {};
    if (!plat::narrow_to_utf8(name, utf8_name, sizeof utf8_name, kNameUtf16Units)) return 12;
    size_t escaped_cap = json_escaped_len(utf8_name) + 1;
    HeapText escaped_name(static_cast<char *>(malloc(escaped_cap)));
    if (!escaped_name) return 3;
    json_escape(utf8_name, escaped_name.get(), escaped_cap);

    static const char kDescription[] =
        "{\n\"cmd\":\"uploadAdvertPic\",\n\"advertPicType\":\"%s\",\n\"picName\":\"%s\",\n"
        "\"picSize\":%d,\n\"width\":%d,\n\"height\":%d\n}";
    int text_len = snprintf(nullptr, 0, kDescription, type, escaped_name.get(), static_cast<int>(size), width, height);
    if (text_len < 0) return 3;
    size_t body_len = static_cast<size_t>(text_len) + 1 + static_cast<size_t>(size);
    HeapText body(static_cast<char *>(malloc(body_len + 1)));
    if (!body) return 3;
    // snprintf's terminating NUL is the separator between the description and the picture.
    snprintf(body.get(), static_cast<size_t>(text_len) + 1, kDescription, type, escaped_name.get(),
             static_cast<int>(size), width, height);
    char *picture = body.get() + text_len + 1;
    // A file that shrank or failed to read since it was measured would send bytes it does not hold.
    if (std::fread(picture, 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size)) return 11;
    f.reset();

    char reply[kReplySize] = {};
    int reply_len = kReplySize - 1;
    int sent = send_command(h, kCmdUploadAdvertPic, body.get(), static_cast<int>(body_len), reply, &reply_len);
    body.reset();
    if (sent == 0) return 0;
    char err[128];
    advert_reply_error(reply, err, sizeof err);
    return strcmp(err, "resolutionError") == 0 ? 12 : sent;
}
