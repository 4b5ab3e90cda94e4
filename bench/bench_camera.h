// The camera side of the end-to-end benchmarks: replies and reports of realistic size, time stamps
// carried inside the pictures, and the plain-socket peers that give the floor of each figure.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "camsim/frame.h"

namespace bench {

constexpr uint32_t kGetTimeId = 50003;
constexpr uint32_t kLprResultId = 50030;
// The query the library sends for GetTime, and the camera's answer.
constexpr const char *kGetTimeQuery = "{\"cmd\":\"getTime\"}";
constexpr const char *kGetTimeReply =
    "{\"cmd\":\"getTimeRsp\",\"errMsg\":\"noerror\",\"year\":2024,\"mon\":5,\"day\":17,\"hour\":12,\"min\":30,"
    "\"second\":45}";

inline camsim::Handler get_time_handler() {
    return [](const camsim::Message &) { return camsim::Reply{0, kGetTimeReply}; };
}

// A plate result in "together" mode, framed as the camera sends it: JSON text, NUL, full picture,
// plate picture, cut into frames of 1500 body bytes. The first eight bytes of the full picture carry
// the steady-clock time (ns) at which its first byte is written, so the host can time the delivery.
struct FramedReport {
    std::string bytes;
    size_t body_len = 0;
    size_t stamp_at[8] = {};  // positions in bytes of the eight stamp bytes (frames may split them)

    void stamp(int64_t ns) {
        for (int i = 0; i < 8; ++i)
            bytes[stamp_at[i]] = static_cast<char>((static_cast<uint64_t>(ns) >> (8 * i)) & 0xFF);
    }
};

inline std::string plate_report_json(size_t full, size_t plate, int id) {
    char json[768];
    snprintf(json, sizeof json,
             "{\"cmd\":\"lprResult\",\"triggerType\":\"videoTrigger\",\"capTime\":\"2024/05/17 12:30:45\","
             "\"plateInfo\":{\"plateNum\":\"\xE4\xBA\xAC"
             "A12345\",\"plateColor\":\"blue\",\"isFlasePlate\":0,"
             "\"confidence\":0.97,\"plateType\":1,\"plateRect\":{\"left\":812,\"top\":604,\"right\":1010,"
             "\"bottom\":662}},\"vehicleInfo\":{\"vehicleType\":1,\"vehicleColor\":3,\"vehicleDir\":0,"
             "\"logName\":\"Audi\",\"subLogName\":\"A4L\",\"productYear\":\"2019\"},\"fullPicLen\":%zu,"
             "\"platePicLen\":%zu,\"id\":%d}",
             full, plate, id);
    return json;
}

inline FramedReport frame_plate_report(size_t full, size_t plate, int id) {
    std::string body = plate_report_json(full, plate, id);
    body.push_back('\0');
    size_t pictures = body.size();
    body.resize(pictures + full + plate);
    uint32_t x = 2463534242u;  // xorshift: picture bytes that do not compress or repeat
    for (size_t i = pictures; i < body.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        body[i] = static_cast<char>(x);
    }
    FramedReport r;
    r.body_len = body.size();
    r.bytes = camsim::encode_message(camsim::kReport, kLprResultId, 0, body);
    for (size_t i = 0; i < 8; ++i) {
        size_t pos = pictures + i;
        r.stamp_at[i] = camsim::kHeaderSize * (pos / camsim::kFrameBodyMax + 1) + pos;
    }
    return r;
}

// The stamp as the host reads it from the full picture.
inline int64_t read_stamp(const unsigned char *full) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(full[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

inline int listen_on(const std::string &address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 4096) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int connect_to(const std::string &address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool read_exact(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool write_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The floor of a command: a plain TCP peer that answers every request of req bytes with resp bytes,
// one connection at a time, until its listening socket is shut down.
class EchoFloor {
  public:
    bool start(const std::string &address, uint16_t port, size_t req, size_t resp) {
        fd_ = listen_on(address, port);
        if (fd_ < 0) return false;
        thread_ = std::thread([this, req, resp] {
            std::vector<char> in(req), out(resp, 'x');
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                while (read_exact(c, in.data(), req) && write_all(c, out.data(), resp)) {
                }
                ::close(c);
            }
        });
        return true;
    }
    ~EchoFloor() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace bench
