// Managed connections: opening and closing sockets, the connection list, sends and drops.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sm/sm_internal.h"
#include "support/queue_node.h"

namespace zev {

SmGlobals &sm_globals() {
    // Never destroyed: a host that returns from main without Fini leaves the threads running while
    // the process's statics are torn down, and destroying a running thread's object ends the process.
    static SmGlobals *g = new SmGlobals;
    return *g;
}

void sm_set_tick_ms(int ms) { sm_globals().tick_ms = ms > 0 ? ms : 1000; }

uint64_t sm_tick_count() { return sm_globals().ticks.load(); }

int sm_socket_count() {
    SmGlobals &g = sm_globals();
    std::lock_guard<std::mutex> lk(g.poll_mutex);
    return g.socket_count;
}

bool sm_socket_room() {
    SmGlobals &g = sm_globals();
    std::lock_guard<std::mutex> lk(g.poll_mutex);
    return g.socket_count < kSmMaxSockets && g.poller != nullptr;
}

SmSocket *sm_register_socket(plat::socket_t fd, const char *address, uint16_t port, SmConnection *owner) {
    SmGlobals &g = sm_globals();
    SmSocket *s = static_cast<SmSocket *>(calloc(1, sizeof(SmSocket)));
    if (s == nullptr) {
        plat::close_socket(fd);
        return nullptr;
    }
    snprintf(s->address, sizeof s->address, "%s", address);
    s->port = port;
    s->owner = owner;
    s->fd = fd;
    s->generation = owner->generation;
    std::lock_guard<std::mutex> lk(g.poll_mutex);
    // The count is read again: another thread may have registered the last free place meanwhile.
    if (g.socket_count >= kSmMaxSockets || g.poller == nullptr) {
        plat::close_socket(fd);
        free(s);
        return nullptr;
    }
    s->id = ++g.next_socket_id;
    sm_table_link(g, s);
    if (!g.poller->add(fd, sm_socket_tag(s))) {
        sm_table_unlink(g, s);
        plat::close_socket(fd);
        free(s);
        return nullptr;
    }
    return s;
}

void sm_close_socket(SmSocket *s) {
    if (s == nullptr) return;
    SmGlobals &g = sm_globals();
    {
        std::lock_guard<std::mutex> lk(g.poll_mutex);
        sm_table_unlink(g, s);
        if (g.poller != nullptr && !s->broken && !s->paused) g.poller->remove(s->fd);
    }
    if (s->in_send) {
        // Its writer returns at once and frees it.
        plat::shutdown_socket(s->fd);
        s->detached = true;
        return;
    }
    plat::close_socket(s->fd);
    free(s);
}

static void free_blocks(SmConnection *conn) {
    DataBlock *b = conn->dq_head;
    while (b != nullptr) {
        DataBlock *n = b->next;
        queue_node_free(b);
        b = n;
    }
    conn->dq_head = conn->dq_tail = nullptr;
    conn->dq_count = 0;
}

// Ends a connection that is in the connection list or never was (a first connect that failed).
static void close_connection(SmConnection *conn) {
    SmGlobals &g = sm_globals();
    if (conn->next != nullptr) {
        std::lock_guard<std::mutex> lk(g.reconnect_mutex);
        conn->prev->next = conn->next;
        conn->next->prev = conn->prev;
        conn->next = conn->prev = nullptr;
    }
    {
        std::lock_guard<std::mutex> lk(conn->conn_mutex);
        if (conn->socket != nullptr) {
            sm_close_socket(conn->socket);
            conn->socket = nullptr;
        }
        // A handshake under way is given up; closing it ends the reconnect poller's watch.
        if (conn->pending_fd != plat::kInvalidSocket) {
            plat::close_socket(conn->pending_fd);
            conn->pending_fd = plat::kInvalidSocket;
        }
    }
    // A writer still on the socket just shut down leaves now; the connection outlives it.
    { std::lock_guard<std::mutex> lk(conn->send_mutex); }
    {
        std::lock_guard<std::mutex> lk(conn->dq_mutex);
        conn->stop = 1;
    }
    conn->dq_cv.notify_all();
    if (conn->worker.joinable()) conn->worker.join();
    {
        // The poll thread may still be handing a read of the closed socket on by itself.
        std::unique_lock<std::mutex> lk(conn->dq_mutex);
        conn->close_waiting = true;
        conn->dq_cv.wait(lk, [&] { return !conn->inline_busy; });
        free_blocks(conn);
    }
    delete conn;
}

SmConnection *sm_connect(const char *address, uint16_t port, SmDataCallback callback, void *context,
                         SmInlineCallback inline_callback) {
    SmConnection *conn = new (std::nothrow) SmConnection;
    if (conn == nullptr) return nullptr;
    snprintf(conn->address, sizeof conn->address, "%s", address);
    conn->port = port;
    conn->callback = callback;
    conn->inline_callback = inline_callback;
    conn->context = context;
    try {
        conn->worker = std::thread(sm_worker_thread, conn);
    } catch (...) {
        delete conn;
        return nullptr;
    }
    // The handshake is waited for holding no lock at all, and before the reconnect thread can see the
    // connection: a slow or unreachable camera holds up no other camera's walk, send or connect.
    plat::socket_t fd = sm_socket_room() ? plat::tcp_connect(plat::inet_addr(address), port, kConnectTimeoutMs)
                                         : plat::kInvalidSocket;
    bool ok = false;
    if (fd != plat::kInvalidSocket) {
        std::lock_guard<std::mutex> lk(conn->conn_mutex);
        ++conn->generation;
        conn->socket = sm_register_socket(fd, address, port, conn);
        ok = conn->socket != nullptr;
    }
    if (!ok) {
        close_connection(conn);
        return nullptr;
    }
    SmGlobals &g = sm_globals();
    std::lock_guard<std::mutex> lk(g.reconnect_mutex);
    conn->prev = g.list_head.prev;
    conn->next = &g.list_head;
    g.list_head.prev->next = conn;
    g.list_head.prev = conn;
    return conn;
}

void sm_close(SmConnection *conn) {
    if (conn != nullptr) close_connection(conn);
}

int64_t sm_send_allowance_ms(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    return kSendWaitMs + bytes / kSendFloorRate * 1000 + bytes % kSendFloorRate * 1000 / kSendFloorRate;
}

// Sends the header and then the body on the non-blocking socket until the deadline; returns the
// bytes sent. Both go out in one write where the socket takes them: sent apart, the header left as a
// segment of its own and woke the camera twice for every frame.
static int send_all(plat::socket_t fd, const unsigned char *header, int header_len, const unsigned char *body,
                    int body_len, int64_t deadline) {
    constexpr int kNothingSent = 0;
    if (header_len <= 0) return kNothingSent;
    if (body_len < 0) body_len = 0;
    const int total = header_len + body_len;
    int sent = 0;
    while (sent < total) {
        size_t n = 0;
        plat::IoStatus st;
        if (sent < header_len)
            st = plat::send_some_pair(fd, header + sent, static_cast<size_t>(header_len - sent), body,
                                      static_cast<size_t>(body_len), &n);
        else
            st = plat::send_some(fd, body + (sent - header_len), static_cast<size_t>(total - sent), &n);
        if (st == plat::IoStatus::ok) {
            sent += static_cast<int>(n);
        } else if (st == plat::IoStatus::would_block) {
            // The one deadline bounds every wait: a slow link may keep the socket full for seconds
            // at a time and still move the frame well within its allowance.
            int64_t left = deadline - plat::now_ms();
            if (left <= 0 || !plat::wait_writable(fd, static_cast<int>(left))) break;
        } else {
            break;
        }
    }
    return sent;
}

SmSendResult sm_send_frame(SmConnection *conn, const void *header, int header_len, const void *body, int body_len,
                           SmFrameKind kind, uint64_t *generation) {
    if (generation != nullptr) *generation = 0;
    if (conn == nullptr) return SmSendResult::header_failed;
    SmSendResult result = SmSendResult::ok;
    uint64_t sent_on;
    bool framed;
    {
        // One whole frame per hold; the connection mutex is let go while the frame is written, so
        // that the reconnect walk, drops and closes never wait for this connection's network.
        std::lock_guard<std::mutex> send_lock(conn->send_mutex);
        SmSocket *s;
        {
            std::lock_guard<std::mutex> lk(conn->conn_mutex);
            s = conn->socket;
            if (s == nullptr) return SmSendResult::header_failed;
            sent_on = s->generation;
            if (generation != nullptr) *generation = sent_on;
            if (kind != SmFrameKind::login && (!s->login_written || s->logged_out)) return SmSendResult::not_logged_in;
            s->in_send = true;
        }
        int64_t deadline = plat::now_ms() + sm_send_allowance_ms(static_cast<int64_t>(header_len) +
                                                                  (body_len > 0 ? body_len : 0));
        int n = send_all(s->fd, static_cast<const unsigned char *>(header), header_len,
                         static_cast<const unsigned char *>(body), body_len, deadline);
        if (n < header_len)
            result = SmSendResult::header_failed;
        else if (body_len <= 0 || n < header_len + body_len)
            result = SmSendResult::body_failed;
        // Nothing sent leaves the stream framed, and so does a header whose body is empty; anything
        // else short of the whole frame does not.
        framed = result == SmSendResult::ok || n == 0 || (body_len <= 0 && n == header_len);
        std::lock_guard<std::mutex> lk(conn->conn_mutex);
        s->in_send = false;
        if (s->detached) {
            // Dropped or closed while it was written: that drop has been made and reported already.
            plat::close_socket(s->fd);
            free(s);
            return result;
        }
        if (result == SmSendResult::ok) {
            if (kind == SmFrameKind::login) s->login_written = true;
            if (kind == SmFrameKind::logout) s->logged_out = true;
        }
    }
    if (!framed) sm_drop_generation(conn, sent_on);
    return result;
}

// Drops the connection; with a generation, only while its socket is still that one (a broken-socket
// marker of an earlier socket must not drop its successor).
static bool drop_impl(SmConnection *conn, const uint64_t *generation, DropReason reason) {
    std::lock_guard<std::mutex> lk(conn->conn_mutex);
    // Without a socket there is nothing to drop: the drop that closed it has been reported already.
    if (conn->socket == nullptr) return false;
    if (generation != nullptr && conn->socket->generation != *generation) return false;
    if (reason != DropReason::kReconnect) conn->drop_reason = reason;
    conn->retry_interval = 1;
    conn->retry_ticks = 0;
    sm_close_socket(conn->socket);
    conn->socket = nullptr;
    {
        std::lock_guard<std::mutex> dk(conn->dq_mutex);
        free_blocks(conn);
    }
    // Reported while the connection mutex is held: the reconnect thread opens the next socket and
    // reports it under the same mutex, so the drop of a socket always comes before the re-open that
    // replaces it. Reported the other way round, the late drop logged the new socket out for good.
    if (conn->callback != nullptr && conn->drop_reason == DropReason::kReconnect)
        conn->callback(nullptr, kSmDropped, conn->context);
    return true;
}

uint64_t sm_current_generation(const SmConnection *conn) { return conn->last_generation; }

void sm_drop(SmConnection *conn) {
    if (conn != nullptr) drop_impl(conn, nullptr, DropReason::kReconnect);
}

bool sm_drop_generation(SmConnection *conn, uint64_t generation, DropReason reason) {
    return conn != nullptr && drop_impl(conn, &generation, reason);
}

void sm_set_no_reconnect(SmConnection *conn, DropReason reason) {
    if (conn != nullptr) conn->drop_reason = reason;
}

bool sm_has_socket(SmConnection *conn) {
    if (conn == nullptr) return false;
    std::lock_guard<std::mutex> lk(conn->conn_mutex);
    return conn->socket != nullptr;
}

bool sm_in_session(SmConnection *conn) {
    if (conn == nullptr) return false;
    std::lock_guard<std::mutex> lk(conn->conn_mutex);
    return conn->socket != nullptr && conn->socket->login_written && !conn->socket->logged_out;
}

const char *sm_address(const SmConnection *conn) { return conn->address; }
uint16_t sm_port(const SmConnection *conn) { return conn->port; }

}  // namespace zev
