// The socket address of an IPv4 address and port, shared by the POSIX and the Winsock layer: each
// includes it after its own socket headers (struct sockaddr_in, htons).
#pragma once

#include <cstdint>
#include <cstring>

namespace plat {
namespace detail {

// addr_be:port as the socket calls take it.
inline struct sockaddr_in ipv4_address(uint32_t addr_be, uint16_t port) {
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr_be;
    return sa;
}

}  // namespace detail
}  // namespace plat
