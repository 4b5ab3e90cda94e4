// Raw TCP for tests that play the camera or the host themselves, over the platform layer's sockets
// (so that they run wherever the library does): a listener on the test's own address, and a
// connected socket with waits that never hold a test longer than their limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace camtest {

// The system's socket layer held started (Winsock's WSAStartup; nothing on POSIX) for a lifetime:
// a test may use sockets without the library started.
struct NetInUse {
    NetInUse() { plat::net_startup(); }
    ~NetInUse() { plat::net_cleanup(); }
    NetInUse(const NetInUse &) = delete;
    NetInUse &operator=(const NetInUse &) = delete;
};

// One connected socket, closed by its owner.
class TestSocket {
  public:
    TestSocket() = default;
    // Takes s, made while the caller held the socket layer started.
    explicit TestSocket(plat::socket_t s) : s_(s) {
        if (valid()) plat::net_startup();
    }
    ~TestSocket() { close(); }
    TestSocket(TestSocket &&o) noexcept : s_(std::exchange(o.s_, plat::kInvalidSocket)) {}
    TestSocket &operator=(TestSocket &&o) noexcept {
        if (this != &o) {
            close();
            s_ = std::exchange(o.s_, plat::kInvalidSocket);
        }
        return *this;
    }
    TestSocket(const TestSocket &) = delete;
    TestSocket &operator=(const TestSocket &) = delete;

    bool valid() const { return s_ != plat::kInvalidSocket; }
    plat::socket_t get() const { return s_; }
    void close() {
        if (!valid()) return;
        plat::close_socket(s_);
        s_ = plat::kInvalidSocket;
        plat::net_cleanup();
    }
    // Writes all of bytes, waiting at most timeout_ms for room each time; false when the peer
    // went or the wait ran out.
    bool send_all(const void *bytes, size_t len, int timeout_ms = 20000) {
        const char *p = static_cast<const char *>(bytes);
        while (len > 0) {
            size_t n = 0;
            plat::IoStatus st = plat::send_some(s_, p, len, &n);
            if (st == plat::IoStatus::would_block) {
                if (!plat::wait_writable(s_, timeout_ms)) return false;
                continue;
            }
            if (st != plat::IoStatus::ok) return false;
            p += n;
            len -= n;
        }
        return true;
    }
    bool send_all(const std::string &bytes, int timeout_ms = 20000) {
        return send_all(bytes.data(), bytes.size(), timeout_ms);
    }
    // Reads what has arrived within timeout_ms, at most len bytes: their count, 0 when the peer
    // closed, -1 on a failure or when nothing came in time.
    long recv_some(void *buf, size_t len, int timeout_ms) {
        for (;;) {
            size_t n = 0;
            plat::IoStatus st = plat::recv_some(s_, buf, len, &n);
            if (st == plat::IoStatus::ok) return static_cast<long>(n);
            if (st == plat::IoStatus::closed) return 0;
            if (st != plat::IoStatus::would_block || !plat::wait_readable(s_, timeout_ms)) return -1;
        }
    }
    // Whether something (bytes or the peer's end) is there to read within timeout_ms.
    bool readable(int timeout_ms) { return plat::wait_readable(s_, timeout_ms); }

  private:
    plat::socket_t s_ = plat::kInvalidSocket;
};

// A listening socket on address:port.
class Listener {
  public:
    Listener(const std::string &address, int port)
        : net_(), s_(plat::tcp_listen(plat::inet_addr(address.c_str()), static_cast<uint16_t>(port), 4, 0)) {}
    ~Listener() {
        if (s_ != plat::kInvalidSocket) plat::close_socket(s_);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool ok() const { return s_ != plat::kInvalidSocket; }
    // Whether a connection waits to be accepted within timeout_ms.
    bool pending(int timeout_ms) { return ok() && plat::wait_readable(s_, timeout_ms); }
    // The next connection within timeout_ms, with Nagle off so that every write leaves at once;
    // an invalid socket on failure.
    TestSocket accept_one(int timeout_ms = 20000) {
        for (;;) {
            plat::socket_t c = plat::kInvalidSocket;
            plat::IoStatus st = plat::tcp_accept(s_, &c);
            if (st == plat::IoStatus::ok) {
                plat::set_no_delay(c);
                return TestSocket(c);
            }
            if (st != plat::IoStatus::would_block || !plat::wait_readable(s_, timeout_ms)) return TestSocket();
        }
    }

  private:
    NetInUse net_;
    plat::socket_t s_;
};

// How a connect ended: made, refused (or failed at once, as a connect to a closed port on
// loopback does), or not answered within its limit.
enum class ConnectResult { made, refused, timed_out };
inline ConnectResult connect_to(const std::string &address, int port, int timeout_ms, TestSocket *out) {
    NetInUse net;
    bool connected = false;
    plat::socket_t s = plat::tcp_connect_start(plat::inet_addr(address.c_str()), static_cast<uint16_t>(port), &connected);
    if (s == plat::kInvalidSocket) return ConnectResult::refused;
    TestSocket sock(s);
    if (!connected) {
        if (!plat::wait_writable(s, timeout_ms)) return ConnectResult::timed_out;
        if (!plat::tcp_connect_finish(s)) return ConnectResult::refused;
    }
    *out = std::move(sock);
    return ConnectResult::made;
}

}  // namespace camtest
