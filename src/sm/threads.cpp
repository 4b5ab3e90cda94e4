// The poll thread, the per-connection worker threads and the reconnect thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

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

// What a walk logs once it has let go of the reconnect mutex.
struct WalkLine {
    char address[32];
    uint16_t port;
    int interval;  // the next wait after a failure; 0 for a success
};

// Gives the connection's worker a tick to make.
void give_tick(SmConnection *c) {
    {
        std::lock_guard<std::mutex> lk(c->dq_mutex);
        c->tick_due = true;
    }
    c->dq_cv.notify_one();
}

// A handshake ended: the socket joins the poll table, or the attempt failed. Under the reconnect
// mutex and the connection mutex. True when the connection has a socket now.
bool finish_attempt(SmConnection *c, plat::socket_t fd, bool connected, std::vector<WalkLine> &lines) {
    WalkLine line{};
    snprintf(line.address, sizeof line.address, "%s", c->address);
    line.port = c->port;
    if (connected) {
        ++c->generation;
        c->socket = sm_register_socket(fd, c->address, c->port, c);
    } else if (fd != plat::kInvalidSocket) {
        plat::close_socket(fd);
    }
    if (c->socket == nullptr) {
        if (c->retry_interval < 30) c->retry_interval *= 2;
        line.interval = c->retry_interval;
        lines.push_back(line);
        return false;
    }
    if (c->callback != nullptr) c->callback(nullptr, kSmReopened, c->context);
    lines.push_back(line);
    return true;
}

// One pass over the connection list: in a new period (period) every connected connection is given
// its tick and every due one starts its attempt; at any pass the handshakes that ended (their tags
// in ready, sorted) or ran out of time are finished. Nothing here waits on the network: an attempt
// only starts its handshake, which the thread's poller watches. Returns the earliest deadline of the
// handshakes still under way (0 when there is none).
int64_t walk(SmGlobals &g, plat::Poller *poller, bool period, const std::vector<uint64_t> &ready,
             std::vector<WalkLine> &lines) {
    int64_t now = plat::now_ms();
    int64_t earliest = 0;
    std::lock_guard<std::mutex> lk(g.reconnect_mutex);
    for (SmConnection *c = g.list_head.next; c != &g.list_head; c = c->next) {
        bool tick = false;
        {
            std::lock_guard<std::mutex> ck(c->conn_mutex);
            if (c->drop_reason == DropReason::kNoReconnect) {
                if (c->pending_fd != plat::kInvalidSocket) {
                    plat::close_socket(c->pending_fd);
                    c->pending_fd = plat::kInvalidSocket;
                }
                continue;
            }
            if (c->socket != nullptr) {
                tick = period;
            } else if (c->pending_fd != plat::kInvalidSocket) {
                if (period) ++c->retry_ticks;
                bool done = std::binary_search(ready.begin(), ready.end(), c->pending_tag);
                if (done || now >= c->pending_deadline) {
                    plat::socket_t fd = c->pending_fd;
                    c->pending_fd = plat::kInvalidSocket;
                    tick = finish_attempt(c, fd, done && plat::tcp_connect_finish(fd), lines);
                } else if (earliest == 0 || c->pending_deadline < earliest) {
                    earliest = c->pending_deadline;
                }
            } else if (period) {
                // The back-off counts periods from the start of the last attempt (or the drop).
                ++c->retry_ticks;
                if (c->retry_ticks < c->retry_interval) continue;
                c->retry_ticks = 0;
                bool connected = false;
                plat::socket_t fd = sm_socket_room()
                                        ? plat::tcp_connect_start(plat::inet_addr(c->address), c->port, &connected)
                                        : plat::kInvalidSocket;
                if (fd != plat::kInvalidSocket && !connected) {
                    c->pending_tag = ++g.next_connect_tag;
                    if (poller->add_writable(fd, c->pending_tag)) {
                        c->pending_fd = fd;
                        c->pending_deadline = now + kConnectTimeoutMs;
                        if (earliest == 0 || c->pending_deadline < earliest) earliest = c->pending_deadline;
                        continue;
                    }
                }
                tick = finish_attempt(c, fd, connected, lines);
            }
        }
        if (tick) give_tick(c);
    }
    return earliest;
}

