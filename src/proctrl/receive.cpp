// The receive side of the command channel: routing of complete messages, acknowledgements, the
// event queue, the heartbeat and the forced disconnect.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "proctrl/proctrl_internal.h"
#include "support/json.h"
#include "support/log.h"
#include "support/queue_node.h"

namespace zev {

namespace {

const char *ack_name(int cmd_id) {
    switch (cmd_id) {
        case kReportRs485Data: return "recvRS485DataRsp";
        case kReportGpioData: return "recvGpioDataRsp";
        case kReportLprResult: return "lprResultRsp";
        case kReportLprResultInfo: return "lprResultInfoRsp";
        case kReportLprResultPic: return "lprResultPicRsp";
        default: return nullptr;
    }
}

void acknowledge(ProctrlHandle *ph, int cmd_id) {
    const char *name = ack_name(cmd_id);
    // A report the library does not know is still acknowledged, so that the camera does not resend
    // it; the name follows the pattern of the known ones.
    char fallback[32];
    if (name == nullptr) {
        snprintf(fallback, sizeof fallback, "report%dRsp", cmd_id);
        name = fallback;
    }
    char body[128] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"%s\",\"errMsg\":\"noerror\"}", name);
    proctrl_send(kFrameReply, nullptr, ph, cmd_id, body, n, nullptr, 1);
}

void heartbeat_tick(ProctrlHandle *ph) {
    if (ph->conn.load() == nullptr || ph->login_state != kLoggedIn) return;
    // A re-opened socket is ticked only once its login is out, and a socket after its logout not
    // at all: nothing but the login may go out first, and nothing after the logout.
    if (!sm_in_session(ph->conn.load())) return;
    int missed = ++ph->missed_heartbeats;
    if (missed < kHeartbeatLimit) {
        plat::LocalTime t = plat::local_time();
        char body[128] = {};
        int n = snprintf(body, sizeof body, "{\"cmd\":\"keepalive\",\"datetime\":\"%04d/%02d/%02d %02d:%02d:%02d\"}",
                         t.year, t.month, t.day, t.hour, t.minute, t.second);
        proctrl_send(kFrameCommand, nullptr, ph, kCmdKeepalive, body, n, nullptr, 1);
        return;
    }
    proctrl_forced_disconnect(ph, DropReason::kReconnect);
    CLog::Logf(kError, "%s:%d 心跳检测失败，断开连接", ph->address, ph->port);
}

// One handler per kind of message, as the frame assembler hands them on (worker thread, or the poll
// thread for a one-frame reply other than the login's).

void handle_heartbeat_reply(ProctrlHandle *ph) {
    CLog::Logf(kInfo, "%s:%d 收到心跳回复数据\n", ph->address, ph->port);
    ph->missed_heartbeats = 0;
}

void handle_reply(ProctrlHandle *ph, const AssembledMessage &m) {
    proctrl_queue_reply(ph, static_cast<int>(m.cmd_id), m.result, m.seq, m.body, m.length);
    CLog::Logf(kInfo, "%s:%d 回复数据长度 : %d, 命令 : %d, 序号:%d\n", ph->address, ph->port, m.length,
               static_cast<int>(m.cmd_id), static_cast<int>(m.seq));
}

// What a refused login reply says: the camera names a wrong user or password "userOrPasswdError".
int refusal_kind(const AssembledMessage &m) {
    int kind = ZEV_LOGIN_REFUSED;
    if (cJSON *root = cJSON_ParseWithLength(reinterpret_cast<const char *>(m.body), static_cast<size_t>(m.length))) {
        if (strcmp(json_text_or_empty(json_exact_member(root, "errMsg", JsonType::text)), "userOrPasswdError") == 0)
            kind = ZEV_LOGIN_BAD_CREDENTIALS;
        cJSON_Delete(root);
    }
    return kind;
}

// The state changes before the reply is handed over, so that a host whose Connect has returned
// already finds the channel logged in. A refusal drops the socket it came on, for good.
void handle_login_reply(ProctrlHandle *ph, const AssembledMessage &m) {
    if (m.result != 0) {
        ph->login_state = kLoginRefused;
        proctrl_note_login(ph, refusal_kind(m));
        CLog::Logf(kInfo, "%s:%d 回复连接失败\n", ph->address, ph->port);
        SmConnection *conn = ph->conn;
        if (conn != nullptr)
            proctrl_forced_disconnect_generation(ph, DropReason::kNoReconnect, sm_current_generation(conn));
    } else {
        ph->login_state = kLoggedIn;
        proctrl_note_login(ph, ZEV_LOGIN_OK);
        CLog::Logf(kInfo, "%s:%d 回复连接成功\n", ph->address, ph->port);
        ph->missed_heartbeats = 0;
    }
    handle_reply(ph, m);
}

// Acknowledged first, then queued for the event thread.
void handle_report(ProctrlHandle *ph, const AssembledMessage &m) {
    acknowledge(ph, static_cast<int>(m.cmd_id));
    // A large report keeps the buffer it was joined in, unless the queue has no room for it: the
    // assembler then keeps its buffer, and the report is dropped as any other.
    unsigned char *owned = nullptr;
    if (m.length >= kHandOffMin && m.from != nullptr) {
        bool room;
        {
            std::lock_guard<std::mutex> lk(ph->event_mutex);
            room = ph->reports_waiting < kQueueCap;
        }
        if (room) owned = m.from->take_message();
    }
    proctrl_queue_event(ph, kEventReport, static_cast<int>(m.cmd_id), m.result, m.body, m.length, owned);
    CLog::Logf(kInfo, "%s:%d 上报数据长度 : %d, 命令 : %d\n", ph->address, ph->port, m.length,
               static_cast<int>(m.cmd_id));
}

void on_message(void *context, const AssembledMessage &m) {
    ProctrlHandle *ph = static_cast<ProctrlHandle *>(context);
    switch (m.type) {
        case kFrameReply:
            if (m.cmd_id == kCmdKeepalive)
                handle_heartbeat_reply(ph);
            else if (m.cmd_id == kCmdConnDev)
                handle_login_reply(ph, m);
            else
                handle_reply(ph, m);
            break;
        case kFrameReport: handle_report(ph, m); break;
        default: break;  // the camera's commands and queries are not the library's to answer
    }
}

// A message too large for the buffer: a reply is still the camera's answer (the call waiting for
// it gets none, and no later call takes a stand-in), a report is counted as lost.
void on_dropped(void *context, uint32_t type, uint32_t cmd_id) {
    ProctrlHandle *ph = static_cast<ProctrlHandle *>(context);
    if (type == kFrameReply && cmd_id != kCmdKeepalive) proctrl_reply_too_large(ph, static_cast<int>(cmd_id));
    if (type == kFrameReport) ph->counters.reports_too_large.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

MessageSink proctrl_message_sink() { return on_message; }
DroppedSink proctrl_dropped_sink() { return on_dropped; }

void proctrl_data_entry(const unsigned char *bytes, int length, void *context) {
    ProctrlHandle *ph = static_cast<ProctrlHandle *>(context);
    if (ph == nullptr) return;
    if (bytes != nullptr) {
        if (length > 0) ph->counters.bytes_received.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
        if (length > 0 && ph->assembler != nullptr) ph->assembler->feed(bytes, length);
        return;
    }
    switch (length) {
        case kSmStreamStart:
            if (ph->assembler != nullptr) ph->assembler->reset();
            break;
        case kSmTick: heartbeat_tick(ph); break;
        case kSmReopened:
            ph->counters.reconnects.fetch_add(1, std::memory_order_relaxed);
            proctrl_queue_event(ph, kEventStatus, 0, 0, nullptr, ZEV_STATUS_ONLINE);
            break;
        case kSmDropped: proctrl_queue_event(ph, kEventStatus, 0, 0, nullptr, ZEV_STATUS_OFFLINE); break;
        default: break;
    }
}

bool proctrl_inline_entry(const unsigned char *bytes, int length, void *context) {
    ProctrlHandle *ph = static_cast<ProctrlHandle *>(context);
    if (ph == nullptr || ph->assembler == nullptr || ph->assembler->partial_count() != 0) return false;
    if (bytes == nullptr || length < kHeaderSize) return false;
    // The assembler types a message by its last frame, so a read of one whole frame yields at most
    // one message, of this frame's type and id. A login reply may drop the connection, and a report
    // is acknowledged with a send: both stay on the worker.
    FrameHeader h = proctrl_read_header(bytes);
    if (h.magic != kFrameMagic || h.body_len < 0 || h.body_len > kMaxFrameBody) return false;
    if (length != kHeaderSize + h.body_len) return false;
    if (h.type != kFrameReply || h.cmd_id == kCmdConnDev) return false;
    ph->counters.bytes_received.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    ph->assembler->feed(bytes, length);
    return true;
}

void proctrl_queue_event(ProctrlHandle *ph, int kind, int cmd_id, int result, const unsigned char *body, int length,
                         unsigned char *owned) {
    // Status items are never dropped: a lost "re-opened" item would leave a connected socket that
    // is never logged in again. Reports keep the cap.
    if (kind != kEventStatus) {
        std::unique_lock<std::mutex> lk(ph->event_mutex);
        if (ph->reports_waiting >= kQueueCap) {
            lk.unlock();
            ph->messages.give(owned);
            if (std::atomic<uint64_t> *dropped = proctrl_report_counter(ph, cmd_id, false))
                dropped->fetch_add(1, std::memory_order_relaxed);
            CLog::Logf(kWarn, "%s:%d 回调数据队列满，丢弃", ph->address, ph->port);
            return;
        }
    }
    size_t data = (kind != kEventStatus && length > 0 && owned == nullptr) ? static_cast<size_t>(length) : 0;
    EventEntry *e = queue_node_new<EventEntry>(offsetof(EventEntry, body) + data + 1, offsetof(EventEntry, body), body,
                                               data, "内存耗尽");
    if (e == nullptr) {
        ph->messages.give(owned);
        return;
    }
    e->kind = kind;
    e->cmd_id = cmd_id;
    e->result = result;
    e->length = length;
    e->owned = owned;
    bool was_empty;
    {
        std::lock_guard<std::mutex> lk(ph->event_mutex);
        was_empty = ph->events.head == nullptr;
        ph->events.push(e);
        if (kind != kEventStatus) ++ph->reports_waiting;
        ph->events_queued.fetch_add(1, std::memory_order_release);
    }
    // The event thread sleeps only on an empty queue: the first item after empty wakes it.
    if (was_empty) ph->event_cv.notify_one();
}

void proctrl_free_event(ProctrlHandle *ph, EventEntry *e) {
    ph->messages.give(e->owned);
    queue_node_free(e);
}

std::atomic<uint64_t> *proctrl_report_counter(ProctrlHandle *ph, int cmd_id, bool delivered) {
    ProctrlHandle::Counters &c = ph->counters;
    switch (cmd_id) {
        case kReportLprResult:
        case kReportLprResultInfo:
        case kReportLprResultPic: return delivered ? &c.lpr_delivered : &c.lpr_dropped;
        case kReportGpioData: return delivered ? &c.io_delivered : &c.io_dropped;
        case kReportRs485Data: return delivered ? &c.serial_delivered : &c.serial_dropped;
        default: return nullptr;
    }
}

void proctrl_forced_disconnect_generation(ProctrlHandle *ph, DropReason reason, uint64_t generation) {
    ph->missed_heartbeats = 0;
    SmConnection *conn = ph->conn;
    if (conn == nullptr) return;
    if (sm_drop_generation(conn, generation, reason))
        CLog::Logf(kInfo, "主动断开与 %s:%d 的连接", sm_address(conn), sm_port(conn));
}

void proctrl_forced_disconnect(ProctrlHandle *ph, DropReason reason) {
    // The framing state is reset by the worker itself at the first bytes of the next socket.
    ph->missed_heartbeats = 0;
    SmConnection *conn = ph->conn;
    if (conn == nullptr) return;
    sm_set_no_reconnect(conn, reason);
    sm_drop(conn);
    CLog::Logf(kInfo, "主动断开与 %s:%d 的连接", sm_address(conn), sm_port(conn));
}

}  // namespace zev
