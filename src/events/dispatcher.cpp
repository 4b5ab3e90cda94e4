#include "events/dispatcher.h"

#include <cstring>
#include <exception>

#include "events/sink.h"
#include "events/io.h"
#include "events/plate.h"
#include "proctrl/protocol.h"
#include "support/log.h"

namespace zev {

void dispatcher_clear_pictures(EventSink *h) {
    if (h->picture_used > 0) memset(h->picture_buffer, 0, h->picture_used);
    h->picture_used = 0;
}

void dispatcher_place_pictures(EventSink *h, const unsigned char *bytes, size_t n) {
    memcpy(h->picture_buffer, bytes, n);
    if (h->picture_used > n) memset(h->picture_buffer + n, 0, h->picture_used - n);
    h->picture_used = n;
    h->pictures_placed = true;
}

static void status_branch(EventSink *h, int kind, int status) {
    if (kind != kEventStatus) return;
    CLog::Logf(kInfo, "%s %s %s", h->address, "收到连接状态上报", status != ZEV_STATUS_OFFLINE ? "在线" : "离线");
    CallbackSlot<CamStatusEventCallback> slot = sink_read_slot(h, &EventSink::status);
    if (slot.fn == nullptr) return;
    CLog::Logf(kInfo, "%s %s", h->address, "上报连接状态");
    slot.fn(slot.user, h->host_handle, status, 0, 0);
}

static int route(EventSink *h, int kind, int cmd_id, const unsigned char *body, int length) {
    if (body == nullptr) {
        status_branch(h, kind, length);
        return kReportIgnored;
    }
    // Every report starts from a cleared buffer. The branches with pictures write over what the
    // previous report left and zero only the rest, before their callback (each byte written once,
    // where a clear first wrote the pictures' place twice); when they place none, it is cleared here.
    bool places = kind == kEventReport && (cmd_id == kReportLprResult || cmd_id == kReportLprResultPic);
    if (!places) dispatcher_clear_pictures(h);
    if (kind != kEventReport) return kReportIgnored;
    h->pictures_placed = false;
    int fate = kReportIgnored;
    switch (cmd_id) {
        case kReportGpioData: fate = io_branch_gpio(h, body, length); break;
        case kReportRs485Data: fate = io_branch_rs485(h, body, length); break;
        case kReportLprResult: fate = plate_branch_result(h, body, length); break;
        case kReportLprResultInfo: fate = plate_branch_info(h, body, length); break;
        case kReportLprResultPic: fate = plate_branch_pictures(h, body, length); break;
        default: break;  // not routed: no log line, no call
    }
    if (places && !h->pictures_placed) dispatcher_clear_pictures(h);
    return fate;
}

int dispatcher(void *sink, int kind, int cmd_id, int result, const unsigned char *body, int length) {
    (void)result;
    EventSink *h = static_cast<EventSink *>(sink);
    if (h == nullptr) return kReportIgnored;
    int fate = kReportIgnored;
    // A host callback written in C++ may throw: unwinding into the library's threads would end
    // the process, so the exception ends here and the next report is handled as usual.
    try {
        fate = route(h, kind, cmd_id, body, length);
    } catch (const std::exception &e) {
        CLog::Logf(kError, "%s 回调函数抛出异常: %s", h->address, e.what());
        fate = kReportDelivered;
    } catch (...) {
        CLog::Logf(kError, "%s 回调函数抛出异常", h->address);
        fate = kReportDelivered;
    }
    {
        std::lock_guard<std::mutex> lk(h->callback_mutex);
        h->running = nullptr;
    }
    h->callback_done.notify_all();
    return fate;
}

}  // namespace zev
