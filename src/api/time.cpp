// Time, time zone and NTP: the camera's clock and its NTP client settings.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "proctrl/frame.h"
#include "support/json.h"

using namespace zev;

namespace {

constexpr int kMessageSize = 512;

bool time_is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int time_month_days(int year, int month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11: return 30;
        case 2: return time_is_leap(year) ? 29 : 28;
        default: return 31;
    }
}

bool time_valid(const CamTime *t) {
    if (t->year <= 0) return false;
    if (t->month < 1 || t->month > 12) return false;
    if (t->day < 1 || t->day > time_month_days(t->year, t->month)) return false;
    // Compared unsigned, so negative values fail too.
    return unsigned(t->hour) <= 23 && unsigned(t->minute) <= 59 && unsigned(t->second) <= 59;
}

// Stores a number member into *field when the key matches exactly; other types leave it alone.
void time_take_int(const cJSON *item, const char *key, int *field) {
    if (strcmp(item->string, key) == 0 && cJSON_IsNumber(item)) *field = json_int(item);
}

}  // namespace

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTime(void *handle, CamTime *ptTime) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (ptTime == nullptr) return 2;
    char reply[1024];
    cJSON *root = nullptr;
    int r = send_query_json(h, "getTime", kCmdGetTime, reply, sizeof reply, &root);
    if (r != 0) return r;
    // Keys are compared exactly: "Year" is not "year".
    for (const cJSON *item = root->child; item != nullptr; item = item->next) {
        if (item->string == nullptr) continue;
        time_take_int(item, "year", &ptTime->year);
        time_take_int(item, "mon", &ptTime->month);
        time_take_int(item, "day", &ptTime->day);
        time_take_int(item, "hour", &ptTime->hour);
        time_take_int(item, "min", &ptTime->minute);
        time_take_int(item, "second", &ptTime->second);
    }
    cJSON_Delete(root);
    return 0;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTime(void *handle, const CamTime *ptTime) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (ptTime == nullptr || !time_valid(ptTime)) return 2;
    char body[kMessageSize] = {};
    int n = snprintf(body, sizeof body,
                     "{\"cmd\":\"setTime\",\"year\":%04d,\"mon\":%02d,\"day\":%02d,\"hour\":%02d,\"min\":%02d,"
                     "\"second\":%02d}",
                     ptTime->year, ptTime->month, ptTime->day, ptTime->hour, ptTime->minute, ptTime->second);
    return send_plain(h, kCmdSetTime, body, n);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTimeZone(void *handle, char *pcTimeZone) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (pcTimeZone == nullptr) return 2;
    char reply[kMessageSize];
    cJSON *root = nullptr;
    int r = send_query_json(h, "getTimezone", kCmdGetTimezone, reply, sizeof reply, &root);
    if (r != 0) return r;
    get_string_field(root, "timezone", pcTimeZone, kMessageSize);
    cJSON_Delete(root);
    return 0;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTimeZone(void *handle, const char *pcTimeZone) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (pcTimeZone == nullptr) return 2;
    char escaped[kMessageSize];
    if (json_escape(pcTimeZone, escaped, sizeof escaped) < 0) return 2;
    char body[kMessageSize] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"setTimezone\",\"timezone\":\"%s\"}", escaped);
    if (n >= static_cast<int>(sizeof body)) return 2;  // refused rather than cut: a cut text is another zone
    return send_plain(h, kCmdSetTimezone, body, n);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNTP(void *handle, CamNtp *ptNtp) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (ptNtp == nullptr) return 2;
    char reply[kMessageSize];
    cJSON *root = nullptr;
    int r = send_query_json(h, "getNtp", kCmdGetNtp, reply, sizeof reply, &root);
    if (r != 0) return r;
    for (const cJSON *item = root->child; item != nullptr; item = item->next) {
        if (item->string == nullptr) continue;
        time_take_int(item, "enable", &ptNtp->enable);
        time_take_int(item, "syncPeriod", &ptNtp->syncPeriod);
        time_take_int(item, "syncDiff", &ptNtp->syncDiff);
        time_take_int(item, "port", &ptNtp->port);
        if (strcmp(item->string, "server") == 0 && cJSON_IsString(item) && item->valuestring != nullptr)
            snprintf(ptNtp->server, sizeof ptNtp->server, "%s", item->valuestring);
    }
    cJSON_Delete(root);
    return 0;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNTP(void *handle, const CamNtp *ptNtp) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (ptNtp == nullptr) return 2;
    if (ptNtp->enable != 0 && ptNtp->enable != 1) return 2;
    if (ptNtp->syncPeriod < 10 || ptNtp->syncPeriod > 3600) return 2;
    if (ptNtp->port < 0 || ptNtp->port > 65535) return 2;
    if (ptNtp->syncDiff < 2) return 2;
    // The host's field need not be terminated: read at most its 128 bytes.
    size_t server_len = strnlen(ptNtp->server, sizeof ptNtp->server);
    if (server_len > 120) return 2;
    char server[128] = {};
    memcpy(server, ptNtp->server, server_len);
    char escaped[kMessageSize];
    if (json_escape(server, escaped, sizeof escaped) < 0) return 2;
    char body[kMessageSize] = {};
    int n =
        snprintf(body, sizeof body,
                 "{\"cmd\":\"setNtp\",\"enable\":%d,\"syncPeriod\":%d,\"syncDiff\":%d,\"port\":%d,\"server\":\"%s\"}",
                 ptNtp->enable, ptNtp->syncPeriod, ptNtp->syncDiff, ptNtp->port, escaped);
    if (n >= static_cast<int>(sizeof body)) return 2;  // only a server text full of escapes gets here
    return send_command(h, kCmdSetNtp, body, n, nullptr, nullptr);
}

}  // extern "C"
