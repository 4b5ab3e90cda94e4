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

inline int get_time(void *handle, CamTime *t) { return ZEV_CAMSDK_GetTime(handle, t); }

// Where plate results of one handle go: fn is called on the handle's event thread with the
// pictures as the host callback gets them.
struct PlateTap {
    void (*fn)(void *user, const unsigned char *full, int full_len, const unsigned char *plate,
               int plate_len) = nullptr;
    void *user = nullptr;
    void *handle = nullptr;
};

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

}  // namespace bench
