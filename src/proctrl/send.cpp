// Sending frames and waiting for replies.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "proctrl/proctrl_internal.h"
#include "support/log.h"

namespace zev {

int proctrl_send(int frame_type, void *reply, ProctrlHandle *ph, int cmd_id, const void *body, int body_len,
                 int *reply_len, int no_wait) {
    return proctrl_send_on(frame_type, reply, ph, cmd_id, body, body_len, reply_len, no_wait, nullptr);
}

int proctrl_send_on(int frame_type, void *reply, ProctrlHandle *ph, int cmd_id, const void *body, int body_len,
                    int *reply_len, int no_wait, uint64_t *generation) {
    if (generation != nullptr) *generation = 0;
    if (ph == nullptr) {
        CLog::Logf(kError, "proctrl_send,cmdType:%d,seq:%d handle为null\n", cmd_id, frame_type);
        return 1;
    }
    // A channel being stopped sends nothing but its logout, and the socket itself refuses every frame
    // but the login until the login has been written on it (and every frame after the logout).
    bool refused = ph->login_state != kLoggedIn && cmd_id != kCmdConnDev;
    if (ph->closing && cmd_id != kCmdDisconnDev) refused = true;
    SmFrameKind kind = cmd_id == kCmdConnDev      ? SmFrameKind::login
                       : cmd_id == kCmdDisconnDev ? SmFrameKind::logout
                                                  : SmFrameKind::session;
    unsigned char header[kHeaderSize];
    build_header(frame_type, cmd_id, body_len, header);
    SmConnection *conn = ph->conn;
    SmSendResult sent = SmSendResult::not_logged_in;
    if (!refused)
        sent = conn != nullptr ? sm_send_frame(conn, header, kHeaderSize, body, body_len, kind, generation)
                               : SmSendResult::header_failed;
    if (sent == SmSendResult::not_logged_in) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d相机未连接\n", ph->address, ph->port, cmd_id);
        return 8;
    }
    if (sent == SmSendResult::ok && frame_type != kFrameReply && cmd_id != kCmdKeepalive)
        ph->counters.commands_sent.fetch_add(1, std::memory_order_relaxed);
    if (sent == SmSendResult::header_failed) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d包头发送失败\n", ph->address, ph->port, cmd_id);
        return 4;
    }
    if (sent == SmSendResult::body_failed) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d包体发送失败\n", ph->address, ph->port, cmd_id);
        return 4;
    }
    if (no_wait) {
        CLog::Logf(kInfo, "%s:%d proctrl_send,cmdid:%d,已发送成功\n", ph->address, ph->port, cmd_id);
        return 0;
    }
    return proctrl_get_response(ph, cmd_id == kCmdDisconnDev ? kLogoutWaitMs : kReplyWaitMs, cmd_id, reply, reply_len);
}

