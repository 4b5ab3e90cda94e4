// The record behind the opaque handle the host holds.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "events/sink.h"
#include "platform/platform.h"
#include "proctrl/proctrl.h"
#include "zev_camsdk.h"

namespace zev {

constexpr int kCommandPort = 9117;

// A number that no other handle of this process has had: what the host holds as the handle. A
// record's address would come back from the allocator for the next Connect, and a handle kept past
// its DisConnect would then reach that other camera.
void *sdk_new_token();

// The dispatcher's part of the handle (callbacks, picture buffer, address) is its first and only
// base, so a handle's address is its sink's: the dispatcher is handed either.
struct SdkHandle : EventSink {
    SdkHandle() { host_handle = sdk_new_token(); }
    SdkHandle(const SdkHandle &) = delete;
    SdkHandle &operator=(const SdkHandle &) = delete;

    // Gives the sink its picture buffer, owned by the handle; false when there is no memory.
    bool allocate_pictures() {
        pictures.reset(new (std::nothrow) plat::ZeroedPages(kPictureBufferSize));
        picture_buffer = pictures != nullptr ? pictures->get() : nullptr;
        return picture_buffer != nullptr;
    }
    std::unique_ptr<plat::ZeroedPages> pictures;

    int port = kCommandPort;
    ProctrlHandle *proctrl = nullptr;
    LoginBlock login = {};

    // Guarded by the handle table's mutex.
    int calls = 0;         // exported calls in progress on this handle
    bool closing = false;  // DisConnect has begun: the handle is no longer found
};

// The table of live handles, by the host's handle (host_handle): a handle is found from the moment
// Connect returns it until DisConnect begins, so a call with a handle that was disconnected (or
// never connected) gets ZEV_ERR_HANDLE instead of reading freed memory or reaching another camera, and
// DisConnect frees a handle only once the calls in progress have left.
void sdk_register(SdkHandle *h);
// Takes the handle out of the table for DisConnect: its record, or nullptr when it is not there
// (or already going).
SdkHandle *sdk_begin_close(void *handle);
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

// The record behind a live handle (nullptr for any other), taking no hold: for the library's own
// tests and benchmarks.
SdkHandle *sdk_from(void *handle);

// Stores a callback pair and returns once no call of the pair it replaces is running, so that the
// host may free the old user data at once. Inside one of the handle's own callbacks it does not
// wait (that call is the caller's own, and the old pair is not called again after it), nor from a
// callback that the running callback itself waits for (DisConnect or a setter the other way round).
template <class F>
void sdk_replace_slot(SdkHandle *h, CallbackSlot<F> EventSink::*slot, F fn, void *user) {
    std::unique_lock<std::mutex> lk(h->callback_mutex);
    (h->*slot).fn = fn;
    (h->*slot).user = user;
    const void *mine = &(h->*slot);
    if (h->running != mine) return;
    unsigned long long seen = h->dispatches;
    lk.unlock();
    if (proctrl_on_event_thread(h->proctrl) || !proctrl_begin_wait_for(h->proctrl)) return;
    lk.lock();
    // A DisConnect under way waits for this call to leave: it ends the wait (and itself makes sure
    // that no callback runs once it returns).
    h->callback_done.wait(lk, [&] { return h->running != mine || h->dispatches != seen || h->detached; });
    lk.unlock();
    proctrl_end_wait_for();
}

// The callback setters: ZEV_ERR_HANDLE for a NULL or unknown handle, else the pair is stored and
// ZEV_OK returned.
template <class F>
int sdk_set_callback(void *handle, CallbackSlot<F> EventSink::*slot, F fn, void *user) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    sdk_replace_slot(static_cast<SdkHandle *>(h), slot, fn, user);
    return ZEV_OK;
}

}  // namespace zev
