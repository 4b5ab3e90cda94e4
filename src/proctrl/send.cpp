// Sending frames and waiting for replies.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "proctrl/proctrl_internal.h"
#include "support/log.h"
#include "support/queue_node.h"

namespace zev {

int proctrl_send(int frame_type, void *reply, ProctrlHandle *ph, int cmd_id, const void *body, int body_len,
                 int *reply_len, int no_wait) {
    return proctrl_send_on(frame_type, reply, ph, cmd_id, body, body_len, reply_len, no_wait, nullptr);
}

namespace {

// Waits for the turn of cmd_id and registers self as its waiter before the command goes out, so
// that its reply finds it. false when the channel stops (or closes, for any id but the logout's).
bool take_turn(ProctrlHandle *ph, int cmd_id, ReplyWaiter *self) {
    std::unique_lock<std::mutex> lk(ph->reply_mutex);
    IdTurn &t = ph->turns[cmd_id];  // entries are never erased: the reference stays valid
    auto leaving = [&] { return ph->stop != 0 || (ph->closing != 0 && cmd_id != kCmdDisconnDev); };
    ph->turn_cv.wait(lk, [&] { return !t.busy || leaving(); });
    if (leaving()) return false;
    t.busy = true;
    t.waiter = self;
    self->cmd_id = cmd_id;
    self->next = ph->waiters;
    ph->waiters = self;
    return true;
}

// Under reply_mutex: ends self's turn; owed_stamp, when not 0, is a reply still owed to it.
void give_back_turn(ProctrlHandle *ph, ReplyWaiter *self, uint64_t owed_stamp) {
    for (ReplyWaiter **w = &ph->waiters; *w != nullptr; w = &(*w)->next)
        if (*w == self) {
            *w = self->next;
            break;
        }
    IdTurn &t = ph->turns[self->cmd_id];
    t.waiter = nullptr;
    t.busy = false;
    if (owed_stamp != 0) {
        if (t.owed.size() >= kOwedMax) t.owed.pop_front();
        t.owed.push_back(owed_stamp);
    }
    ph->turn_cv.notify_all();
}

using Clock = std::chrono::steady_clock;

// A reply that takes longer than this counts as this long: one slow answer then keeps the waiters
// from spinning for a few calls only.
constexpr int64_t kReplyDueCapNs = 4LL * plat::kSpinMicros * 1000;

// Notes how long a reply took, in the channel's recent answer time.
void note_reply_time(ProctrlHandle *ph, Clock::duration took) {
    int64_t sample = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    if (sample < 1) sample = 1;  // 0 means "not known yet"
    if (sample > kReplyDueCapNs) sample = kReplyDueCapNs;
    int64_t due = ph->reply_due_ns.load(std::memory_order_relaxed);
    // Concurrent waiters of other ids may overwrite each other's update: the figure is a hint.
    ph->reply_due_ns.store(due == 0 ? sample : due + (sample - due) / 4, std::memory_order_relaxed);
}

// Until when a waiter whose command went out at sent watches for its reply before it sleeps: for
// the spin limit, only when this camera has lately answered within it. A farther reply is slept
// for at once: watching for it would cost more than the wake-up and still end in one.
Clock::time_point spin_end(const ProctrlHandle *ph, Clock::time_point sent) {
    int64_t due = ph->reply_due_ns.load(std::memory_order_relaxed);
    if (due == 0 || due > plat::kSpinMicros * 1000LL) return sent;
    return sent + std::chrono::microseconds(plat::kSpinMicros);
}

int await_reply(ProctrlHandle *ph, int timeout_ms, ReplyWaiter *self, uint64_t stamp, uint64_t generation,
                void *reply, int *reply_len) {
    int cmd_id = self->cmd_id;
    const Clock::time_point sent = Clock::now();
    const Clock::time_point watch_until = spin_end(ph, sent);
    // The wait ends as soon as the reply is handed over; without one it lasts exactly as long as
    // the polls of 30 ms would have.
    int polls = timeout_ms / kPollStepMs;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(polls * kPollStepMs);
    bool spun = false;
    int outcome = ZEV_ERR_TIMEOUT;
    std::unique_lock<std::mutex> lk(ph->reply_mutex);
    while (polls > 0) {
        if (self->reply != nullptr || self->undecidable) break;
        if (ph->stop || std::chrono::steady_clock::now() >= deadline) break;
        // A stop that has begun ends every wait but the logout's: the caller leaves at once, and
        // the channel is freed only after it has.
        if (ph->closing && cmd_id != kCmdDisconnDev) {
            outcome = ZEV_ERR_NOT_CONNECTED;
            break;
        }
        if (!spun && watch_until > sent) {
            // On a near camera the reply is microseconds away: watching for it costs less than
            // sleeping and being woken from another processor.
            spun = true;
            uint64_t seen = ph->replies_queued.load(std::memory_order_acquire);
            lk.unlock();
            plat::spin_until([&] { return ph->replies_queued.load(std::memory_order_acquire) != seen; }, watch_until);
            lk.lock();
            continue;
        }
        self->signalled = false;
        self->cv.wait_until(lk, deadline, [&] { return self->signalled; });
    }
    ReplyEntry *found = self->reply;
    bool undecidable = self->undecidable;
    // A call that saw no reply of its own still has one coming, unless its socket is gone (a
    // re-opened one answers nothing sent before) or the channel stops.
    bool owed = found == nullptr && !undecidable && !self->lost && outcome == ZEV_ERR_TIMEOUT && !ph->stop && !ph->closing &&
                ph->conn.load() != nullptr && sm_current_generation(ph->conn.load()) == generation;
    give_back_turn(ph, self, owed ? stamp : 0);
    lk.unlock();
    if (found != nullptr) note_reply_time(ph, self->handed - sent);
    if (found != nullptr) {
        if (reply != nullptr && reply_len != nullptr && *reply_len != 0) {
            int n = *reply_len < found->length ? *reply_len : found->length;
            if (n > 0) memcpy(reply, found->body, static_cast<size_t>(n));
            *reply_len = n < 0 ? 0 : n;
        }
        CLog::Logf(kInfo, "%s:%d GetCmdResponse,cmdid:%d,seq:%d,得到回复：%s\n", ph->address, ph->port, cmd_id, 1,
                   reinterpret_cast<const char *>(found->body));
        int result = found->result != 0 ? ZEV_ERR_CAMERA : ZEV_OK;
        queue_node_free(found);
        return result;
    }
    if (outcome == ZEV_ERR_NOT_CONNECTED) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d相机未连接\n", ph->address, ph->port, cmd_id);
        return ZEV_ERR_NOT_CONNECTED;
    }
    if (undecidable)
        CLog::Logf(kWarn, "%s:%d GetCmdResponse,cmdid:%d,seq:%d,无法区分迟到的回复与本次的回复，按超时处理\n",
                   ph->address, ph->port, cmd_id, 1);
    else
        CLog::Logf(kWarn, "%s:%d GetCmdResponse,cmdid:%d,seq:%d,超时未得到回复\n", ph->address, ph->port, cmd_id, 1);
    if (!ph->stop) ph->counters.commands_timed_out.fetch_add(1, std::memory_order_relaxed);
    return ZEV_ERR_TIMEOUT;
}

}  // namespace

