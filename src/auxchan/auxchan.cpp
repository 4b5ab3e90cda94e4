#include "auxchan/auxchan.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/json.h"
#include "support/log.h"
#include "support/owned.h"

namespace zev {

namespace {

const char kConnectFailed[] = "接口失败，原因：连接相机失败";
const char kBadAddress[] = "接口失败，原因：IP地址不符合规则";
const char kGetSucceeded[] = "接口成功，接收数据大小为:";
const char kSetSucceeded[] = "接口成功，状态为:";
const char kRequestFailed[] = "接口失败，返回值:";

// Word positions in the header.
enum HeaderWord { kTotalLength = 0, kCode = 1, kStatus = 2, kMagic = 6 };

// The header as it travels: eight little-endian words. A reply is read into the request's own
// header, so words that no reply byte reached keep the request's values.
struct AuxHeader {
    unsigned char bytes[kAuxHeaderSize] = {};

    uint32_t get(int word) const {
        const unsigned char *p = bytes + 4 * word;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    void set(int word, uint32_t v) {
        unsigned char *p = bytes + 4 * word;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
};

plat::socket_t aux_connect(uint32_t addr_be, uint16_t port) { return plat::tcp_connect(addr_be, port, kAuxWaitMs); }

// Each phase of a request has one deadline for all of it, not one wait per chunk: a camera that
// drips its reply a byte at a time would otherwise hold the caller for as long as it likes.
// Sending gets the 3 s wait plus 1 s for every kAuxFloorRate bytes of the request, so that a large
// upload over a slow but moving link still goes through; the reply (header and body) gets 3 s from
// the end of sending. A call thus ends within 3 s (connect) + 3 s + size / kAuxFloorRate (send)
// + 3 s (reply), and a camera that accepts and answers nothing is given up after about 3 s.
constexpr int64_t kAuxFloorRate = 16 * 1024;  // bytes per second

int64_t aux_send_deadline(size_t count) {
    return plat::now_ms() + kAuxWaitMs +
           static_cast<int64_t>(count / kAuxFloorRate * 1000 + count % kAuxFloorRate * 1000 / kAuxFloorRate);
}

// What is left of a deadline, at most the 3 s wait; 0 when it has passed.
int aux_wait_left(int64_t deadline) {
    int64_t left = deadline - plat::now_ms();
    if (left <= 0) left = 0;
    return left < kAuxWaitMs ? static_cast<int>(left) : kAuxWaitMs;
}

// What aux_send and aux_receive return instead of a byte count (the failure log shows the number).
constexpr int64_t kAuxSocketError = -1;
constexpr int64_t kAuxPeerClosed = -2;

// Bytes sent: all of them, fewer when the socket stayed full up to the deadline, or kAuxSocketError.
int64_t aux_send(plat::socket_t s, const void *data, size_t count, int64_t deadline) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t sent = 0;
    while (sent < count) {
        size_t n = 0;
        switch (plat::send_some(s, p + sent, count - sent, &n)) {
            case plat::IoStatus::ok: sent += n; break;
            case plat::IoStatus::would_block: {
                int left = aux_wait_left(deadline);
                if (left == 0 || !plat::wait_writable(s, left)) return static_cast<int64_t>(sent);
                break;
            }
            default: return kAuxSocketError;
        }
    }
    return static_cast<int64_t>(sent);
}

// Bytes received: all of them, fewer when the deadline passed first, kAuxPeerClosed when the camera
// closed the connection first, kAuxSocketError on a socket error.
int64_t aux_receive(plat::socket_t s, void *data, size_t count, int64_t deadline) {
    unsigned char *p = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < count) {
        size_t n = 0;
        switch (plat::recv_some(s, p + got, count - got, &n)) {
            case plat::IoStatus::ok: got += n; break;
            case plat::IoStatus::closed: return kAuxPeerClosed;
            case plat::IoStatus::would_block: {
                int left = aux_wait_left(deadline);
                if (left == 0 || !plat::wait_readable(s, left)) return static_cast<int64_t>(got);
                break;
            }
            default: return kAuxSocketError;
        }
    }
    return static_cast<int64_t>(got);
}

// One request on its own connection, up to the reply header.
struct AuxExchange {
    const char *address;
    const char *name;
    plat::socket_t s = plat::kInvalidSocket;
    AuxHeader header;
    int64_t header_result = 0;   // what receiving the reply header returned
    int64_t reply_deadline = 0;  // for the reply header and body together

    AuxExchange(const char *a, const char *n) : address(a), name(n != nullptr ? n : "") {}
    ~AuxExchange() { plat::close_socket(s); }  // every path closes the socket
    AuxExchange(const AuxExchange &) = delete;
    AuxExchange &operator=(const AuxExchange &) = delete;

