// What the dispatcher needs of a camera's handle: the host's callbacks with their user data, the
// picture buffer the callbacks read, and the address text its log lines begin with. The handle
// record of the API layer embeds it; the dispatcher knows nothing else of that record.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <mutex>

#include "zev_camsdk.h"

namespace zev {

constexpr size_t kPictureBufferSize = 2097152;

// What became of a report handed to the dispatcher.
enum ReportFate {
    kReportIgnored = 0,    // no callback was set for it, or it is not routed
    kReportDelivered = 1,  // a host callback was called with it
    kReportMalformed = 2,  // dropped: it could not be parsed, or its lengths lie
};

template <class F>
struct CallbackSlot {
    F fn = nullptr;
    void *user = nullptr;
};

struct EventSink {
    void *host_handle = nullptr;  // what the callbacks receive as their handle
    char address[32] = {};
    // Scratch area of the dispatcher: picture bytes and decoded RS485 bytes for the host callback.
    // Allocated zero-filled and cleared only as far as the previous report wrote, so an idle camera's
    // buffer costs no memory. Its owner allocates and frees it.
    unsigned char *picture_buffer = nullptr;
    size_t picture_used = 0;       // bytes from the start that may be other than zero
    bool pictures_placed = false;  // the report being dispatched has placed its pictures

    std::mutex callback_mutex;  // guards the six slots, running and dispatches: a callback and its user data travel as one pair
    // The slot whose pair the dispatch under way has read (its callback may be running), or nullptr;
    // a setter that replaces that pair waits on callback_done until the dispatch is over.
    // Told of each report just before its callback is called (counts what reached the host).
    void (*on_delivered)(int cmd_id) = nullptr;
    const void *running = nullptr;
    unsigned long long dispatches = 0;  // dispatches that have read a slot so far
    bool detached = false;              // DisConnect has begun: setters wait for no callback
    std::condition_variable callback_done;
    CallbackSlot<CamStatusEventCallback> status;
    CallbackSlot<IOEventCallback> io;
    CallbackSlot<SerialPortEventCallback> serial;
    CallbackSlot<LprEventCallback> lpr;
    CallbackSlot<LprInfoEventCallback> lpr_info;
    CallbackSlot<LprPicEventCallback> lpr_pic;
};

inline void sink_delivered(EventSink *s, int cmd_id) {
    if (s->on_delivered != nullptr) s->on_delivered(cmd_id);
}

// Read by the dispatcher only: the pair counts as in use until the dispatch ends.
template <class F>
CallbackSlot<F> sink_read_slot(EventSink *s, CallbackSlot<F> EventSink::*slot) {
    std::lock_guard<std::mutex> lk(s->callback_mutex);
    s->running = &(s->*slot);
    ++s->dispatches;
    return s->*slot;
}

template <class F>
void sink_write_slot(EventSink *s, CallbackSlot<F> EventSink::*slot, F fn, void *user) {
    std::lock_guard<std::mutex> lk(s->callback_mutex);
    (s->*slot).fn = fn;
    (s->*slot).user = user;
}

}  // namespace zev
