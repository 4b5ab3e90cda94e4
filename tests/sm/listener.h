// A plain listening socket on the test's own loopback address, for connection-manager tests that
// play the peer themselves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace camtest {

class Listener {
  public:
    Listener(const std::string &address, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = inet_addr(address.c_str());
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0;
    }
    ~Listener() { close(fd_); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool ok() const { return ok_; }
    // The next connection, with Nagle off so that every write leaves at once; -1 on failure.
    int accept_one() {
        int peer = accept(fd_, nullptr, nullptr);
        int one = 1;
        if (peer >= 0) setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return peer;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace camtest
