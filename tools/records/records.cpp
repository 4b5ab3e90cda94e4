#include "records/records.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace records {

namespace {

// The length of the well-formed UTF-8 sequence at p[i] (of n bytes), 0 when none starts there:
// overlong forms, UTF-16 surrogates and code points beyond U+10FFFF are none.
size_t utf8_sequence(const unsigned char *p, size_t i, size_t n) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= n && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    return ok ? len : 0;
}

// Valid UTF-8 whatever the camera sent: a byte that does not belong to a well-formed sequence
// becomes U+FFFD, so that no consumer's JSON parser refuses the message.
std::string utf8_clean(const unsigned char *p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        size_t len = utf8_sequence(p, i, n);
        if (len > 0) {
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

}  // namespace

std::string utf8_text(const std::string &text) {
    return utf8_clean(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(const CamTime &t) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
    int last = days[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0);
    return t.day <= last && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
           t.second <= 59;
}

// Seconds from 1970-01-01 of a broken-down time read as UTC (days from the civil calendar).
long long civil_seconds(const struct tm &tm) {
    long long y = tm.tm_year + 1900LL;
    unsigned m = static_cast<unsigned>(tm.tm_mon + 1);
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(tm.tm_mday) - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days = era * 146097 + doe - 719468;
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// "+08:00" for an offset east of UTC in seconds.
std::string offset_text(long long offset_s) {
    long long m = offset_s / 60;
    char sign = m < 0 ? '-' : '+';
    if (m < 0) m = -m;
    char buf[32];
    snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, m / 60, m % 60);
    return buf;
}

// The host's offset from UTC at the local time tm; "" when the C library cannot tell. Found with
// localtime_r alone (mktime re-reads the time zone on every call, freeing and copying its name: a
// data race with the library's own local-time reads as the thread sanitizer sees it): the first
// guess takes the offset of tm read as UTC, the second that of the instant the guess names, which
// settles across a change to or from summer time.
std::string offset_of(const struct tm &tm) {
    const long long local = civil_seconds(tm);
    long long offset = 0;
    for (int round = 0; round < 2; ++round) {
        time_t t = static_cast<time_t>(local - offset);
        struct tm lt;
        if (localtime_r(&t, &lt) == nullptr) return "";
        offset = civil_seconds(lt) - static_cast<long long>(t);
    }
    return offset_text(offset);
}

}  // namespace

bool utf8_valid(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, len = 0; i < text.size(); i += len)
        if ((len = utf8_sequence(p, i, text.size())) == 0) return false;
    return true;
}

