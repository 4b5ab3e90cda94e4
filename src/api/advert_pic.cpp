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
#include "proctrl/protocol.h"
#include "support/json.h"
#include "support/log.h"
#include "support/owned.h"
#include "support/path.h"
#include "support/textbuf.h"

namespace zev {

namespace {

constexpr long kMaxPictureSize = 2097152;
constexpr size_t kNameUtf16Units = 128;  // with the terminating NUL
constexpr size_t kNameUtf8Bytes = 256;   // with the terminating NUL
constexpr int kReplySize = 1024;

const char *advert_type_text(unsigned int type) {
    switch (type) {
        case 1: return "full";
        case 2: return "half";
        case 3: return "background";
        default: return nullptr;
    }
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
    Json root(cJSON_Parse(reply));
    if (!root || !cJSON_IsObject(root.get())) return;
    if (const cJSON *item = json_exact_member(root.get(), "errMsg")) snprintf(err, cap, "%s", json_text_or_empty(item));
}

const char kDescription[] =
    "{\n\"cmd\":\"uploadAdvertPic\",\n\"advertPicType\":\"%s\",\n\"picName\":\"%s\",\n"
    "\"picSize\":%d,\n\"width\":%d,\n\"height\":%d\n}";

}  // namespace

int advert_description_room(const char *type, const char *escaped_name, size_t size) {
    if (size > static_cast<size_t>(kMaxPictureSize)) return kNoRoom;
    // Fewer digits never take more room than the widest values.
    return snprintf(nullptr, 0, kDescription, type, escaped_name, static_cast<int>(size), 65535, 65535);
}

int advert_send_block(SdkHandle *h, const char *type, const char *escaped_name, char *block, size_t room, size_t size) {
    if (h == nullptr) return ZEV_ERR_HANDLE;
    const unsigned char *picture = reinterpret_cast<const unsigned char *>(block + room + 1);
    int width = 0, height = 0;
    int measured = jpeg_measure(picture, size, &width, &height);
    if (measured != ZEV_OK) return measured;
    int text_len = snprintf(nullptr, 0, kDescription, type, escaped_name, static_cast<int>(size), width, height);
    if (text_len < 0 || static_cast<size_t>(text_len) > room) return ZEV_ERR_NOMEM;
    // The description ends just in front of the picture: snprintf's terminating NUL is the
    // separator, and the body goes out from the block as it is.
    char *body = block + (room - static_cast<size_t>(text_len));
    snprintf(body, static_cast<size_t>(text_len) + 1, kDescription, type, escaped_name, static_cast<int>(size), width,
             height);
    size_t body_len = static_cast<size_t>(text_len) + 1 + size;

    char reply[kReplySize] = {};
    int reply_len = kReplySize - 1;
    int sent = sdk_send_command(h, kCmdUploadAdvertPic, body, static_cast<int>(body_len), reply, &reply_len);
    if (sent == ZEV_OK) return ZEV_OK;
    char err[128];
    advert_reply_error(reply, err, sizeof err);
    return strcmp(err, "resolutionError") == 0 ? ZEV_ERR_FILE_REFUSED : sent;
}

}  // namespace zev

using namespace zev;

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAdvertPic(void *handle, unsigned int uiAdvertPicType,
                                                                   const char *pcPath) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    const char *type = advert_type_text(uiAdvertPicType);
    if (pcPath == nullptr || type == nullptr) return ZEV_ERR_PARAM;
    if (!plat::file_exists(pcPath)) return ZEV_ERR_FILE_MISSING;
    if (!advert_has_jpg_extension(pcPath)) return ZEV_ERR_FILE_REFUSED;
    const char *name = path_file_name(pcPath);

    // Only a regular file: a FIFO would hold the call until a writer appears, and a device or a
    // directory is no picture that can be measured.
    bool irregular = false;
    File f(plat::open_regular_file(pcPath, &irregular));
    if (!f) return irregular ? ZEV_ERR_FILE_REFUSED : ZEV_ERR_FILE_OPEN;
    long size = path_file_size(f.get());
    if (size < 0) return ZEV_ERR_FILE_OPEN;
    if (size > kMaxPictureSize) return ZEV_ERR_FILE_REFUSED;

    // A name whose converted form does not fit the conversion buffers is refused, not cut.
    char utf8_name[kNameUtf8Bytes] = {};
    if (!plat::narrow_to_utf8(name, utf8_name, sizeof utf8_name, kNameUtf16Units)) return ZEV_ERR_FILE_REFUSED;
    TextBuf escaped_name;
    if (!escaped_name.add_escaped(utf8_name)) return ZEV_ERR_NOMEM;

    size_t picture_size = static_cast<size_t>(size);
    int room = advert_description_room(type, escaped_name.text(), picture_size);
    if (room < 0) return ZEV_ERR_NOMEM;
    HeapText block(static_cast<char *>(malloc(static_cast<size_t>(room) + 1 + picture_size + 1)));
    if (!block) return ZEV_ERR_NOMEM;
    // The file is read once; a file that shrank or failed to read since its size was taken would
    // send bytes it does not hold.
    if (std::fread(block.get() + room + 1, 1, picture_size, f.get()) != picture_size) return ZEV_ERR_FILE_OPEN;
    f.reset();
    return advert_send_block(h, type, escaped_name.text(), block.get(), static_cast<size_t>(room), picture_size);
}