void reconnect_thread(plat::Poller *poller) {
    SmGlobals &g = sm_globals();
    std::vector<WalkLine> lines;
    std::vector<uint64_t> ready;
    uint64_t tags[256];
    int64_t next = plat::now_ms();
    int64_t earliest = 0;  // of the handshakes under way
    bool new_period = true;
    while (!g.sm_reconnect_stop) {
        if (new_period) next += g.tick_ms.load();
        // Sleeps until the next period, a handshake ending or running out of time, or the stop.
        int64_t until = earliest != 0 && earliest < next ? earliest : next;
        int64_t left = until - plat::now_ms();
        int n = left > 0 ? poller->wait(tags, 256, static_cast<int>(left)) : 0;
        if (g.sm_reconnect_stop) break;
        int64_t now = plat::now_ms();
        new_period = now >= next;
        if (!new_period && n == 0 && (earliest == 0 || now < earliest)) continue;  // woken for nothing
        // A walk that took longer than a period starts the next period from now, as a sleep would.
        if (new_period && next < now) next = now;
        if (new_period) g.ticks.fetch_add(1);
        ready.assign(tags, tags + n);
        std::sort(ready.begin(), ready.end());
        lines.clear();
        earliest = walk(g, poller, new_period, ready, lines);
        for (const WalkLine &l : lines) {
            if (l.interval != 0)
                CLog::Logf(kInfo, "%s:%d 重连失败，%d 秒后尝试重连", l.address, l.port, l.interval);
            else
                CLog::Logf(kInfo, "%s:%d 重连成功", l.address, l.port);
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
    bool handed = false;  // this thread holds the hand-on token
    plat::BurstGauge burst;
    for (;;) {
        DataBlock *b;
        {
            std::unique_lock<std::mutex> lk(conn->dq_mutex);
            // Only the poll thread queues blocks, never while it hands a read on itself, and it does
            // that only while the queue is empty and this thread is not handing one on. The token is
            // let go only by the one that took it: a tick does not take it, and the poll thread may
            // hold it meanwhile.
            if (handed) conn->handing_on = false;
            handed = false;
            if (conn->dq_head == nullptr && conn->stop == 0 && !conn->tick_due) {
                // In a burst the next read is microseconds away: watched for before sleeping.
                uint64_t seen = conn->dq_pushed.load(std::memory_order_acquire);
                burst.wait(
                    lk, conn->dq_cv,
                    [&] { return conn->dq_pushed.load(std::memory_order_acquire) != seen || conn->stop != 0; },
                    [&] { return conn->stop != 0 || conn->dq_head != nullptr || conn->tick_due; },
                    [&] { return conn->dq_head != nullptr; });
            }
            if (conn->stop) break;
            if (conn->tick_due) {
                conn->tick_due = false;
                burst.calm();
                lk.unlock();
                if (conn->callback != nullptr) conn->callback(nullptr, kSmTick, conn->context);
                continue;
            }
            conn->handing_on = true;
            handed = true;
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

void sm_reconnect_start() {
    SmGlobals &g = sm_globals();
    if (g.reconnect_running) return;
    plat::Poller *p = new (std::nothrow) plat::Poller;
    if (p == nullptr || !p->ok()) {
        delete p;
        return;
    }
    g.sm_reconnect_stop = 0;
    g.connect_poller = p;
    try {
        g.reconnect_thread = std::thread(reconnect_thread, p);
    } catch (...) {
        g.connect_poller = nullptr;
        delete p;
        return;
    }
    g.reconnect_running = true;
}

void sm_reconnect_stop() {
    SmGlobals &g = sm_globals();
    if (!g.reconnect_running) return;
    g.sm_reconnect_stop = 1;
    g.connect_poller->wake();
    g.reconnect_thread.join();
    {
        // Handshakes under way are given up: a later start attempts those connections afresh in its
        // first period.
        std::lock_guard<std::mutex> lk(g.reconnect_mutex);
        for (SmConnection *c = g.list_head.next; c != &g.list_head; c = c->next) {
            std::lock_guard<std::mutex> ck(c->conn_mutex);
            if (c->pending_fd == plat::kInvalidSocket) continue;
            plat::close_socket(c->pending_fd);
            c->pending_fd = plat::kInvalidSocket;
            c->retry_ticks = c->retry_interval;
        }
    }
    delete g.connect_poller;
    g.connect_poller = nullptr;
    g.reconnect_running = false;
}

}  // namespace zev
