/*
 * Converts the 32-byte frame header between host integers and its wire form, eight little-endian
 * 32-bit words at fixed offsets.
 */
#include "proctrl/frame.h"

namespace zev {

// Shifts keep the byte order independent of the host: 1500 (0x5dc) is stored as dc 05 00 00.
static void put_le32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void proctrl_build_header(int type, int cmd_id, int body_len, unsigned char out[kHeaderSize]) {
    put_le32(out, kFrameMagic);
    put_le32(out + 4, static_cast<uint32_t>(type));
    put_le32(out + 8, static_cast<uint32_t>(cmd_id));
    // The one frame is both first and last of its message: 2 | 1 = 3.
    put_le32(out + 12, kFlagFirst | kFlagLast);
    put_le32(out + 16, 0);
    put_le32(out + 20, 0);
    put_le32(out + 24, 0);
    put_le32(out + 28, static_cast<uint32_t>(body_len));
}

// Needs 32 readable bytes at p and validates nothing; proctrl_inline_entry tests magic and
// body_len itself.
FrameHeader proctrl_read_header(const unsigned char *p) {
    FrameHeader h;
    h.magic = proctrl_read_le32(p);
    h.type = proctrl_read_le32(p + 4);
    h.cmd_id = proctrl_read_le32(p + 8);
    h.flags = proctrl_read_le32(p + 12);
    h.seq = proctrl_read_le32(p + 16);
    h.reserved = proctrl_read_le32(p + 20);
    h.result = static_cast<int32_t>(proctrl_read_le32(p + 24));
    // Signed, so ff ff ff ff reads as -1 and fails a body_len < 0 test.
    h.body_len = static_cast<int32_t>(proctrl_read_le32(p + 28));
    return h;
}

}  // namespace zev
