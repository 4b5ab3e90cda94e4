#include "events/io.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "api/sdk_handle.h"
#include "events/report.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/log.h"

namespace zev {

namespace {

// The JSON text logged with a reported GPIO change is at most this many bytes of it, cut back to a
// whole UTF-8 character: a report may be up to 1 MiB, and a real one takes a few hundred bytes.
constexpr size_t kLoggedTextMax = 1024;

int io_logged_len(const unsigned char *text, size_t len) {
    if (len <= kLoggedTextMax) return static_cast<int>(len);
    size_t n = kLoggedTextMax;
    while (n > 0 && (text[n] & 0xC0) == 0x80) --n;  // text[n] is the first byte left out
    return static_cast<int>(n);
}

}  // namespace

bool io_decode_data(const cJSON *obj, int text_len, unsigned char *buffer, size_t capacity, int *count) {
    // At most text_len characters of "data" are used; the copy is no bigger than the text itself.
    const cJSON *data = cJSON_GetObjectItem(obj, "data");
    size_t n = cJSON_IsString(data) && data->valuestring != nullptr ? strlen(data->valuestring) : 0;
    if (text_len < 0) return false;
    if (n > size_t(text_len)) n = size_t(text_len);
    char *text = static_cast<char *>(malloc(n + 1));
    if (text == nullptr) return false;
    if (n > 0) memcpy(text, data->valuestring, n);
    text[n] = '\0';
    char type[32];
    get_string_field(obj, "dataType", type, sizeof type);
    if (strcmp(type, "hex2string") == 0) hex_decode(text, buffer, capacity, count);
    free(text);
    return true;
}

int parse_io(const unsigned char *body, int length, int *count, int slots[kGpioSlots]) {
    if (body == nullptr || count == nullptr || slots == nullptr) return 0;
    *count = 0;
    cJSON *root = report_parse(body, length);
    if (root == nullptr) return 0;
    get_int_field(root, "gpioCnt", count);
    const cJSON *all = cJSON_GetObjectItem(root, "allInValue");
    if (cJSON_IsArray(all)) {
        int walked = 0;
        for (const cJSON *e = all->child; e != nullptr && walked < *count; e = e->next, ++walked) {
            int num = 0, val = 0;
            get_int_field(e, "gpioNum", &num);
            get_int_field(e, "gpioVal", &val);
            if (num >= 1 && num <= kGpioSlots) slots[num - 1] = val;
        }
    }
    cJSON_Delete(root);
    return 1;
}

int parse_rs485(const unsigned char *body, int length, int *channel, unsigned char *buffer, size_t capacity,
                int *data_len) {
    if (body == nullptr || channel == nullptr || data_len == nullptr) return 0;
    cJSON *root = report_parse(body, length);
    if (root == nullptr) return 0;
    *channel = 0;
    char name[32];
    get_string_field(root, "channel", name, sizeof name);
    // Letter case counts: "rs485-1" is no port.
    if (strcmp(name, "RS485-2") == 0) {
        *channel = 1;
    } else if (strcmp(name, "RS485-1") != 0) {
        cJSON_Delete(root);
        return 0;
    }
    int text_len = 0;
    get_int_field(root, "dataLen", &text_len);
    // A negative length is refused like 0, before anything is allocated.
    if (text_len <= 0) {
        cJSON_Delete(root);
        return 0;
    }
    bool ok = io_decode_data(root, text_len, buffer, capacity, data_len);
    cJSON_Delete(root);
    return ok ? 1 : 0;
}

void io_branch_gpio(SdkHandle *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "收到IO数据");
    int slots[kGpioSlots] = {};
    int count = 0;
    CallbackSlot<IOEventCallback> slot = sdk_read_slot(h, &SdkHandle::io);
    if (slot.fn == nullptr) return;
    if (parse_io(body, length, &count, slots) == 0) {
        CLog::Logf(kWarn, "%s %s", h->address, "未上报IO数据,NULL != handle->pfIOEvent");
        return;
    }
    CLog::Logf(kInfo, "%s %s %.*s", h->address, "上报IO数据", io_logged_len(body, report_text_len(body, length)),
               reinterpret_cast<const char *>(body));
    slot.fn(slot.user, h, 0, count, slots[0], slots[1], slots[2], slots[3]);
}

void io_branch_rs485(SdkHandle *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "收到RS485数据");
    int channel = 0, count = 0;
    CallbackSlot<SerialPortEventCallback> slot = sdk_read_slot(h, &SdkHandle::serial);
    if (slot.fn == nullptr) return;
    if (parse_rs485(body, length, &channel, h->picture_buffer, kPictureBufferSize, &count) == 0) {
        CLog::Logf(kWarn, "%s %s", h->address, "未上报RS485数据,NULL != handle->pfSerialPortEvent");
        return;
    }
    h->picture_used = size_t(count);
    CLog::Logf(kInfo, "%s %s", h->address, "上报RS485数据");
    slot.fn(slot.user, h, channel, h->picture_buffer, count);
}

}  // namespace zev
