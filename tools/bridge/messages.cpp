#include "bridge/messages.h"

#include <cJSON.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace bridge {

namespace {

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

std::string print(cJSON *j) {
    char *s = cJSON_PrintUnformatted(j);
    std::string out = s ? s : "{}";
    cJSON_free(s);
    return out;
}

// Valid UTF-8 whatever the camera sent: a byte that does not belong to a well-formed sequence
// becomes U+FFFD, so that no consumer's JSON parser refuses the message.
std::string utf8_clean(const unsigned char *p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= n && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
        for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        // Overlong three- and four-byte forms, UTF-16 surrogates, and code points beyond U+10FFFF.
        if (ok && len == 3) ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
        if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
        if (ok) {
            out.append(reinterpret_cast<const char *>(p + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A fixed-size text of the record, up to its first NUL and never beyond the field.
std::string field(const char *p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return utf8_clean(reinterpret_cast<const unsigned char *>(p), n);
}

const char *trigger_name(int t) {
    switch (t) {
        case 0: return "video";
        case 1: return "hardware";
        case 2: return "software";
        case 3: return "snapshot";
        default: return "unknown";
    }
}

std::string offset_text(long gmtoff) {
    char buf[32];
    long m = gmtoff / 60;
    char sign = m < 0 ? '-' : '+';
    if (m < 0) m = -m;
    snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, m / 60, m % 60);
    return buf;
}

}  // namespace

std::string iso_time(const CamTime &t) {
    struct tm tm = {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    struct tm probe = tm;
    std::string zone;
    if (mktime(&probe) != static_cast<time_t>(-1)) zone = offset_text(probe.tm_gmtoff);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return std::string(buf) + zone;
}

std::string now_iso() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000);
    return std::string(buf) + offset_text(tm.tm_gmtoff);
}

std::string hex_text(const unsigned char *data, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

std::string normalise_plate(const std::string &plate) {
    std::string s;
    for (unsigned char c : plate) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    }
    return s;
}

std::string plate_json(const std::string &camera, const LprResult &r, int record_id, int full_len, int crop_len,
                       const GateDecision &gate) {
    JsonPtr root(cJSON_CreateObject());
    cJSON *o = root.get();
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    if (record_id >= 0)
        cJSON_AddNumberToObject(o, "record_id", record_id);
    else
        cJSON_AddNullToObject(o, "record_id");
    cJSON_AddStringToObject(o, "plate", field(r.plateNum, sizeof r.plateNum).c_str());
    cJSON_AddStringToObject(o, "color", field(r.plateColor, sizeof r.plateColor).c_str());
    // Two decimals: the camera reports hundredths, and the float's binary tail is noise.
    char conf[32];
    snprintf(conf, sizeof conf, "%.2f", static_cast<double>(r.confidence));
    cJSON_AddItemToObject(o, "confidence", cJSON_CreateRaw(conf));
    cJSON_AddBoolToObject(o, "false_plate", r.isFlasePlate != 0);
    cJSON_AddNumberToObject(o, "plate_type", r.plateType);
    cJSON_AddStringToObject(o, "time", iso_time(r.capTime).c_str());
    cJSON_AddStringToObject(o, "received", now_iso().c_str());
    cJSON *rect = cJSON_AddObjectToObject(o, "rect");
    cJSON_AddNumberToObject(rect, "left", r.left);
    cJSON_AddNumberToObject(rect, "top", r.top);
    cJSON_AddNumberToObject(rect, "right", r.right);
    cJSON_AddNumberToObject(rect, "bottom", r.bottom);
    cJSON *v = cJSON_AddObjectToObject(o, "vehicle");
    cJSON_AddNumberToObject(v, "type", r.vehicleType);
    cJSON_AddNumberToObject(v, "color", r.vehicleColor);
    cJSON_AddNumberToObject(v, "direction", r.vehicleDir);
    cJSON_AddStringToObject(v, "brand", field(r.logName, sizeof r.logName).c_str());
    cJSON_AddStringToObject(v, "model", field(r.subLogName, sizeof r.subLogName).c_str());
    cJSON_AddStringToObject(v, "year", field(r.productYear, sizeof r.productYear).c_str());
    cJSON_AddNumberToObject(o, "trigger", r.triggerType);
    cJSON_AddStringToObject(o, "trigger_name", trigger_name(r.triggerType));
    cJSON_AddNumberToObject(o, "full_size", full_len);
    cJSON_AddNumberToObject(o, "crop_size", crop_len);
    if (gate.has_rule) {
        cJSON *g = cJSON_AddObjectToObject(o, "gate");
        cJSON_AddStringToObject(g, "rule", gate.rule.c_str());
        cJSON_AddBoolToObject(g, "allowed", gate.allowed);
    }
    return print(o);
}

std::string gpio_json(const std::string &camera, int count, const int inputs[4]) {
    JsonPtr root(cJSON_CreateObject());
    cJSON *o = root.get();
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    cJSON_AddNumberToObject(o, "count", count);
    cJSON *a = cJSON_AddArrayToObject(o, "inputs");
    for (int i = 0; i < 4; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(inputs[i]));
    cJSON_AddStringToObject(o, "received", now_iso().c_str());
    return print(o);
}

std::string rs485_json(const std::string &camera, int channel, const unsigned char *data, int len) {
    JsonPtr root(cJSON_CreateObject());
    cJSON *o = root.get();
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    cJSON_AddNumberToObject(o, "channel", channel);
    cJSON_AddStringToObject(o, "port", channel == 0 ? "RS485-1" : "RS485-2");
    cJSON_AddStringToObject(o, "data", hex_text(data, len > 0 ? static_cast<size_t>(len) : 0).c_str());
    cJSON_AddNumberToObject(o, "length", len > 0 ? len : 0);
    cJSON_AddStringToObject(o, "received", now_iso().c_str());
    return print(o);
}

std::string with_event_id(const std::string &json, int64_t id) {
    std::string head = "{\"event_id\":" + std::to_string(id);
    if (json.size() <= 2) return head + "}";
    return head + "," + json.substr(1);
}

const char *code_text(int code) {
    switch (code) {
        case ZEV_OK: return "success";
        case ZEV_ERR_HANDLE: return "NULL handle";
        case ZEV_ERR_PARAM: return "a parameter is NULL or out of range";
        case ZEV_ERR_NOMEM: return "out of memory";
        case ZEV_ERR_SEND: return "sending the command failed";
        case ZEV_ERR_TIMEOUT: return "no reply within the time-out";
        case ZEV_ERR_CAMERA: return "the camera answered with an error or an unexpected reply";
        case ZEV_ERR_NOT_CONNECTED: return "not connected";
        case ZEV_ERR_PARSE: return "the reply is not JSON or lacks a needed field";
        case ZEV_ERR_FILE_MISSING: return "the file does not exist";
        case ZEV_ERR_FILE_OPEN: return "the file cannot be opened";
        case ZEV_ERR_FILE_REFUSED: return "the file is refused";
        case ZEV_ERR_UNSUPPORTED: return "not supported";
        default: return "unknown result code";
    }
}

}  // namespace bridge
