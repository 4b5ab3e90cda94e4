#include "events/plate.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "events/sink.h"
#include "proctrl/protocol.h"
#include "events/dispatcher.h"
#include "events/report.h"
#include "support/json.h"
#include "support/log.h"
#include "support/owned.h"

namespace zev {

static_assert(sizeof(LprResult) == 1276, "the plate result record is 1276 bytes");
static_assert(sizeof(CamTime) == 24, "the capture time is six ints");

namespace {

struct TriggerName {
    const char *text;
    int type;
};
// Compared exactly: "HwTrigger" is no hardware trigger.
const TriggerName kTriggers[] = {{"videoTrigger", 0}, {"hwTrigger", 1}, {"swTrigger", 2}, {"swSnap", 3}};

int plate_trigger_type(const char *text) {
    for (const TriggerName &t : kTriggers)
        if (strcmp(text, t.text) == 0) return t.type;
    return kTriggers[0].type;  // an unknown text counts as the video trigger
}

// Object members looked up case-blind; a member of another type counts as absent.
const cJSON *plate_object(const cJSON *obj, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    return cJSON_IsObject(item) ? item : nullptr;
}

// A double beyond the float range has no float value (converting it is undefined): it is clamped to
// the largest float of its sign. Cameras send values from 0 to 1 (or to 100), which stay as they are.
float plate_to_float(double v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

// One number of the capture time as "%d" reads it (leading white space, a sign, decimal digits),
// saturated to the int range like the report's other integers instead of overflowing. The position
// after it, or nullptr when there is no number.
const char *plate_scan_int(const char *p, int *out) {
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p) return nullptr;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *out = static_cast<int>(v);
    return end;
}

// The capture time in the layout "%d/%d/%d %d:%d:%d" (year/month/day hour:minute:second, the space
// matching any white space or none); numbers the text does not reach keep their value.
void plate_scan_time(const char *text, CamTime *t) {
    int *fields[] = {&t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second};
    const char separators[] = {'/', '/', ' ', ':', ':'};
    const char *p = text;
    for (int i = 0; i < 6; ++i) {
        p = plate_scan_int(p, fields[i]);
        if (p == nullptr || i == 5) return;
        if (separators[i] == ' ') {
            while (isspace(static_cast<unsigned char>(*p))) ++p;
        } else if (*p++ != separators[i]) {
            return;
        }
    }
}

unsigned short plate_low16(const cJSON *obj, const char *key) {
    int v = 0;
    json_get_int_field(obj, key, &v);
    return static_cast<unsigned short>(static_cast<unsigned>(v) & 0xFFFFu);
}

void plate_read_plate(const cJSON *info, LprResult *r) {
    json_get_string_field(info, "plateNum", r->plateNum, sizeof r->plateNum);
    json_get_string_field(info, "plateColor", r->plateColor, sizeof r->plateColor);
    json_get_int_field(info, "isFlasePlate", &r->isFlasePlate);
    const cJSON *conf = cJSON_GetObjectItem(info, "confidence");
    r->confidence = cJSON_IsNumber(conf) ? plate_to_float(conf->valuedouble) : 0.0f;
    json_get_int_field(info, "plateType", &r->plateType);
    if (const cJSON *rect = plate_object(info, "plateRect")) {
        r->left = plate_low16(rect, "left");
        r->top = plate_low16(rect, "top");
        r->right = plate_low16(rect, "right");
        r->bottom = plate_low16(rect, "bottom");
    }
}

void plate_read_vehicle(const cJSON *info, LprResult *r) {
    json_get_int_field(info, "vehicleType", &r->vehicleType);
    json_get_int_field(info, "vehicleColor", &r->vehicleColor);
    json_get_int_field(info, "vehicleDir", &r->vehicleDir);
    json_get_string_field(info, "logName", r->logName, sizeof r->logName);
    json_get_string_field(info, "subLogName", r->subLogName, sizeof r->subLogName);
    json_get_string_field(info, "productYear", r->productYear, sizeof r->productYear);
}

struct Pictures {
    unsigned char *full = nullptr;
    unsigned char *plate = nullptr;
};

// The texts of one branch's picture checks.
struct PlaceTexts {
    const char *bad_lengths;
    const char *too_short;
};
const PlaceTexts kResultTexts = {"LprEvent：图片长度不合法", "LprEvent：获取图片数据，实际收到的数据长度不足"};
const PlaceTexts kPictureTexts = {"LprPic:图片长度不合法", "LprPic:获取图片数据，实际收到的数据长度不足"};

// Copies the F + P picture bytes behind the text's NUL to the start of the picture buffer. False
// (logged, nothing copied) when the lengths are unusable or the body is too short for them.
bool plate_place(EventSink *h, const unsigned char *body, int length, int full_len, int plate_len,
                 const PlaceTexts &texts, Pictures *out) {
    int64_t pictures = int64_t(full_len) + int64_t(plate_len);
    if (full_len < 0 || plate_len < 0 || pictures > INT_MAX) {
        CLog::Logf(kWarn, "%s %s,全图长度为%d,车牌图长度为%d", h->address, texts.bad_lengths, full_len, plate_len);
        return false;
    }
    size_t text_len = report_text_len(body, length);
    uint64_t body_len = length > 0 ? uint64_t(length) : 0;
    if (body_len < uint64_t(text_len) + uint64_t(pictures) + 1) {
        CLog::Logf(kError, "%s %s,数据长度为%d", h->address, texts.too_short, length);
        return false;
    }
    // Joined reports are smaller than the buffer; this only guards against a change there.
    if (uint64_t(pictures) > kPictureBufferSize) {
        CLog::Logf(kWarn, "%s %s,全图长度为%d,车牌图长度为%d", h->address, texts.bad_lengths, full_len, plate_len);
        return false;
    }
    dispatcher_place_pictures(h, body + text_len + 1, size_t(pictures));
    out->full = full_len != 0 ? h->picture_buffer : nullptr;
    out->plate = plate_len != 0 ? h->picture_buffer + full_len : nullptr;
    return true;
}

}  // namespace

void plate_parse_pictures(const cJSON *obj, int *full_len, int *plate_len, int *record_id, CamTime *cap_time) {
    if (obj == nullptr) return;
    if (full_len != nullptr) json_get_int_field(obj, "fullPicLen", full_len);
    if (plate_len != nullptr) json_get_int_field(obj, "platePicLen", plate_len);
    if (record_id != nullptr) json_get_int_field(obj, "id", record_id);
    if (cap_time != nullptr) {
        char text[64];
        json_get_string_field(obj, "capTime", text, sizeof text);
        if (text[0] != '\0') plate_scan_time(text, cap_time);
    }
}

bool plate_parse_result(const unsigned char *body, int length, const char *expected_cmd, LprResult *result,
                        int *full_len, int *plate_len, int *record_id) {
    if (body == nullptr || result == nullptr || expected_cmd == nullptr) return false;
    memset(result, 0, sizeof *result);
    Json owned(report_parse(body, length));
    const cJSON *root = owned.get();
    if (root == nullptr) return false;
    char cmd[64];
    json_get_string_field(root, "cmd", cmd, sizeof cmd);
    if (!cJSON_IsObject(root) || strcmp(cmd, expected_cmd) != 0) return false;
    char trigger[64];
    json_get_string_field(root, "triggerType", trigger, sizeof trigger);
    result->triggerType = plate_trigger_type(trigger);
    if (const cJSON *info = plate_object(root, "plateInfo")) plate_read_plate(info, result);
    if (const cJSON *info = plate_object(root, "vehicleInfo")) plate_read_vehicle(info, result);
    plate_parse_pictures(root, full_len, plate_len, record_id, &result->capTime);
    return true;
}

int plate_branch_result(EventSink *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "LprEvent：收到车牌结果数据");
    CallbackSlot<LprEventCallback> slot = sink_read_slot(h, &EventSink::lpr);
    if (slot.fn == nullptr) {
        CLog::Logf(kWarn, "%s %s", h->address, "NULL == handle->pfLprEvent");
        return kReportIgnored;
    }
    LprResult result;
    int full_len = 0, plate_len = 0;
    if (!plate_parse_result(body, length, "lprResult", &result, &full_len, &plate_len, nullptr))
        return kReportMalformed;
    CLog::Logf(kInfo, "%s %s", h->address, "LprEvent：解析车牌结果数据");
    Pictures pics;
    if (full_len != 0 || plate_len != 0) {
        if (!plate_place(h, body, length, full_len, plate_len, kResultTexts, &pics)) return kReportMalformed;
    } else {
        dispatcher_clear_pictures(h);  // a result without pictures: nothing of the last one shows
    }
    CLog::Logf(kInfo, "%s %s", h->address, "LprEvent：上报");
    sink_delivered(h, kReportLprResult);
    slot.fn(slot.user, h->host_handle, &result, pics.full, full_len, pics.plate, plate_len);
    return kReportDelivered;
}

