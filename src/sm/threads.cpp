// The poll thread, the per-connection worker threads and the reconnect thread.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sm/sm_internal.h"
#include "support/log.h"
#include "support/queue_node.h"

namespace zev {

namespace {

constexpr int kReceiveBuffer = 65536;

// A connection whose queue is full is not read until its worker has taken it down to half: the
// camera then waits on TCP's flow control, where dropping the read would lose bytes in the middle of
// a frame and with them every frame up to the next message. Runs on the poll thread, which holds the
// poll-table mutex.
bool pause_if_full(plat::Poller *poller, SmSocket *s, uint64_t tag) {
    SmConnection *c = s->owner;
    {
        std::lock_guard<std::mutex> lk(c->dq_mutex);
        if (c->dq_count < kDataQueueCap) return false;
        c->dq_paused = true;
        c->dq_paused_tag = tag;
    }
    poller->remove(s->fd);
    s->paused = true;
    return true;
}

// Watches a paused socket again, unless it has been closed since.
void resume_socket(uint64_t tag) {
    SmGlobals &g = sm_globals();
    std::lock_guard<std::mutex> lk(g.poll_mutex);
    SmSocket *s = sm_table_find(g, tag);
    if (s == nullptr || !s->paused || s->broken || g.poller == nullptr) return;
    if (g.poller->add(s->fd, tag)) s->paused = false;
}

// Takes the connection's hand-on token for the poll thread when the connection allows a read to be
// handed on right here and its worker has nothing to do: a heartbeat reply then costs no thread
// wake-up. Called under the poll-table mutex; the token keeps the connection alive once it is let go.
bool take_inline_token(SmSocket *s) {
    SmConnection *c = s->owner;
    if (c->inline_callback == nullptr) return false;
    std::lock_guard<std::mutex> lk(c->dq_mutex);
    if (c->handing_on || c->stop || c->dq_head != nullptr || c->last_generation != s->generation) return false;
    c->handing_on = true;
    c->inline_busy = true;
    return true;
}

// Hands the read on outside the poll-table mutex, so that a slow log file holds up this connection
// alone; false leaves it to the worker, which is given it in order like any other read.
void hand_on_inline(SmConnection *c, const unsigned char *bytes, int length, uint64_t generation) {
    bool done = c->inline_callback(bytes, length, c->context);
    if (done) CLog::Logf(kDebug, "%s:%d 收到 %d 字节数据", c->address, c->port, length);
    {
        std::lock_guard<std::mutex> lk(c->dq_mutex);
        c->handing_on = false;
    }
    if (!done) sm_queue_block(c, bytes, length, generation);
    std::lock_guard<std::mutex> lk(c->dq_mutex);
    c->inline_busy = false;
    // Under the mutex: sm_close frees the connection as soon as it may take it again. Only a closer
    // is woken, not the idle worker, which shares the condition variable.
    if (c->close_waiting) c->dq_cv.notify_all();
}

void poll_thread(plat::Poller *poller) {
    SmGlobals &g = sm_globals();
    unsigned char *buf = static_cast<unsigned char *>(malloc(kReceiveBuffer));
    if (buf == nullptr) return;
    uint64_t tags[256];
    while (!g.poll_stop) {
        // Sleeps until a socket is readable or the thread is told to stop: no periodic wake-up.
        int n = poller->wait(tags, 256, -1);
        if (n <= 0) continue;
        for (int i = 0; i < n; ++i) {
            SmConnection *inline_conn = nullptr;
            uint64_t inline_generation = 0;
            size_t got = 0;
            {
                std::lock_guard<std::mutex> lk(g.poll_mutex);
                SmSocket *s = sm_table_find(g, tags[i]);
                if (s == nullptr || s->broken || s->paused) continue;  // closed since the wait returned
                if (pause_if_full(poller, s, tags[i])) continue;
                plat::IoStatus st = plat::recv_some(s->fd, buf, kReceiveBuffer, &got);
                if (st == plat::IoStatus::would_block) continue;
                if (st == plat::IoStatus::ok) {
                    if (take_inline_token(s)) {
                        inline_conn = s->owner;
                        inline_generation = s->generation;
                    } else {
                        sm_queue_block(s->owner, buf, static_cast<int>(got), s->generation);
                    }
                } else {
                    s->broken = true;  // no longer polled; the worker turns the marker into a drop
                    poller->remove(s->fd);
                    sm_queue_block(s->owner, nullptr, 0, s->generation);
                }
            }
            if (inline_conn != nullptr) hand_on_inline(inline_conn, buf, static_cast<int>(got), inline_generation);
        }
    }
    free(buf);
}

void reconnect_thread() {
    SmGlobals &g = sm_globals();
    auto next = std::chrono::steady_clock::now();
    while (!g.reconnect_stop) {
        next += std::chrono::milliseconds(g.tick_ms.load());
        {
            std::unique_lock<std::mutex> lk(g.reconnect_wait_mutex);
            g.reconnect_cv.wait_until(lk, next, [&] { return g.reconnect_stop != 0; });
        }
        if (g.reconnect_stop) break;
        // A walk that took longer than a period starts the next period from now, as a sleep would.
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        g.ticks.fetch_add(1);
        std::lock_guard<std::mutex> lk(g.reconnect_mutex);
        for (SmConnection *c = g.list_head.next; c != &g.list_head; c = c->next) {
            if (c->drop_reason == DropReason::kNoReconnect) continue;
            {
                std::unique_lock<std::mutex> ck(c->conn_mutex);
                if (c->socket == nullptr) {
                    ++c->retry_ticks;
                    if (c->retry_ticks % c->retry_interval != 0) continue;
                    ++c->generation;
                    c->socket = sm_open_socket(c->address, c->port, c);
                    if (c->socket == nullptr) {
                        c->retry_ticks = 0;
                        if (c->retry_interval < 30) c->retry_interval *= 2;
                        int interval = c->retry_interval;
                        ck.unlock();
                        CLog::Logf(kInfo, "%s:%d 重连失败，%d 秒后尝试重连", c->address, c->port, interval);
                        continue;
                    }
                    if (c->callback != nullptr) c->callback(nullptr, kSmReopened, c->context);
                    CLog::Logf(kInfo, "%s:%d 重连成功", c->address, c->port);
                }
            }
            if (c->callback != nullptr) c->callback(nullptr, kSmTick, c->context);
        }
    }
}

}  // namespace

void sm_queue_block(SmConnection *owner, const unsigned char *bytes, int length, uint64_t generation) {
    {
        std::lock_guard<std::mutex> lk(owner->dq_mutex);
        if (owner->dq_count >= kDataQueueCap) {
            CLog::Logf(kWarn, "%s:%d 数据队列满，丢弃", owner->address, owner->port);
            return;
        }
    }
    size_t data = length > 0 ? static_cast<size_t>(length) : 0;
    DataBlock *b = queue_node_new<DataBlock>(offsetof(DataBlock, bytes) + (data > 0 ? data : 1),
                                             offsetof(DataBlock, bytes), bytes, data, "内存耗尽");
    if (b == nullptr) return;
    b->next = nullptr;
    b->generation = generation;
    b->length = length;
    bool was_empty;
    {
        std::lock_guard<std::mutex> lk(owner->dq_mutex);
        was_empty = owner->dq_head == nullptr;
        if (owner->dq_tail != nullptr)
            owner->dq_tail->next = b;
        else
            owner->dq_head = b;
        owner->dq_tail = b;
        ++owner->dq_count;
        owner->dq_pushed.fetch_add(1, std::memory_order_release);
    }
    // The worker sleeps only on an empty queue, and takes every block before it sleeps again: only
    // the first block after empty needs to wake it.
    if (was_empty) owner->dq_cv.notify_one();
}

void sm_worker_thread(SmConnection *conn) {
    uint64_t resume_tag = 0;
    for (;;) {
        DataBlock *b;
        {
            std::unique_lock<std::mutex> lk(conn->dq_mutex);
            // Only the poll thread queues blocks, never while it hands a read on itself, and it does
            // that only while the queue is empty and this thread is not handing one on.
            conn->handing_on = false;
            if (conn->dq_head == nullptr && conn->stop == 0) {
                // In a burst the next read is microseconds away: watch for it before sleeping.
                uint64_t seen = conn->dq_pushed.load(std::memory_order_acquire);
                lk.unlock();
                plat::spin_until(
                    [&] { return conn->dq_pushed.load(std::memory_order_acquire) != seen || conn->stop != 0; });
                lk.lock();
            }
            conn->dq_cv.wait(lk, [&] { return conn->stop != 0 || conn->dq_head != nullptr; });
            if (conn->stop) break;
            conn->handing_on = true;
            b = conn->dq_head;
            conn->dq_head = b->next;
            if (conn->dq_head == nullptr) conn->dq_tail = nullptr;
            --conn->dq_count;
            if (conn->dq_paused && conn->dq_count <= kDataQueueResume) {
                conn->dq_paused = false;
                resume_tag = conn->dq_paused_tag;
            }
        }
        if (resume_tag != 0) {
            resume_socket(resume_tag);
            resume_tag = 0;
        }
        if (b->length <= 0) {
            sm_drop_generation(conn, b->generation);
            CLog::Logf(kInfo, "%s:%d 连接已断开", conn->address, conn->port);
        } else if (conn->callback != nullptr) {
            // The first bytes of a new socket are framed from a clean state, on this thread.
            if (b->generation != conn->last_generation) {
                conn->callback(nullptr, kSmStreamStart, conn->context);
                conn->last_generation = b->generation;
            }
            conn->callback(b->bytes, b->length, conn->context);
            CLog::Logf(kDebug, "%s:%d 收到 %d 字节数据", conn->address, conn->port, b->length);
        }
        queue_node_free(b);
    }
    // Blocks still queued are freed by sm_close once this thread has ended.
}

bool sm_init() {
    SmGlobals &g = sm_globals();
    if (g.poll_running) return true;
    plat::Poller *p = new (std::nothrow) plat::Poller;
    if (p == nullptr || !p->ok()) {
        delete p;
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(g.poll_mutex);
        g.poller = p;
        // Sockets of handles the host kept over a Fini are watched again by the new poller: otherwise
        // nothing they receive would be read until their heartbeat gave up on them. A paused one too:
        // its resume may have found no poller, and a queue still full pauses it again at its next read.
        for (SmSocket *head : g.buckets)
            for (SmSocket *s = head; s != nullptr; s = s->next)
                if (!s->broken) s->paused = !p->add(s->fd, sm_socket_tag(s));
    }
    g.poll_stop = 0;
    try {
        g.poll_thread = std::thread(poll_thread, p);
    } catch (...) {
        std::lock_guard<std::mutex> lk(g.poll_mutex);
        g.poller = nullptr;
        delete p;
        return false;
    }
    g.poll_running = true;
    return true;
}

void sm_fini() {
    SmGlobals &g = sm_globals();
    if (!g.poll_running) return;
    g.poll_stop = 1;
    plat::Poller *p;
    {
        std::lock_guard<std::mutex> lk(g.poll_mutex);
        p = g.poller;
    }
    p->wake();
    g.poll_thread.join();
    {
        std::lock_guard<std::mutex> lk(g.poll_mutex);
        g.poller = nullptr;
    }
    delete p;
    g.poll_running = false;
}

void reconnect_start() {
    SmGlobals &g = sm_globals();
    if (g.reconnect_running) return;
    g.reconnect_stop = 0;
    try {
        g.reconnect_thread = std::thread(reconnect_thread);
    } catch (...) {
        return;
    }
    g.reconnect_running = true;
}

void reconnect_stop() {
    SmGlobals &g = sm_globals();
    if (!g.reconnect_running) return;
    {
        std::lock_guard<std::mutex> lk(g.reconnect_wait_mutex);
        g.reconnect_stop = 1;
    }
    g.reconnect_cv.notify_all();
    g.reconnect_thread.join();
    g.reconnect_running = false;
}

}  // namespace zev
