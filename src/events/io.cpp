/*
 * Turns GPIO and RS485 reports into calls of the host's callbacks. Each branch reads its callback
 * slot first and stops there when none is set; otherwise it parses the body, marks the delivery
 * and makes the call. The parsers know nothing of the sink and write only to the memory they are
 * given. RS485 data is decoded into the sink's picture buffer, which the plate reports use as
 * well, so picture_used must follow what was written.
 */
#include "events/io.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "events/sink.h"
#include "proctrl/protocol.h"
#include "events/report.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/log.h"
#include "support/owned.h"

namespace zev {

namespace {

// The JSON text logged with a reported GPIO change is at most this many bytes of it, cut back to a
// whole UTF-8 character: a report may be up to 1 MiB, and a real one takes a few hundred bytes.
constexpr size_t kLoggedTextMax = 1024;

int io_logged_len(const unsigned char *text, size_t len) {
    if (len <= kLoggedTextMax) return static_cast<int>(len);
    // Steps back while the first byte left out is a UTF-8 continuation byte. If a three-byte
    // character starts at 1023, n goes from 1024 to 1023 and the whole character is dropped.
    size_t n = kLoggedTextMax;
    while (n > 0 && (text[n] & 0xC0) == 0x80) --n;  // text[n] is the first byte left out
    return static_cast<int>(n);
}

}  // namespace

// slots is not cleared here: inputs the report does not list keep the caller's values, so the
// caller zeroes the array first.
bool io_parse_gpio(const unsigned char *body, int length, int *count, int slots[kGpioSlots]) {
    if (body == nullptr || count == nullptr || slots == nullptr) return false;
    *count = 0;
    Json owned(report_parse(body, length));
    const cJSON *root = owned.get();
    if (root == nullptr) return false;
    json_get_int_field(root, "gpioCnt", count);
    const cJSON *all = cJSON_GetObjectItem(root, "allInValue");
    if (cJSON_IsArray(all)) {
        int walked = 0;
        // Stops at the end of the array or after *count entries, whichever comes first: with
        // "gpioCnt" 2, a third entry is not read.
        for (const cJSON *e = all->child; e != nullptr && walked < *count; e = e->next, ++walked) {
            int num = 0, val = 0;
            json_get_int_field(e, "gpioNum", &num);
            json_get_int_field(e, "gpioVal", &val);
            // The range test keeps the write inside the array: input 1 goes to slots[0], 16 to
            // slots[15], 17 nowhere. If a number occurs twice, the later entry wins.
            if (num >= 1 && num <= kGpioSlots) slots[num - 1] = val;
        }
    }
    return true;
}

// The outputs count only on true: "RS485-2" without a positive "dataLen" returns false with
// *channel already 1.
bool io_parse_rs485(const unsigned char *body, int length, int *channel, unsigned char *buffer, size_t capacity,
                    int *data_len) {
    if (body == nullptr || channel == nullptr || data_len == nullptr) return false;
    Json owned(report_parse(body, length));
    const cJSON *root = owned.get();
    if (root == nullptr) return false;
    *channel = 0;
    char name[32];
    json_get_string_field(root, "channel", name, sizeof name);
    // Letter case counts: "rs485-1" is no port.
    if (strcmp(name, "RS485-2") == 0) {
        *channel = 1;
    } else if (strcmp(name, "RS485-1") != 0) {
        return false;
    }
    int text_len = 0;
    json_get_int_field(root, "dataLen", &text_len);
    // A negative length is refused like 0, before anything is allocated.
    if (text_len <= 0) return false;
    return hex_decode_data(root, text_len, buffer, capacity, data_len);
}

int io_branch_gpio(EventSink *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "收到IO数据");
    int slots[kGpioSlots] = {};
    int count = 0;
    CallbackSlot<IOEventCallback> slot = sink_read_slot(h, &EventSink::io);
    if (slot.fn == nullptr) return kReportIgnored;
    if (!io_parse_gpio(body, length, &count, slots)) {
        CLog::Logf(kWarn, "%s %s", h->address, "未上报IO数据,NULL != handle->pfIOEvent");
        return kReportMalformed;
    }
    CLog::Logf(kInfo, "%s %s %.*s", h->address, "上报IO数据", io_logged_len(body, report_text_len(body, length)),
               reinterpret_cast<const char *>(body));
    // Comes before the callback, so it has happened even when the callback throws.
    sink_delivered(h, kReportGpioData);
    // The callback takes the values of inputs 1 to 4 only, while count is the report's own
    // "gpioCnt" and may be larger.
    slot.fn(slot.user, h->host_handle, 0, count, slots[0], slots[1], slots[2], slots[3]);
    return kReportDelivered;
}

int io_branch_rs485(EventSink *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "收到RS485数据");
    int channel = 0, count = 0;
    CallbackSlot<SerialPortEventCallback> slot = sink_read_slot(h, &EventSink::serial);
    if (slot.fn == nullptr) return kReportIgnored;
    if (!io_parse_rs485(body, length, &channel, h->picture_buffer, kPictureBufferSize, &count)) {
        CLog::Logf(kWarn, "%s %s", h->address, "未上报RS485数据,NULL != handle->pfSerialPortEvent");
        return kReportMalformed;
    }
    // The dispatcher clears only picture_used bytes, so without this the data would stay in the
    // buffer. The next report clears or overwrites it: a host that needs the bytes later must copy
    // them.
    h->picture_used = size_t(count);
    CLog::Logf(kInfo, "%s %s", h->address, "上报RS485数据");
    sink_delivered(h, kReportRs485Data);
    slot.fn(slot.user, h->host_handle, channel, h->picture_buffer, count);
    return kReportDelivered;
}

}  // namespace zev