int proctrl_send_on(int frame_type, void *reply, ProctrlHandle *ph, int cmd_id, const void *body, int body_len,
                    int *reply_len, int no_wait, uint64_t *generation) {
    if (generation != nullptr) *generation = 0;
    if (ph == nullptr) {
        CLog::Logf(kError, "proctrl_send,cmdType:%d,seq:%d handle为null\n", cmd_id, frame_type);
        return ZEV_ERR_HANDLE;
    }
    // A channel being stopped sends nothing but its logout, and the socket itself refuses every frame
    // but the login until the login has been written on it (and every frame after the logout).
    auto refused = [&] {
        return (ph->login_state != kLoggedIn && cmd_id != kCmdConnDev) || (ph->closing && cmd_id != kCmdDisconnDev);
    };
    // Calls of one command id take turns: the camera's replies carry nothing but the id, so two
    // calls of an id waiting at once could not tell their replies apart.
    ReplyWaiter self;
    bool turn = false;
    if (!no_wait && !refused()) turn = take_turn(ph, cmd_id, &self);
    bool refuse = refused() || (!no_wait && !turn);
    SmFrameKind kind = cmd_id == kCmdConnDev      ? SmFrameKind::login
                       : cmd_id == kCmdDisconnDev ? SmFrameKind::logout
                                                  : SmFrameKind::session;
    unsigned char header[kHeaderSize];
    proctrl_build_header(frame_type, cmd_id, body_len, header);
    SmConnection *conn = ph->conn;
    SmSendResult sent = SmSendResult::not_logged_in;
    uint64_t gen = 0;
    if (!refuse)
        sent = conn != nullptr ? sm_send_frame(conn, header, kHeaderSize, body, body_len, kind, &gen)
                               : SmSendResult::header_failed;
    if (generation != nullptr) *generation = gen;
    uint64_t stamp = ph->send_stamps.fetch_add(1) + 1;
    if (turn && sent != SmSendResult::ok) {
        std::lock_guard<std::mutex> lk(ph->reply_mutex);
        give_back_turn(ph, &self, 0);
    }
    if (sent == SmSendResult::not_logged_in) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d相机未连接\n", ph->address, ph->port, cmd_id);
        return ZEV_ERR_NOT_CONNECTED;
    }
    if (sent == SmSendResult::ok && frame_type != kFrameReply && cmd_id != kCmdKeepalive)
        ph->counters.commands_sent.fetch_add(1, std::memory_order_relaxed);
    if (sent == SmSendResult::header_failed) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d包头发送失败\n", ph->address, ph->port, cmd_id);
        return ZEV_ERR_SEND;
    }
    if (sent == SmSendResult::body_failed) {
        CLog::Logf(kError, "%s:%d proctrl_send,cmdid:%d包体发送失败\n", ph->address, ph->port, cmd_id);
        return ZEV_ERR_SEND;
    }
    if (no_wait) {
        CLog::Logf(kInfo, "%s:%d proctrl_send,cmdid:%d,已发送成功\n", ph->address, ph->port, cmd_id);
        return ZEV_OK;
    }
    return await_reply(ph, cmd_id == kCmdDisconnDev ? kLogoutWaitMs : kReplyWaitMs, &self, stamp, gen, reply,
                       reply_len);
}

