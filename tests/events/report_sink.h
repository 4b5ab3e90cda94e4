// Report tests: a handle of their own for driving the dispatcher directly, and a sink that records
// every callback with copies of what it was given (and the raw pointers, to check them later).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/sdk_handle.h"
#include "events/dispatcher.h"
#include "platform/platform.h"
#include "zev_camsdk.h"

namespace camtest {

// The raw pointers keep what the callback was handed, for checks such as comparing with nullptr.
// Read the contents from full_bytes and plate_bytes instead, which are copied while the callback
// is still running.
struct LprCall {
    LprResult result;
    const unsigned char *full, *plate;
    int full_len, plate_len;
    std::string full_bytes, plate_bytes;
};
struct InfoCall {
    LprResult result;
    int id;
};
struct PicCall {
    const unsigned char *full, *plate;
    int full_len, plate_len, id;
    std::string full_bytes, plate_bytes;
    CamTime cap;
};
struct IoCall {
    int reserved, count, in[4];
};
struct SerialCall {
    int channel;
    const unsigned char *data;
    int len;
    std::string bytes;
};

// A null pointer or a length of zero or less gives an empty string; without the n > 0 test a
// negative length would become a huge size_t. The length is passed explicitly, so zero bytes
// inside the data are kept.
inline std::string copy_of(const unsigned char *p, int n) {
    return p != nullptr && n > 0 ? std::string(reinterpret_cast<const char *>(p), size_t(n)) : std::string();
}

// The sink travels through the library as the callbacks' user pointer, so it must outlive every
// callback registered with it. One mutex lets a test poll the getters while callbacks append from
// another thread.
class ReportSink {
  public:
    // Each getter returns a copy of the whole list, picture bytes included, so a test can keep the
    // result while more calls are recorded. Two successive calls may see different states.
    std::vector<LprCall> lpr() { return get(lpr_); }
    std::vector<InfoCall> info() { return get(info_); }
    std::vector<PicCall> pic() { return get(pic_); }
    std::vector<IoCall> io() { return get(io_); }
    std::vector<SerialCall> serial() { return get(serial_); }
    size_t total() {
        std::lock_guard<std::mutex> lk(mu_);
        return lpr_.size() + info_.size() + pic_.size() + io_.size() + serial_.size();
    }
    void *last_handle() {
        std::lock_guard<std::mutex> lk(mu_);
        return handle_;
    }

    // self() locks and releases mu_ before add() locks it again; the mutex is not recursive, so
    // the two must not nest. The handle is stored before the call is appended, so a test that sees
    // the call also finds its handle.
    static void ZEV_STDCALL on_lpr(void *u, void *h, LprResult *r, unsigned char *f, int fl, unsigned char *p, int pl) {
        self(u, h)->add(self(u, h)->lpr_, LprCall{*r, f, p, fl, pl, copy_of(f, fl), copy_of(p, pl)});
    }
    static void ZEV_STDCALL on_info(void *u, void *h, LprResult *r, int id) {
        self(u, h)->add(self(u, h)->info_, InfoCall{*r, id});
    }
    static void ZEV_STDCALL on_pic(void *u, void *h, unsigned char *f, int fl, unsigned char *p, int pl, int id,
                                   CamTime *t) {
        self(u, h)->add(self(u, h)->pic_, PicCall{f, p, fl, pl, id, copy_of(f, fl), copy_of(p, pl), *t});
    }
    static void ZEV_STDCALL on_io(void *u, void *h, int r, int count, int a, int b, int c, int d) {
        self(u, h)->add(self(u, h)->io_, IoCall{r, count, {a, b, c, d}});
    }
    static void ZEV_STDCALL on_serial(void *u, void *h, int ch, unsigned char *data, int len) {
        self(u, h)->add(self(u, h)->serial_, SerialCall{ch, data, len, copy_of(data, len)});
    }

  private:
    static ReportSink *self(void *user, void *handle) {
        auto *s = static_cast<ReportSink *>(user);
        std::lock_guard<std::mutex> lk(s->mu_);
        s->handle_ = handle;
        return s;
    }
    template <class T>
    void add(std::vector<T> &v, T item) {
        std::lock_guard<std::mutex> lk(mu_);
        v.push_back(std::move(item));
    }
    template <class T>
    std::vector<T> get(const std::vector<T> &v) {
        std::lock_guard<std::mutex> lk(mu_);
        // The returned copy is made before lk is destroyed, so the copying happens under the lock.
        return v;
    }

    std::mutex mu_;  // guards the recorded calls and handle_
    void *handle_ = nullptr;
    std::vector<LprCall> lpr_;
    std::vector<InfoCall> info_;
    std::vector<PicCall> pic_;
    std::vector<IoCall> io_;
    std::vector<SerialCall> serial_;
};

// A handle without a command channel, for feeding reports to the dispatcher as the event thread
// would.
class LoneHandle {
  public:
    LoneHandle() {
        h.allocate_pictures();
        snprintf(h.address, sizeof h.address, "%s", "10.1.2.3");
    }
    // Other code is given the address of h, so the handle stays one object in one place; deleting
    // the copies also rules out moves.
    LoneHandle(const LoneHandle &) = delete;
    LoneHandle &operator=(const LoneHandle &) = delete;

    void connect_all(ReportSink *sink) {
        zev::sink_write_slot(&h, &zev::SdkHandle::lpr, LprEventCallback(ReportSink::on_lpr), static_cast<void *>(sink));
        zev::sink_write_slot(&h, &zev::SdkHandle::lpr_info, LprInfoEventCallback(ReportSink::on_info),
                             static_cast<void *>(sink));
        zev::sink_write_slot(&h, &zev::SdkHandle::lpr_pic, LprPicEventCallback(ReportSink::on_pic),
                             static_cast<void *>(sink));
        zev::sink_write_slot(&h, &zev::SdkHandle::io, IOEventCallback(ReportSink::on_io), static_cast<void *>(sink));
        zev::sink_write_slot(&h, &zev::SdkHandle::serial, SerialPortEventCallback(ReportSink::on_serial),
                             static_cast<void *>(sink));
    }
    // One report of kind 4 with this id, as the receive path hands it on.
    void report(int cmd_id, const std::string &body) {
        // The size goes along with the data, so a zero byte between the JSON and the pictures does
        // not cut the body short.
        zev::dispatcher(&h, 4, cmd_id, 0, reinterpret_cast<const unsigned char *>(body.data()), int(body.size()));
    }

    zev::SdkHandle h;
};

}  // namespace camtest
