// The host side of the end-to-end benchmarks: the calls being measured, through the public API
// where the library has them.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "zev_camsdk.h"

#if !ZEV_BENCH_HAVE_LPR
#include <cjson/cJSON.h>

#include "events/dispatcher.h"
#include "proctrl/proctrl_internal.h"
#endif

namespace bench {

constexpr const char *kUser = "admin";
constexpr const char *kPassword = "pw";

// Connects in "together" mode with both pictures.
inline void *connect_camera(const std::string &address, int *ret) {
    return ZEV_CAMSDK_Connect(address.c_str(), kUser, kPassword, 1, 1, 0, ret);
}

// connect_camera, saying on stderr why it failed.
inline void *connect_or_say(const std::string &address) {
    int ret = 0;
    void *h = connect_camera(address, &ret);
    if (h == nullptr) fprintf(stderr, "Connect %s failed: %d\n", address.c_str(), ret);
    return h;
}

// ZEV_CAMSDK_GetTime; where the export is not built yet, the same query and reply wait.
inline int get_time(void *handle, CamTime *t) {
#if ZEV_BENCH_HAVE_GETTIME
    return ZEV_CAMSDK_GetTime(handle, t);
#else
    (void)t;
    char reply[1024] = {};
    int len = sizeof reply - 1;
    return zev::send_query(zev::sdk_from(handle), "getTime", 50003, reply, &len);
#endif
}
constexpr bool kGetTimeIsExport = ZEV_BENCH_HAVE_GETTIME != 0;

// Where plate results of one handle go: fn is called on the handle's event thread with the
// pictures as the host callback gets them.
struct PlateTap {
    void (*fn)(void *user, const unsigned char *full, int full_len, const unsigned char *plate, int plate_len) =
        nullptr;
    void *user = nullptr;
    void *handle = nullptr;
};

#if ZEV_BENCH_HAVE_LPR
constexpr bool kPlateIsCallback = true;

inline void ZEV_STDCALL tap_lpr_event(void *user, void *, LprResult *, unsigned char *full, int full_len,
                                      unsigned char *plate, int plate_len) {
    PlateTap *t = static_cast<PlateTap *>(user);
    t->fn(t->user, full, full_len, plate, plate_len);
}

inline bool tap_plate_results(void *handle, PlateTap *tap) {
    tap->handle = handle;
    return ZEV_CAMSDK_SetLprRltEventCallback(handle, tap_lpr_event, tap) == 0;
}
#else
constexpr bool kPlateIsCallback = false;

// Until the dispatcher has its plate branch: the report is taken where the dispatcher is called, its
// JSON parsed and its pictures copied into the picture buffer as the branch does.
inline void tap_events(void *user, int kind, int cmd_id, int result, const unsigned char *body, int length) {
    PlateTap *t = static_cast<PlateTap *>(user);
    zev::SdkHandle *h = zev::sdk_from(t->handle);
    if (body == nullptr || kind != 4 || cmd_id != 50030) {
        zev::dispatcher(h, kind, cmd_id, result, body, length);
        return;
    }
    zev::dispatcher_clear_pictures(h);
    const void *nul = memchr(body, 0, static_cast<size_t>(length));
    size_t text = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - body) : size_t(length);
    cJSON *root = cJSON_ParseWithLength(reinterpret_cast<const char *>(body), text);
    if (root == nullptr) return;
    int full = cJSON_GetObjectItem(root, "fullPicLen") ? cJSON_GetObjectItem(root, "fullPicLen")->valueint : 0;
    int plate = cJSON_GetObjectItem(root, "platePicLen") ? cJSON_GetObjectItem(root, "platePicLen")->valueint : 0;
    cJSON_Delete(root);
    if (full < 0 || plate < 0 || text + 1 + size_t(full) + size_t(plate) > size_t(length)) return;
    memcpy(h->picture_buffer, body + text + 1, size_t(full) + size_t(plate));
    h->picture_used = size_t(full) + size_t(plate);
    t->fn(t->user, h->picture_buffer, full, h->picture_buffer + full, plate);
}

inline bool tap_plate_results(void *handle, PlateTap *tap) {
    tap->handle = handle;
    zev::ProctrlHandle *ph = zev::sdk_from(handle)->proctrl;
    std::lock_guard<std::mutex> lk(ph->event_mutex);
    ph->event_user = tap;
    ph->event_callback = tap_events;
    return true;
}
#endif

}  // namespace bench
