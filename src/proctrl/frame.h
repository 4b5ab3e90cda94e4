// Command-channel frames: the 32-byte header and its flags.
#pragma once

#include <cstdint>

#include "proctrl/protocol.h"

namespace zev {

constexpr uint32_t kFrameMagic = 0x5abababa;
constexpr int kHeaderSize = 32;
constexpr int kMaxFrameBody = 1500;
constexpr int kMessageBufferSize = 1048576;

constexpr uint32_t kFlagFirst = 2;
constexpr uint32_t kFlagLast = 1;

struct FrameHeader {
    uint32_t magic;
    uint32_t type;
    uint32_t cmd_id;
    uint32_t flags;
    uint32_t seq;  // frame number
    uint32_t reserved;
    int32_t result;
    int32_t body_len;
};

// The header of a frame the library sends: flags 3, frame number 0, reserved and result 0.
void proctrl_build_header(int type, int cmd_id, int body_len, unsigned char out[kHeaderSize]);
FrameHeader proctrl_read_header(const unsigned char *p);

inline uint32_t proctrl_read_le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace zev
