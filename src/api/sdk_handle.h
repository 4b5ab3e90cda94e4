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
    ~SdkHandle();  // frees the picture buffer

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

    // Guarded by the handle table's mutex.
    int calls = 0;         // exported calls in progress on this handle
    bool closing = false;  // DisConnect has begun: the handle is no longer found
};

// The table of live handles: a handle is found from the moment Connect returns it until DisConnect
// begins, so a call with a handle that was disconnected (or never connected) gets 1 instead of
// reading freed memory, and DisConnect frees a handle only once the calls in progress have left.
void sdk_register(SdkHandle *h);
// Takes the handle out of the table for DisConnect: false when it is not there (or already going).
bool sdk_begin_close(SdkHandle *h);
// Waits until no call is in progress on a handle taken out of the table.
void sdk_wait_calls(SdkHandle *h);

// An exported call's hold on its handle: empty (== nullptr) when the handle is not live.
class SdkRef {
  public:
    explicit SdkRef(void *handle);
    ~SdkRef();
    SdkRef(const SdkRef &) = delete;
    SdkRef &operator=(const SdkRef &) = delete;
    operator SdkHandle *() const { return h_; }
    SdkHandle *operator->() const { return h_; }

  private:
    SdkHandle *h_;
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

// The record behind a handle, unchecked: for the library's own tests and benchmarks.
inline SdkHandle *sdk_from(void *handle) { return static_cast<SdkHandle *>(handle); }

// The callback setters: 1 for a NULL or unknown handle, else the pair is stored and 0 returned.
template <class F>
int sdk_set_callback(void *handle, CallbackSlot<F> SdkHandle::*slot, F fn, void *user) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    sdk_write_slot(h, slot, fn, user);
    return 0;
}

}  // namespace zev
