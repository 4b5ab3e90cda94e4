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

// What the walk reads from: an open stream, or a file already read into memory. Both skip as a
// stream does: past the end is allowed, and the next read then finds the end.
struct JpegStream {
    std::FILE *f;
    int get() { return std::fgetc(f); }
    bool skip(long n) { return std::fseek(f, n, SEEK_CUR) == 0; }
};
struct JpegBytes {
    const unsigned char *p;
    size_t size;
    size_t pos = 0;
    int get() { return pos < size ? p[pos++] : EOF; }
    bool skip(long n) {
        pos = static_cast<size_t>(n) > size - pos ? size : pos + static_cast<size_t>(n);
        return true;
    }
};

// Big-endian 16-bit value, or -1 at the end.
template <class Source>
int jpeg_read_be16(Source &in) {
    int hi = in.get();
    int lo = in.get();
    if (hi == EOF || lo == EOF) return -1;
    return (hi << 8) | lo;
}

int jpeg_format_error() {
    CLog::Logf(kDebug, "[GetJPEGWidthHeight]:jpeg format error!\n");
    return 12;
}

// Skips the rest of a segment whose length field has just been read. The length counts its own two
// bytes, so a smaller one is damage; stepping back would walk the same markers for ever.
template <class Source>
bool jpeg_skip_segment(Source &in, int length) {
    return length >= 2 && in.skip(length - 2);
}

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

template <class Source>
int jpeg_walk(Source &in, int *width, int *height) {
    for (;;) {
        if (in.get() != 0xFF) return jpeg_format_error();
        int marker = in.get();
        if (marker == EOF) return jpeg_format_error();
        if (marker == 0xD8) continue;
        if (marker == 0xC0) {
            // Segment length and sample precision, then the height before the width.
            if (!in.skip(3)) return jpeg_format_error();
            int h = jpeg_read_be16(in);
            int w = jpeg_read_be16(in);
            if (h < 0 || w < 0) return jpeg_format_error();
            *height = h;
            *width = w;
            return 0;
        }
        if (marker == 0x00 || marker == 0xD9 || marker == 0xDA) {
            CLog::Logf(kDebug, "[GetJPEGWidthHeight]:can't find SOF0!\n");
            return 12;
        }
        int length = jpeg_read_be16(in);
        if (length < 0) return jpeg_format_error();
        if (!jpeg_is_skipped_segment(marker))
            CLog::Logf(kDebug, "[GetJPEGWidthHeight]:unknown id: 0x%x ;  length=%hd\n",
                       static_cast<unsigned int>(marker), static_cast<short>(length));
        if (!jpeg_skip_segment(in, length)) return jpeg_format_error();
    }
}

}  // namespace

int jpeg_measure(const unsigned char *bytes, size_t size, int *width, int *height) {
    if (width == nullptr || height == nullptr) return 12;
    *width = 0;
    *height = 0;
    if (bytes == nullptr) return 12;
    JpegBytes in{bytes, size};
    return jpeg_walk(in, width, height);
}

int GetJPEGWidthHeight(const char *path, int *width, int *height) {
    if (width == nullptr || height == nullptr) return 12;
    *width = 0;
    *height = 0;
    bool irregular = false;
    File f(plat::open_regular_file(path, &irregular));
    if (!f) {
        CLog::Logf(kDebug, "[GetJPEGWidthHeight]:can't open file:%s\n", path != nullptr ? path : "(null)");
        return irregular ? 12 : 11;
    }
    JpegStream in{f.get()};
    return jpeg_walk(in, width, height);
}

namespace {
const char kDescription[] =
    "{\n\"cmd\":\"uploadAdvertPic\",\n\"advertPicType\":\"%s\",\n\"picName\":\"%s\",\n"
    "\"picSize\":%d,\n\"width\":%d,\n\"height\":%d\n}";
}  // namespace

int advert_description_room(const char *type, const char *escaped_name, size_t size) {
    if (size > static_cast<size_t>(kMaxPictureSize)) return -1;
    // Fewer digits never take more room than the widest values.
    return snprintf(nullptr, 0, kDescription, type, escaped_name, static_cast<int>(size), 65535, 65535);
}

int advert_send_block(SdkHandle *h, const char *type, const char *escaped_name, char *block, size_t room, size_t size) {
    if (h == nullptr) return 1;
    const unsigned char *picture = reinterpret_cast<const unsigned char *>(block + room + 1);
    int width = 0, height = 0;
    int measured = jpeg_measure(picture, size, &width, &height);
    if (measured != 0) return measured;
    int text_len = snprintf(nullptr, 0, kDescription, type, escaped_name, static_cast<int>(size), width, height);
    if (text_len < 0 || static_cast<size_t>(text_len) > room) return 3;
    // The description ends just in front of the picture: snprintf's terminating NUL is the
    // separator, and the body goes out from the block as it is.
    char *body = block + (room - static_cast<size_t>(text_len));
    snprintf(body, static_cast<size_t>(text_len) + 1, kDescription, type, escaped_name, static_cast<int>(size), width,
             height);
    size_t body_len = static_cast<size_t>(text_len) + 1 + size;

    char reply[kReplySize] = {};
    int reply_len = kReplySize - 1;
    int sent = send_command(h, kCmdUploadAdvertPic, body, static_cast<int>(body_len), reply, &reply_len);
    if (sent == 0) return 0;
    char err[128];
    advert_reply_error(reply, err, sizeof err);
    return strcmp(err, "resolutionError") == 0 ? 12 : sent;
}

}  // namespace zev

using namespace zev;

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAdvertPic(void *handle, unsigned int uiAdvertPicType,
                                                                   const char *pcPath) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    const char *type = advert_type_text(uiAdvertPicType);
    if (pcPath == nullptr || type == nullptr) return 2;
    if (!plat::file_exists(pcPath)) return 10;
    if (!advert_has_jpg_extension(pcPath)) return 12;
    const char *name = advert_file_name(pcPath);

    // Only a regular file: a FIFO would hold the call until a writer appears, and a device or a
    // directory is no picture that can be measured.
    bool irregular = false;
    File f(plat::open_regular_file(pcPath, &irregular));
    if (!f) return irregular ? 12 : 11;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return 11;
    long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return 11;
    if (size > kMaxPictureSize) return 12;

    // A name whose converted form does not fit the conversion buffers is refused, not cut.
    char utf8_name[kNameUtf8Bytes] = {};
    if (!plat::narrow_to_utf8(name, utf8_name, sizeof utf8_name, kNameUtf16Units)) return 12;
    size_t escaped_cap = json_escaped_len(utf8_name) + 1;
    HeapText escaped_name(static_cast<char *>(malloc(escaped_cap)));
    if (!escaped_name) return 3;
    json_escape(utf8_name, escaped_name.get(), escaped_cap);

    size_t picture_size = static_cast<size_t>(size);
    int room = advert_description_room(type, escaped_name.get(), picture_size);
    if (room < 0) return 3;
    HeapText block(static_cast<char *>(malloc(static_cast<size_t>(room) + 1 + picture_size + 1)));
    if (!block) return 3;
    // The file is read once; a file that shrank or failed to read since its size was taken would
    // send bytes it does not hold.
    if (std::fread(block.get() + room + 1, 1, picture_size, f.get()) != picture_size) return 11;
    f.reset();
    return advert_send_block(h, type, escaped_name.get(), block.get(), static_cast<size_t>(room), picture_size);
}