int plate_branch_info(EventSink *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "收到车牌信息数据");
    CallbackSlot<LprInfoEventCallback> slot = sink_read_slot(h, &EventSink::lpr_info);
    if (slot.fn == nullptr) {
        CLog::Logf(kWarn, "%s %s", h->address, "NULL == handle->pfLprInfoEvent");
        return kReportIgnored;
    }
    LprResult result;
    int record_id = 0;
    if (!plate_parse_result(body, length, "lprResultInfo", &result, nullptr, nullptr, &record_id))
        return kReportMalformed;
    CLog::Logf(kInfo, "%s %s", h->address, "解析车牌信息数据");
    sink_delivered(h, kReportLprResultInfo);
    slot.fn(slot.user, h->host_handle, &result, record_id);
    return kReportDelivered;
}

int plate_branch_pictures(EventSink *h, const unsigned char *body, int length) {
    CLog::Logf(kInfo, "%s %s", h->address, "收到车牌图片数据");
    CallbackSlot<LprPicEventCallback> slot = sink_read_slot(h, &EventSink::lpr_pic);
    if (slot.fn == nullptr) {
        CLog::Logf(kWarn, "%s %s", h->address, "NULL == handle->pfLprPicEvent");
        return kReportIgnored;
    }
    int full_len = 0, plate_len = 0, record_id = 0;
    CamTime cap_time = {};
    {
        Json root(report_parse(body, length));  // freed before the callback
        if (!root) {
            CLog::Logf(kError, "%s %s", h->address, "LprPic:json数据解析失败，NULL == root");
            return kReportMalformed;
        }
        plate_parse_pictures(root.get(), &full_len, &plate_len, &record_id, &cap_time);
    }
    if (full_len == 0 && plate_len == 0) {
        CLog::Logf(kWarn, "%s %s", h->address, "LprPic:全图数据和车牌数据长度为0");
        return kReportMalformed;
    }
    Pictures pics;
    if (!plate_place(h, body, length, full_len, plate_len, kPictureTexts, &pics)) return kReportMalformed;
    CLog::Logf(kInfo, "%s %s", h->address, "LprPic:上报");
    sink_delivered(h, kReportLprResultPic);
    slot.fn(slot.user, h->host_handle, pics.full, full_len, pics.plate, plate_len, record_id, &cap_time);
    return kReportDelivered;
}

}  // namespace zev
