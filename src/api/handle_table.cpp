// The table of live handles and the holds that exported calls take on them.
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "api/sdk_handle.h"
#include "platform/platform.h"

namespace zev {

namespace {

struct HandleTable {
    std::mutex mutex;  // guards live and every handle's calls and closing
    std::condition_variable calls_left;
    std::unordered_set<SdkHandle *> live;
};

HandleTable &table() {
    // Never destroyed: callbacks and host threads may still look handles up while the process exits.
    static HandleTable *t = new HandleTable;
    return *t;
}

}  // namespace

void sdk_register(SdkHandle *h) {
    HandleTable &t = table();
    std::lock_guard<std::mutex> lk(t.mutex);
    t.live.insert(h);
}

bool sdk_begin_close(SdkHandle *h) {
    HandleTable &t = table();
    std::lock_guard<std::mutex> lk(t.mutex);
    auto it = t.live.find(h);
    if (it == t.live.end() || h->closing) return false;
    h->closing = true;
    t.live.erase(it);
    return true;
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
    SdkHandle *h = static_cast<SdkHandle *>(handle);
    if (t.live.count(h) == 0) return;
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