void proctrl_signal_all_waiters(ProctrlHandle *ph) {
    for (ReplyWaiter *w = ph->waiters; w != nullptr; w = w->next) {
        w->signalled = true;
        w->cv.notify_one();
    }
    ph->turn_cv.notify_all();
}

void proctrl_queue_reply(ProctrlHandle *ph, int cmd_id, int result, uint32_t seq, const unsigned char *body,
                         int length) {
    if (seq != 1) {
        // Only a reply whose last frame is numbered 1 answers a command.
        CLog::Logf(kWarn, "%s:%d 回复序号不为1，丢弃,cmdid:%d,序号:%u", ph->address, ph->port, cmd_id, seq);
        return;
    }
    size_t data = length > 0 ? static_cast<size_t>(length) : 0;
    ReplyEntry *e = queue_node_new<ReplyEntry>(offsetof(ReplyEntry, body) + data + 1, offsetof(ReplyEntry, body), body,
                                               data, "回复队列内存耗尽");
    if (e == nullptr) return;
    e->next = nullptr;
    e->cmd_id = cmd_id;
    e->result = result;
    e->seq = seq;
    e->length = static_cast<int>(data);
    e->body[data] = '\0';
    enum { kTaken, kLate, kUnsolicited, kUndecided } fate = kUnsolicited;
    {
        std::lock_guard<std::mutex> lk(ph->reply_mutex);
        auto it = ph->turns.find(cmd_id);
        IdTurn *t = it != ph->turns.end() ? &it->second : nullptr;
        ReplyWaiter *w = t != nullptr ? t->waiter : nullptr;
        bool waiting = w != nullptr && w->reply == nullptr && !w->undecidable;
        if (t != nullptr && !t->owed.empty()) {
            // The camera still owes a reply to a call that timed out: this may be that one. A call
            // waiting now cannot tell, and fails once its own reply is in too.
            t->owed.pop_front();
            fate = kLate;
            if (waiting) w->tainted = true;
        } else if (waiting && w->tainted) {
            w->undecidable = true;
            fate = kUndecided;
        } else if (waiting) {
            w->reply = e;
            w->handed = std::chrono::steady_clock::now();
            fate = kTaken;
        }
        if (fate == kTaken || fate == kUndecided) {
            w->signalled = true;
            w->cv.notify_one();
        }
        ph->replies_queued.fetch_add(1, std::memory_order_release);
    }
    if (fate == kTaken) return;
    if (fate == kLate)
        CLog::Logf(kWarn, "%s:%d 迟到的回复，丢弃,cmdid:%d", ph->address, ph->port, cmd_id);
    else if (fate == kUnsolicited)
        CLog::Logf(kWarn, "%s:%d 无人等待的回复，丢弃,cmdid:%d", ph->address, ph->port, cmd_id);
    queue_node_free(e);
}

void proctrl_reply_too_large(ProctrlHandle *ph, int cmd_id) {
    std::lock_guard<std::mutex> lk(ph->reply_mutex);
    auto it = ph->turns.find(cmd_id);
    if (it == ph->turns.end()) return;
    IdTurn &t = it->second;
    if (!t.owed.empty())
        t.owed.pop_front();
    else if (t.waiter != nullptr)
        t.waiter->lost = true;
}

void proctrl_clear_replies(ProctrlHandle *ph) {
    std::lock_guard<std::mutex> lk(ph->reply_mutex);
    for (auto &id : ph->turns) id.second.owed.clear();
}

}  // namespace zev
