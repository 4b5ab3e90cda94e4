// The emulated camera's network side: the listener, the one client connection, reads and writes.
#include "camsim/camera_impl.h"

#include <cjson/cJSON.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "support/json.h"
#include "support/md5.h"

namespace camsim {

using namespace detail;

namespace detail {

// Uses the steady clock, which does not jump when the system time is changed, so due times of
// delayed replies stay comparable.
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sends all n bytes or returns false. When the socket has no room it waits up to kWriteStallMs,
// and any progress starts a fresh wait, so a slow peer that keeps reading is not cut off. After
// false an unknown part of the data may already be sent.
bool send_fully(plat::socket_t s, const char *p, size_t n) {
    while (n > 0) {
        size_t w = 0;
        plat::IoStatus st = plat::send_some(s, p, n, &w);
        if (st == plat::IoStatus::ok) {
            p += w;
            n -= w;
            continue;
        }
        if (st != plat::IoStatus::would_block || !plat::wait_writable(s, kWriteStallMs)) return false;
    }
    return true;
}

}  // namespace detail

void Camera::Impl::wake() { waker.signal(); }

bool Camera::Impl::open_listener(std::string *err) {
    auto fail = [&](const char *what, const std::string &why) {
        if (err) *err = std::string(what) + " " + cfg.address + ":" + std::to_string(cfg.port) + ": " + why;
        return false;
    };
    uint32_t addr = 0;
    if (!plat::parse_ipv4(cfg.address.c_str(), &addr)) return fail("bad address", "not an IPv4 address");
    listen_fd = plat::tcp_listen(addr, cfg.port, 64, receive_buffer.load());
    if (listen_fd == plat::kInvalidSocket) return fail("bind", plat::last_error_text());
    // Port 0 is replaced by the port actually bound, so closing and reopening the listener later
    // comes back on the same port.
    if (cfg.port == 0) cfg.port = plat::local_port(listen_fd);
    return true;
}

// Does nothing when the listener is already in the wanted state. If reopening fails, listen_fd
// stays invalid and the loop leaves it out of its wait.
void Camera::Impl::apply_listening(bool on) {
    if (on && listen_fd == plat::kInvalidSocket) {
        open_listener(nullptr);
    } else if (!on && listen_fd != plat::kInvalidSocket) {
        plat::close_socket(listen_fd);
        listen_fd = plat::kInvalidSocket;
    }
}

void Camera::Impl::mark_gone(int conn) {
    {
        std::lock_guard<std::mutex> lk(mu);
        // A late call for an old connection must not wipe the state of its successor: mark_gone(3)
        // changes nothing once connection 4 is current. A second call for the same connection ends
        // here too.
        if (current != conn) return;
        current = 0;
        logged_in = false;
    }
    cv.notify_all();
}

// Makes the peer see the close at once; the loop closes the socket when it reads the end.
void Camera::Impl::shut_locked() {
    // The caller holds write_mu. The socket is shut down but not closed, because the camera's
    // thread may be waiting on it or reading it without the lock.
    plat::shutdown_socket(client_fd);
    client_dead = true;
    wake();
}

// Runs on the camera's thread, which owns the parser. write_mu is released before mark_gone takes
// mu, so the two locks are not nested here.
void Camera::Impl::close_client() {
    int conn;
    {
        std::lock_guard<std::mutex> lk(write_mu);
        if (client_fd == plat::kInvalidSocket) return;
        plat::close_socket(client_fd);
        conn = client_conn;
        client_fd = plat::kInvalidSocket;
        client_conn = 0;
        client_dead = false;
    }
    mark_gone(conn);
    // Half a frame left from the old connection must not be joined to the first bytes of the next
    // one.
    parser.reset();
}

// The caller holds write_mu throughout, pauses included, so pieces of two messages cannot mix.
// With split at 10, 25 bytes leave as 10, 10 and 5 with two pauses.
bool Camera::Impl::write_pieces(const std::string &bytes) {
    size_t chunk = split.load();
    size_t off = 0;
    while (off < bytes.size()) {
        size_t piece = chunk ? std::min(chunk, bytes.size() - off) : bytes.size() - off;
        if (!send_fully(client_fd, bytes.data() + off, piece)) return false;
        off += piece;
        if (chunk && off < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(kSplitPauseMs));
    }
    return true;
}

// Writes to connection conn (0: whichever is open), whole, before returning.
bool Camera::Impl::send_bytes(int conn, const std::string &bytes) {
    int gone = 0;
    {
        std::lock_guard<std::mutex> lk(write_mu);
        // A delayed reply belongs to the connection that asked: one queued for connection 2 is
        // dropped once connection 3 is open.
        if (client_fd == plat::kInvalidSocket || client_dead || (conn != 0 && conn != client_conn)) return false;
        if (write_pieces(bytes)) return true;
        // Part of a frame may be on the wire: the stream cannot go on.
        shut_locked();
        // Taken while the lock is held, since conn may be 0 and says nothing about which
        // connection failed.
        gone = client_conn;
    }
    mark_gone(gone);
    return false;
}

// Takes connections until none is waiting. If two are queued, the second replaces the first in the
// same call.
void Camera::Impl::accept_ready() {
    for (;;) {
        plat::socket_t fd = plat::kInvalidSocket;
        plat::IoStatus st = plat::tcp_accept(listen_fd, &fd);
        if (st != plat::IoStatus::ok) {
            // Out of descriptors: the waiting connection stays queued; a pause keeps the loop from spinning.
            if (st == plat::IoStatus::error) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        int idx;
        {
            std::lock_guard<std::mutex> lk(mu);
            // Counted before the refusal check, so refused connections use up an index too. The
            // first index is 1, which leaves 0 to mean no connection.
            idx = ++accepted;
        }
        if (refuse.load()) {
            plat::close_socket(fd);
            cv.notify_all();
            continue;
        }
        close_client();  // one library connection at a time: the new one replaces the old
        plat::set_no_delay(fd);
        if (int rb = receive_buffer.load(); rb > 0) plat::set_receive_buffer(fd, rb);
        {
            // The socket is stored before current is set: a thread that sees the new connection as
            // open can write to it at once.
            std::lock_guard<std::mutex> lk(write_mu);
            client_fd = fd;
            client_conn = idx;
            client_dead = false;
        }
        {
            std::lock_guard<std::mutex> lk(mu);
            current = idx;
            logged_in = false;
        }
        cv.notify_all();
    }
}

void Camera::Impl::read_client(int conn, bool dead) {
    char buf[kReadChunk];
    std::vector<JoinedMessage> msgs;
    // At most 8 reads of 16 KiB, 128 KiB in all, so a fast sender cannot hold up delayed replies
    // or new connections. Anything left is picked up on the next pass of the loop.
    for (int round = 0; round < 8; ++round) {
        size_t r = 0;
        plat::IoStatus st = plat::recv_some(client_fd, buf, sizeof buf, &r);
        // On a connection shut down here, would_block is treated as the end and the socket is
        // closed instead of waiting for more.
        if (st == plat::IoStatus::would_block && !dead) return;
        if (st != plat::IoStatus::ok) {
            close_client();
            return;
        }
        parser.feed(reinterpret_cast<const uint8_t *>(buf), r, &msgs);
        for (auto &jm : msgs) handle(std::move(jm), conn);
        msgs.clear();
        if (r < sizeof buf) return;
    }
}

// Replies due at the same millisecond go out in the order they were queued, as a multimap keeps
// equal keys in insertion order. An entry is erased even if its connection is gone.
void Camera::Impl::flush_pending() {
    int64_t now = steady_ms();
    while (!pending.empty() && pending.begin()->first <= now) {
        send_bytes(pending.begin()->second.conn, pending.begin()->second.bytes);
        pending.erase(pending.begin());
    }
}

void Camera::Impl::apply_listen_request() {
    bool want;
    uint64_t req;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (listen_done == listen_req) return;
        want = want_listening;
        req = listen_req;
    }
    apply_listening(want);
    {
        std::lock_guard<std::mutex> lk(mu);
        // Stores the request number that was read, not the newest one. If request 4 arrives while
        // 3 is being applied, listen_done becomes 3, still differs from listen_req, and the next
        // pass applies 4.
        listen_done = req;
    }
    cv.notify_all();
}

void Camera::Impl::loop() {
    loop_id = std::this_thread::get_id();
    while (!stopping.load()) {
        apply_listen_request();
        int timeout = -1;
        // Sleeps until the earliest delayed reply: due at 1500 with the clock at 1200 gives 300
        // ms. An overdue reply is clamped to 0, because a negative value would look like the -1
        // used when nothing is pending.
        if (!pending.empty()) timeout = static_cast<int>(std::max<int64_t>(0, pending.begin()->first - steady_ms()));
        plat::WaitItem items[3];
        size_t n = 0;
        items[n++] = plat::WaitItem{waker.socket(), false, false};
        int listen_at = -1, client_at = -1;
        if (listen_fd != plat::kInvalidSocket) {
            listen_at = static_cast<int>(n);
            items[n++] = plat::WaitItem{listen_fd, false, false};
        }
        // Read without write_mu because this same thread is the one that replaces or closes the
        // client socket. client_dead is set by other threads as well and needs the lock.
        int conn = client_conn;
        bool dead = false;
        if (client_fd != plat::kInvalidSocket && reading.load()) {
            client_at = static_cast<int>(n);
            items[n++] = plat::WaitItem{client_fd, false, false};
            std::lock_guard<std::mutex> lk(write_mu);
            dead = client_dead;
        }
        int r = plat::wait_any(items, n, dead ? 0 : timeout);
        if (r < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (items[0].ready) waker.clear();
        // A connection shut down here reads its end at once; asked for, so that a system whose wait
        // does not report a socket shut down by its own side still closes it.
        if (client_at >= 0 && (items[client_at].ready || dead) && client_conn == conn) read_client(conn, dead);
        // Comes after the client read, since accepting closes the old connection and would throw
        // away what it had just sent.
        if (listen_at >= 0 && items[listen_at].ready && listen_fd != plat::kInvalidSocket) accept_ready();
        flush_pending();
    }
}

}  // namespace camsim