std::string iso_time(const CamTime &t) {
    if (!valid_date(t)) return "";
    struct tm tm = {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf + offset_of(tm);
}

std::string now_iso() {
    auto now = std::chrono::system_clock::now();
    time_t secs = std::chrono::system_clock::to_time_t(now);
    long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    if (ms < 0) ms += 1000;
    struct tm tm;
    if (localtime_r(&secs, &tm) == nullptr) return "";
    char buf[40];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf + offset_text(civil_seconds(tm) - static_cast<long long>(secs));
}

const char *trigger_name(int trigger) {
    switch (trigger) {
        case 0: return "video";
        case 1: return "hardware";
        case 2: return "software";
        case 3: return "snapshot";
        default: return "unknown";
    }
}

const char *port_name(int channel) { return channel == 0 ? "RS485-1" : "RS485-2"; }

const char *font_size_name(unsigned size) {
    switch (size) {
        case 0: return "large";
        case 1: return "medium";
        case 2: return "small";
        default: return nullptr;
    }
}

int font_size_of(const std::string &word) {
    for (unsigned f = 0; font_size_name(f) != nullptr; ++f)
        if (word == font_size_name(f)) return static_cast<int>(f);
    return -1;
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

const char *code_name(int code) {
    struct CodeName {
        int code;
        const char *name;
    };
#define RECORDS_CODE(c) \
    { c, #c }
    static const CodeName names[] = {
        RECORDS_CODE(ZEV_OK),
        RECORDS_CODE(ZEV_ERR_HANDLE),
        RECORDS_CODE(ZEV_ERR_PARAM),
        RECORDS_CODE(ZEV_ERR_NOMEM),
        RECORDS_CODE(ZEV_ERR_SEND),
        RECORDS_CODE(ZEV_ERR_TIMEOUT),
        RECORDS_CODE(ZEV_ERR_CAMERA),
        RECORDS_CODE(ZEV_ERR_NOT_CONNECTED),
        RECORDS_CODE(ZEV_ERR_PARSE),
        RECORDS_CODE(ZEV_ERR_FILE_MISSING),
        RECORDS_CODE(ZEV_ERR_FILE_OPEN),
        RECORDS_CODE(ZEV_ERR_FILE_REFUSED),
        RECORDS_CODE(ZEV_ERR_UNSUPPORTED),
    };
#undef RECORDS_CODE
    for (const auto &c : names)
        if (c.code == code) return c.name;
    return "ZEV_ERR_UNKNOWN";
}

cJSON *plate_record(const std::string &camera, const LprResult &r, int record_id, int full_size, int crop_size) {
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    if (record_id >= 0)
        cJSON_AddNumberToObject(o, "record_id", record_id);
    else
        cJSON_AddNullToObject(o, "record_id");
    cJSON_AddStringToObject(o, "plate", field(r.plateNum, sizeof r.plateNum).c_str());
    cJSON_AddStringToObject(o, "color", field(r.plateColor, sizeof r.plateColor).c_str());
    // Two decimals: the camera reports hundredths, and the float's binary tail is noise. JSON has
    // no infinity nor NaN.
    // Room for the largest float in full ("-340282346638528859811704183484516925440.00"): a value
    // cut short would be another number, or no JSON at all ("...520.").
    char conf[64];
    snprintf(conf, sizeof conf, std::isfinite(r.confidence) ? "%.2f" : "null", static_cast<double>(r.confidence));
    cJSON_AddItemToObject(o, "confidence", cJSON_CreateRaw(conf));
    cJSON_AddBoolToObject(o, "false_plate", r.isFlasePlate != 0);
    cJSON_AddNumberToObject(o, "plate_type", r.plateType);
    std::string time = iso_time(r.capTime);
    if (time.empty())
        cJSON_AddNullToObject(o, "time");
    else
        cJSON_AddStringToObject(o, "time", time.c_str());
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
    cJSON_AddNumberToObject(o, "full_size", full_size > 0 ? full_size : 0);
    cJSON_AddNumberToObject(o, "crop_size", crop_size > 0 ? crop_size : 0);
    return o;
}

cJSON *gpio_record(const std::string &camera, int count, const int inputs[4]) {
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    cJSON_AddNumberToObject(o, "count", count);
    cJSON *a = cJSON_AddArrayToObject(o, "inputs");
    for (int i = 0; i < 4; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(inputs[i]));
    cJSON_AddStringToObject(o, "received", now_iso().c_str());
    return o;
}

cJSON *rs485_record(const std::string &camera, int channel, const unsigned char *data, int len) {
    if (data == nullptr || len < 0) len = 0;
    cJSON *o = cJSON_CreateObject();
    if (o == nullptr) return nullptr;
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    cJSON_AddNumberToObject(o, "channel", channel);
    cJSON_AddStringToObject(o, "port", port_name(channel));
    cJSON_AddStringToObject(o, "data", hex_text(data, static_cast<size_t>(len)).c_str());
    cJSON_AddNumberToObject(o, "length", len);
    cJSON_AddStringToObject(o, "received", now_iso().c_str());
    return o;
}

void add_result(cJSON *obj, int code) {
    cJSON_AddNumberToObject(obj, "code", code);
    cJSON_AddStringToObject(obj, "name", code_name(code));
    cJSON_AddStringToObject(obj, "meaning", ZEV_CAMSDK_ResultText(code));
}

}  // namespace records
