// The emulated camera's network side: the listener, the one client connection, reads and writes.
#include "camsim/camera_impl.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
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

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool send_fully(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            int r = ::poll(&pfd, 1, kWriteStallMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || (pfd.revents & (POLLERR | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace detail

void Camera::Impl::wake() {
    uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
}

bool Camera::Impl::open_listener(std::string *err) {
    auto fail = [&](const char *what) {
        if (err)
            *err = std::string(what) + " " + cfg.address + ":" + std::to_string(cfg.port) + ": " + std::strerror(errno);
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
        return false;
    };
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(cfg.port);
    if (::inet_pton(AF_INET, cfg.address.c_str(), &sa.sin_addr) != 1) {
        errno = EINVAL;
        return fail("bad address");
    }
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return fail("socket");
    int one = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (int rb = receive_buffer.load(); rb > 0) ::setsockopt(listen_fd, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
    if (::bind(listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return fail("bind");
    if (::listen(listen_fd, 64) != 0) return fail("listen");
    if (cfg.port == 0) {
        socklen_t len = sizeof sa;
        if (::getsockname(listen_fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0) cfg.port = ntohs(sa.sin_port);
    }
    return true;
}

void Camera::Impl::apply_listening(bool on) {
    if (on && listen_fd < 0) {
        open_listener(nullptr);
    } else if (!on && listen_fd >= 0) {
        ::close(listen_fd);
        listen_fd = -1;
    }
}

void Camera::Impl::mark_gone(int conn) {
    {
        std::lock_guard<std::mutex> lk(mu);
        if (current != conn) return;
        current = 0;
        logged_in = false;
    }
    cv.notify_all();
}

// Makes the peer see the close at once; the loop closes the socket when it reads the end.
void Camera::Impl::shut_locked() {
    ::shutdown(client_fd, SHUT_RDWR);
    client_dead = true;
    wake();
}

void Camera::Impl::close_client() {
    int conn;
    {
        std::lock_guard<std::mutex> lk(write_mu);
        if (client_fd < 0) return;
        ::close(client_fd);
        conn = client_conn;
        client_fd = -1;
        client_conn = 0;
        client_dead = false;
    }
    mark_gone(conn);
    parser.reset();
}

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
        if (client_fd < 0 || client_dead || (conn != 0 && conn != client_conn)) return false;
        if (write_pieces(bytes)) return true;
        // Part of a frame may be on the wire: the stream cannot go on.
        shut_locked();
        gone = client_conn;
    }
    mark_gone(gone);
    return false;
}

void Camera::Impl::accept_ready() {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        int idx;
        {
            std::lock_guard<std::mutex> lk(mu);
            idx = ++accepted;
        }
        if (refuse.load()) {
            ::close(fd);
            cv.notify_all();
            continue;
        }
        close_client();  // one library connection at a time: the new one replaces the old
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (int rb = receive_buffer.load(); rb > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
        {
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

void Camera::Impl::read_client(int conn) {
    char buf[kReadChunk];
    std::vector<JoinedMessage> msgs;
    for (int round = 0; round < 8; ++round) {
        ssize_t r = ::recv(client_fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r <= 0) {
            close_client();
            return;
        }
        parser.feed(reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(r), &msgs);
        for (auto &jm : msgs) handle(std::move(jm), conn);
        msgs.clear();
        if (static_cast<size_t>(r) < sizeof buf) return;
    }
}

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
        listen_done = req;
    }
    cv.notify_all();
}

void Camera::Impl::loop() {
    loop_id = std::this_thread::get_id();
    while (!stopping.load()) {
        apply_listen_request();
        int timeout = -1;
        if (!pending.empty()) timeout = static_cast<int>(std::max<int64_t>(0, pending.begin()->first - steady_ms()));
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = pollfd{wake_fd, POLLIN, 0};
        int listen_at = -1, client_at = -1;
        if (listen_fd >= 0) {
            listen_at = static_cast<int>(n);
            fds[n++] = pollfd{listen_fd, POLLIN, 0};
        }
        int conn = client_conn;
        if (client_fd >= 0 && reading.load()) {
            client_at = static_cast<int>(n);
            fds[n++] = pollfd{client_fd, POLLIN, 0};
        }
        int r = ::poll(fds, n, timeout);
        if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (r > 0) {
            if (fds[0].revents) {
                uint64_t v;
                (void)!::read(wake_fd, &v, sizeof v);
            }
            if (client_at >= 0 && fds[client_at].revents && client_conn == conn) read_client(conn);
            if (listen_at >= 0 && fds[listen_at].revents && listen_fd >= 0) accept_ready();
        }
        flush_pending();
    }
}

}  // namespace camsim
