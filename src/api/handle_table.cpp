// The table of live handles and the holds that exported calls take on them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "api/sdk_handle.h"
#include "platform/platform.h"

namespace zev {

namespace {

struct HandleTable {
    std::mutex mutex;  // guards live and every handle's calls and closing
    std::condition_variable calls_left;
    std::unordered_map<void *, SdkHandle *> live;  // by the host's handle
};

// Far from any small integer a careless host might pass, and a multiple of 16 as an address would be.
constexpr uintptr_t kFirstToken = 0x5A000010;
constexpr uintptr_t kTokenStep = 16;
std::atomic<uintptr_t> next_token{kFirstToken};

HandleTable &table() {
    // Never destroyed: callbacks and host threads may still look handles up while the process exits.
    static HandleTable *t = new HandleTable;
    return *t;
}

}  // namespace

void *sdk_new_token() {
    uintptr_t v = next_token.fetch_add(kTokenStep);
    // After a wrap (2^28 connects on a 32-bit host), NULL is skipped; a token of a handle still
    // live from before the wrap cannot come round again for as long as it lives in practice.
    if (v == 0) v = next_token.fetch_add(kTokenStep);
    return reinterpret_cast<void *>(v);
}

void sdk_register(SdkHandle *h) {
    HandleTable &t = table();
    std::lock_guard<std::mutex> lk(t.mutex);
    t.live[h->host_handle] = h;
}

SdkHandle *sdk_begin_close(void *handle) {
    if (handle == nullptr) return nullptr;
    HandleTable &t = table();
    std::lock_guard<std::mutex> lk(t.mutex);
    auto it = t.live.find(handle);
    if (it == t.live.end() || it->second->closing) return nullptr;
    SdkHandle *h = it->second;
    h->closing = true;
    t.live.erase(it);
    return h;
}

SdkHandle *sdk_from(void *handle) {
    HandleTable &t = table();
    std::lock_guard<std::mutex> lk(t.mutex);
    auto it = t.live.find(handle);
    return it != t.live.end() ? it->second : nullptr;
}

void sdk_wait_calls(SdkHandle *h) {
    HandleTable &t = table();
    std::unique_lock<std::mutex> lk(t.mutex);
    t.calls_left.wait(lk, [&] { return h->calls == 0; });
}

SdkRef::SdkRef(void *handle) : h_(nullptr) {
    if (handle == nullptr) return;
    HandleTable &t = table();
    std::lock_guard<std::mutex> lk(t.mutex);
    auto it = t.live.find(handle);
    if (it == t.live.end()) return;
    SdkHandle *h = it->second;
    ++h->calls;
    h_ = h;
}

SdkRef::~SdkRef() {
    if (h_ == nullptr) return;
    HandleTable &t = table();
    bool last;
    {
        std::lock_guard<std::mutex> lk(t.mutex);
        last = --h_->calls == 0 && h_->closing;
    }
    if (last) t.calls_left.notify_all();
}

}  // namespace zev
