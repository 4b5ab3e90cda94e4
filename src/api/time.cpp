// Time, time zone and NTP: the camera's clock and its NTP client settings.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "proctrl/protocol.h"
#include "support/json.h"

using namespace zev;

namespace {

// Century years are leap only when divisible by 400: 2000 and 2024 are leap years, 1900 and 2023
// are not.
bool time_is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month is 1 to 12.
int time_month_days(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexes the table without a check of its own, so the caller must have month within 1 to 12
    // already. February 2024 gives 28 + 1 = 29, February 2023 gives 28.
    return month == 2 && time_is_leap(year) ? kDays[1] + 1 : kDays[month - 1];
}

// The order of the tests matters: the month has to be in range before time_month_days uses it as
// an index, and the day limit depends on both year and month. 2024/2/29 passes, 2023/2/29 fails
// because 29 > 28. The year has no upper limit here.
bool time_valid(const CamTime *t) {
    if (t->year <= 0) return false;
    if (t->month < 1 || t->month > 12) return false;
    if (t->day < 1 || t->day > time_month_days(t->year, t->month)) return false;
    // Compared unsigned, so negative values fail too.
    return unsigned(t->hour) <= 23 && unsigned(t->minute) <= 59 && unsigned(t->second) <= 59;
}

// Stores the number member keyed exactly key into *field; without one the field keeps its value.
void time_take_int(const Json &root, const char *key, int *field) {
    if (const cJSON *item = json_exact_member(root.get(), key, JsonType::number)) *field = json_int(item);
}

}  // namespace

extern "C" {

// Fills the caller's record in place. A failed query returns before any field is touched, and a
// reply that lacks a key leaves that field as the caller had it, so a caller that must notice a
// gap should preset the record.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTime(void *handle, CamTime *ptTime) {
    SdkRef h(handle);
    // The handle is tested before the other arguments, here and in the calls below, so a bad
    // handle together with a NULL pointer reports ZEV_ERR_HANDLE.
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (ptTime == nullptr) return ZEV_ERR_PARAM;
    char reply[1024];
    Json root;
    int r = sdk_send_query_json(h, "getTime", kCmdGetTime, reply, sizeof reply, &root);
    if (r != ZEV_OK) return r;
    // Keys are compared exactly: "Year" is not "year".
    time_take_int(root, "year", &ptTime->year);
    time_take_int(root, "mon", &ptTime->month);
    time_take_int(root, "day", &ptTime->day);
    time_take_int(root, "hour", &ptTime->hour);
    time_take_int(root, "min", &ptTime->minute);
    time_take_int(root, "second", &ptTime->second);
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTime(void *handle, const CamTime *ptTime) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    // The whole time is checked before anything is sent: hour 24 or April 31 ends here with
    // ZEV_ERR_PARAM and the camera sees no command.
    if (ptTime == nullptr || !time_valid(ptTime)) return ZEV_ERR_PARAM;
    return sdk_send_commandf(h, kCmdSetTime,
                             "{\"cmd\":\"setTime\",\"year\":%04d,\"mon\":%02d,\"day\":%02d,\"hour\":%02d,\"min\":%02d,"
                             "\"second\":%02d}",
                             ptTime->year, ptTime->month, ptTime->day, ptTime->hour, ptTime->minute, ptTime->second);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTimeZone(void *handle, char *pcTimeZone) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (pcTimeZone == nullptr) return ZEV_ERR_PARAM;
    char reply[kMessageSize];
    Json root;
    int r = sdk_send_query_json(h, "getTimezone", kCmdGetTimezone, reply, sizeof reply, &root);
    if (r != ZEV_OK) return r;
    // The capacity passed is kMessageSize, not a size given by the caller, so pcTimeZone must
    // point to at least that many bytes.
    json_get_string_field(root.get(), "timezone", pcTimeZone, kMessageSize);
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTimeZone(void *handle, const char *pcTimeZone) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (pcTimeZone == nullptr) return ZEV_ERR_PARAM;
    char escaped[kMessageSize];
    // The text goes between quotes in the command below, so a quote or backslash in it has to be
    // escaped first, or it would end the JSON string early.
    if (json_escape(pcTimeZone, escaped, sizeof escaped) < 0) return ZEV_ERR_PARAM;
    // A zone that does not fit is refused rather than cut: a cut text is another zone.
    return sdk_send_commandf(h, kCmdSetTimezone, "{\"cmd\":\"setTimezone\",\"timezone\":\"%s\"}", escaped);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNTP(void *handle, CamNtp *ptNtp) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (ptNtp == nullptr) return ZEV_ERR_PARAM;
    char reply[kMessageSize];
    Json root;
    int r = sdk_send_query_json(h, "getNtp", kCmdGetNtp, reply, sizeof reply, &root);
    if (r != ZEV_OK) return r;
    time_take_int(root, "enable", &ptNtp->enable);
    time_take_int(root, "syncPeriod", &ptNtp->syncPeriod);
    time_take_int(root, "syncDiff", &ptNtp->syncDiff);
    time_take_int(root, "port", &ptNtp->port);
    // Without a "server" text the field keeps its content. A longer name is cut to the field, and
    // snprintf ends it with a NUL in either case.
    if (const cJSON *server = json_exact_member(root.get(), "server", JsonType::text))
        snprintf(ptNtp->server, sizeof ptNtp->server, "%s", server->valuestring);
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNTP(void *handle, const CamNtp *ptNtp) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (ptNtp == nullptr) return ZEV_ERR_PARAM;
    if (ptNtp->enable != 0 && ptNtp->enable != 1) return ZEV_ERR_PARAM;
    if (ptNtp->syncPeriod < 10 || ptNtp->syncPeriod > 3600) return ZEV_ERR_PARAM;
    if (ptNtp->port < 0 || ptNtp->port > 65535) return ZEV_ERR_PARAM;
    // syncDiff has a lower limit only, unlike syncPeriod and port, which are bounded on both
    // sides.
    if (ptNtp->syncDiff < 2) return ZEV_ERR_PARAM;
    // The host's field need not be terminated: read at most its 128 bytes.
    size_t server_len = strnlen(ptNtp->server, sizeof ptNtp->server);
    // The limit is tighter than the field: a field with no terminator measures 128 and is refused
    // here too.
    if (server_len > 120) return ZEV_ERR_PARAM;
    // json_escape is given no input length, so it needs a terminated text. At most 120 bytes are
    // copied into 128 zeroed ones, which leaves a NUL behind them.
    char server[128] = {};
    memcpy(server, ptNtp->server, server_len);
    char escaped[kMessageSize];
    if (json_escape(server, escaped, sizeof escaped) < 0) return ZEV_ERR_PARAM;
    // Only a server text full of escapes does not fit, and is refused.
    return sdk_send_commandf(
        h, kCmdSetNtp,
        "{\"cmd\":\"setNtp\",\"enable\":%d,\"syncPeriod\":%d,\"syncDiff\":%d,\"port\":%d,\"server\":\"%s\"}",
        ptNtp->enable, ptNtp->syncPeriod, ptNtp->syncDiff, ptNtp->port, escaped);
}

}  // extern "C"
