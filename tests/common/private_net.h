// A test's own network namespace: its loopback switched up or down, the check that nothing but
// loopback is there, and a JPEG of a given size for uploads across it.
#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace camtest {

inline bool set_loopback(bool up) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        if (up)
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        else
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(fd);
    return ok;
}

// The only interface of a fresh network namespace is its own loopback: nothing can leave it.
inline bool only_loopback() {
    struct if_nameindex *ifs = if_nameindex();
    if (ifs == nullptr) return false;
    bool only = true;
    for (struct if_nameindex *i = ifs; i->if_index != 0; ++i)
        if (strcmp(i->if_name, "lo") != 0) only = false;
    if_freenameindex(ifs);
    return only;
}

// A JPEG of total bytes (at least 64) that the uploads' measurement accepts: 600 x 1024, filler
// scan data.
inline std::string padded_jpeg(size_t total) {
    auto segment = [](std::string &j, unsigned char marker, const std::string &payload) {
        j += '\xFF';
        j += static_cast<char>(marker);
        j += static_cast<char>((payload.size() + 2) >> 8);
        j += static_cast<char>((payload.size() + 2) & 0xFF);
        j += payload;
    };
    std::string j = "\xFF\xD8";
    segment(j, 0xC0, std::string("\x08\x02\x58\x04\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15));
    segment(j, 0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));
    j += std::string(total - j.size() - 2, '\x55');
    j += "\xFF\xD9";
    return j;
}

}  // namespace camtest