int proctrl_get_response(ProctrlHandle *ph, int timeout_ms, int cmd_id, void *reply, int *reply_len) {
    if (ph == nullptr) {
        CLog::Logf(kError, "GetCmdResponse,cmdid:%d,seq:%d handle为null\n", cmd_id, 1);
        return 1;
    }
    // The wait ends as soon as the reply is queued; without one it lasts exactly as long as the
    // polls of 30 ms would have.
    int polls = timeout_ms / kPollStepMs;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(polls * kPollStepMs);
    ReplyWaiter self;
    self.cmd_id = cmd_id;
    bool registered = false;
    bool spun = false;
    ReplyEntry *found = nullptr;
    int outcome = 5;
    std::unique_lock<std::mutex> lk(ph->reply_mutex);
    while (polls > 0) {
        ReplyEntry *prev = nullptr;
        for (ReplyEntry *e = ph->replies.head; e != nullptr; prev = e, e = e->next) {
            if (e->cmd_id != cmd_id || e->seq != 1) continue;
            ph->replies.unlink(prev, e);
            found = e;
            break;
        }
        if (found != nullptr) break;
        if (ph->stop || std::chrono::steady_clock::now() >= deadline) break;
        // A stop that has begun ends every wait but the logout's: the caller leaves at once, and
        // the channel is freed only after it has.
        if (ph->closing && cmd_id != kCmdDisconnDev) {
            outcome = 8;
            break;
        }
        if (!spun) {
            // On a near camera the reply is tens of microseconds away: watching for it costs less
            // than sleeping and being woken from another processor.
            spun = true;
            uint64_t seen = ph->replies_queued.load(std::memory_order_acquire);
            lk.unlock();
            proctrl_spin_until([&] { return ph->replies_queued.load(std::memory_order_acquire) != seen; });
            lk.lock();
            continue;
        }
        if (!registered) {
            self.next = ph->waiters;
            ph->waiters = &self;
            registered = true;
        }
        self.signalled = false;
        self.cv.wait_until(lk, deadline, [&] { return self.signalled; });
    }
    if (registered) {
        for (ReplyWaiter **w = &ph->waiters; *w != nullptr; w = &(*w)->next)
            if (*w == &self) {
                *w = self.next;
                break;
            }
        // A reply meant for this waiter that it did not take goes to the next one of its id.
        if (self.signalled && found == nullptr) proctrl_signal_waiter(ph, cmd_id);
    }
    lk.unlock();
    if (found != nullptr) {
        if (reply != nullptr && reply_len != nullptr && *reply_len != 0) {
            int n = *reply_len < found->length ? *reply_len : found->length;
            if (n > 0) memcpy(reply, found->body, static_cast<size_t>(n));
            *reply_len = n < 0 ? 0 : n;
        }
        CLog::Logf(kInfo, "%s:%d GetCmdResponse,cmdid:%d,seq:%d,得到回复：%s\n", ph->address, ph->port, cmd_id, 1,
                   reinterpret_cast<const char *>(found->body));
        int result = found->result != 0 ? 6 : 0;
        free(found);
        return result;
    }
    if (outcome == 8) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d相机未连接\n", ph->address, ph->port, cmd_id);
        return 8;
    }
    CLog::Logf(kWarn, "%s:%d GetCmdResponse,cmdid:%d,seq:%d,超时未得到回复\n", ph->address, ph->port, cmd_id, 1);
    if (!ph->stop) ph->counters.commands_timed_out.fetch_add(1, std::memory_order_relaxed);
    return 5;
}

void proctrl_signal_waiter(ProctrlHandle *ph, int cmd_id) {
    for (ReplyWaiter *w = ph->waiters; w != nullptr; w = w->next)
        if (w->cmd_id == cmd_id && !w->signalled) {
            w->signalled = true;
            w->cv.notify_one();
            return;
        }
}

void proctrl_signal_all_waiters(ProctrlHandle *ph) {
    for (ReplyWaiter *w = ph->waiters; w != nullptr; w = w->next) {
        w->signalled = true;
        w->cv.notify_one();
    }
}

void proctrl_queue_reply(ProctrlHandle *ph, int cmd_id, int result, uint32_t seq, const unsigned char *body,
                         int length) {
    size_t room = offsetof(ReplyEntry, body) + (length > 0 ? static_cast<size_t>(length) : 0) + 1;
    ReplyEntry *e = static_cast<ReplyEntry *>(malloc(room));
    if (e == nullptr) {
        CLog::Logf(kWarn, "%d 字节内存分配失败，回复队列内存耗尽", static_cast<int>(room));
        return;
    }
    e->cmd_id = cmd_id;
    e->result = result;
    e->seq = seq;
    e->length = length > 0 ? length : 0;
    if (length > 0 && body != nullptr) memcpy(e->body, body, static_cast<size_t>(length));
    e->body[e->length] = '\0';
    ReplyEntry *evicted = nullptr;
    {
        std::lock_guard<std::mutex> lk(ph->reply_mutex);
        // A full queue gives up its oldest unclaimed reply rather than every later one: otherwise
        // stale replies would make every later command of the channel time out.
        if (ph->replies.count >= kQueueCap) evicted = ph->replies.pop();
        ph->replies.push(e);
        ph->replies_queued.fetch_add(1, std::memory_order_release);
        // Only the waiter of this reply's id is woken (under the mutex: a waiter that leaves takes
        // itself off the list under it), not every waiter of the channel.
        if (seq == 1) proctrl_signal_waiter(ph, cmd_id);
    }
    if (evicted != nullptr) {
        CLog::Logf(kWarn, "%s:%d 回复数据队列满，丢弃", ph->address, ph->port);
        free(evicted);
    }
}

void proctrl_clear_replies(ProctrlHandle *ph) {
    std::lock_guard<std::mutex> lk(ph->reply_mutex);
    while (ReplyEntry *e = ph->replies.pop()) free(e);
}

}  // namespace zev
