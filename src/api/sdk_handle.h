// The record behind the opaque handle the host holds.
#pragma once

#include <cstddef>
#include <mutex>

#include "proctrl/proctrl.h"
#include "zev_camsdk.h"

namespace zev {

constexpr size_t kPictureBufferSize = 2097152;
constexpr int kCommandPort = 9117;

template <class F>
struct CallbackSlot {
    F fn = nullptr;
    void *user = nullptr;
};

struct SdkHandle {
    char address[32] = {};
    // Scratch area of the dispatcher: picture bytes and decoded RS485 bytes for the host callback.
    // Allocated zero-filled and cleared only as far as the previous report wrote, so an idle camera's
    // buffer costs no memory.
    unsigned char *picture_buffer = nullptr;
    size_t picture_used = 0;       // bytes from the start that may be other than zero
    bool pictures_placed = false;  // the report being dispatched has placed its pictures
    int port = kCommandPort;
    ProctrlHandle *proctrl = nullptr;
    LoginBlock login = {};

    std::mutex callback_mutex;  // guards the six slots: a callback and its user data travel as one pair
    CallbackSlot<CamStatusEventCallback> status;
    CallbackSlot<IOEventCallback> io;
    CallbackSlot<SerialPortEventCallback> serial;
    CallbackSlot<LprEventCallback> lpr;
    CallbackSlot<LprInfoEventCallback> lpr_info;
    CallbackSlot<LprPicEventCallback> lpr_pic;
};

template <class F>
CallbackSlot<F> sdk_read_slot(SdkHandle *h, CallbackSlot<F> SdkHandle::*slot) {
    std::lock_guard<std::mutex> lk(h->callback_mutex);
    return h->*slot;
}

template <class F>
void sdk_write_slot(SdkHandle *h, CallbackSlot<F> SdkHandle::*slot, F fn, void *user) {
    std::lock_guard<std::mutex> lk(h->callback_mutex);
    (h->*slot).fn = fn;
    (h->*slot).user = user;
}

inline SdkHandle *sdk_from(void *handle) { return static_cast<SdkHandle *>(handle); }

// The callback setters: 1 for a NULL handle, else the pair is stored and 0 returned.
template <class F>
int sdk_set_callback(void *handle, CallbackSlot<F> SdkHandle::*slot, F fn, void *user) {
    SdkHandle *h = sdk_from(handle);
    if (h == nullptr) return 1;
    sdk_write_slot(h, slot, fn, user);
    return 0;
}

}  // namespace zev