    // Connects, sends the header and the body, and reads the reply header into the request's own
    // header. ZEV_OK when connected (whatever the reply), ZEV_ERR_HANDLE for a NULL address,
    // ZEV_ERR_PARAM for an address text that is no complete dotted IPv4 address (as
    // ZEV_CAMSDK_Connect takes them), ZEV_ERR_NOT_CONNECTED when connecting failed.
    int run(uint32_t request_code, const void *body, size_t body_len) {
        if (address == nullptr) return ZEV_ERR_HANDLE;
        // Not the C library's parser: it takes "10.0.0.5 junk" for 10.0.0.5, a typo "192.168.1" for
        // 192.168.0.1, and hexadecimal, octal and single-number forms, each of which reaches some device.
        uint32_t addr = 0;
        if (!plat::parse_ipv4(address, &addr) || addr == 0 || addr == 0xFFFFFFFFu) {
            CLog::Logf(kError, "%s %s %s", address, name, kBadAddress);
            return ZEV_ERR_PARAM;
        }
        s = aux_connect(addr, kAuxPort);
        if (s == plat::kInvalidSocket) {
            CLog::Logf(kError, "%s %s %s", address, name, kConnectFailed);
            return ZEV_ERR_NOT_CONNECTED;
        }
        header.set(kTotalLength, static_cast<uint32_t>(kAuxHeaderSize + body_len));
        header.set(kCode, request_code);
        header.set(kMagic, kAuxMagic);
        // A failed send shows as a missing or failed reply.
        int64_t send_deadline = aux_send_deadline(kAuxHeaderSize + body_len);
        aux_send(s, header.bytes, kAuxHeaderSize, send_deadline);
        if (body_len > 0) aux_send(s, body, body_len, send_deadline);
        reply_deadline = plat::now_ms() + kAuxWaitMs;
        header_result = aux_receive(s, header.bytes, kAuxHeaderSize, reply_deadline);
        return ZEV_OK;
    }

    // A header cut short is a failed reply, even when the words it did carry look right.
    bool header_complete() const { return header_result == static_cast<int64_t>(kAuxHeaderSize); }

    void close() {
        plat::close_socket(s);
        s = plat::kInvalidSocket;
    }

    int fail(int third_word) {
        close();
        CLog::Logf(kError, "%s %s %s %d,%x,%d,%x", address, name, kRequestFailed, static_cast<int>(header_result),
                   header.get(kCode), static_cast<int>(header.get(third_word)), header.get(kMagic));
        return ZEV_ERR_CAMERA;
    }
};

}  // namespace

int aux_request_get(const char *address, const char *name, uint32_t request_code, uint32_t reply_code, const void *body,
                    size_t body_len, void *reply, int *reply_len) {
    AuxExchange x(address, name);
    int rc = x.run(request_code, body, body_len);
    if (rc != ZEV_OK) return rc;
    const AuxHeader &h = x.header;
    if (!x.header_complete() || h.get(kCode) != reply_code || h.get(kStatus) != 1) return x.fail(kStatus);
    uint32_t capacity = *reply_len > 0 ? static_cast<uint32_t>(*reply_len) : 0;
    // Unsigned on purpose: a total length below 32 wraps and reads up to the capacity.
    uint32_t count = h.get(kTotalLength) - static_cast<uint32_t>(kAuxHeaderSize);
    if (count > capacity) count = capacity;
    int result = static_cast<int>(aux_receive(x.s, reply, count, x.reply_deadline));
    x.close();
    CLog::Logf(kError, "%s %s %s %d", address, x.name, kGetSucceeded, result);
    *reply_len = result;
    return ZEV_OK;
}

int aux_request_set(const char *address, const char *name, uint32_t request_code, uint32_t reply_code, const void *body,
                    size_t body_len) {
    AuxExchange x(address, name);
    int rc = x.run(request_code, body, body_len);
    if (rc != ZEV_OK) return rc;
    const AuxHeader &h = x.header;
    if (!x.header_complete() || h.get(kCode) != reply_code || h.get(kTotalLength) != kAuxHeaderSize)
        return x.fail(kTotalLength);
    x.close();
    int result = h.get(kStatus) != 0 ? ZEV_OK : ZEV_ERR_CAMERA;
    CLog::Logf(kError, "%s %s %s %d", address, x.name, kSetSucceeded, result);
    return result;
}

int aux_json_request(const char *address, const char *name, uint32_t request_code, uint32_t reply_code,
                     const void *body, size_t body_len, const char *expected_cmd) {
    char reply[kAuxJsonReplySize] = {};
    int reply_len = static_cast<int>(sizeof reply);
    int rc = aux_request_get(address, name, request_code, reply_code, body, body_len, reply, &reply_len);
    if (rc != ZEV_OK) return rc;
    // The reply may fill the whole buffer without a NUL: parse no further than its end.
    Json root(cJSON_ParseWithLength(reply, strnlen(reply, sizeof reply)));
    if (!root) return ZEV_ERR_CAMERA;
    char cmd[64] = {};
    char err_msg[128] = {};
    if (const cJSON *m = json_exact_member(root.get(), "cmd")) snprintf(cmd, sizeof cmd, "%s", json_text_or_empty(m));
    if (const cJSON *m = json_exact_member(root.get(), "errMsg"))
        snprintf(err_msg, sizeof err_msg, "%s", json_text_or_empty(m));
    return strcmp(cmd, expected_cmd) == 0 && strcmp(err_msg, "noerror") == 0 ? ZEV_OK : ZEV_ERR_CAMERA;
}

}  // namespace zev
