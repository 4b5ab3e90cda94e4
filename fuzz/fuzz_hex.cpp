// hex_decode of RS485 data and user data: byte 0 gives the capacity, the rest is the text (cut at
// its first NUL, as the decoder reads it). Checked against the rule: pairs of digits, high digit
// first, as many as fit; an odd last digit is a byte of its own when there is room.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "support/hex.h"

namespace {

unsigned digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return ((c <= '9' || c > 'f') ? c - 48u : c - 55u) & 15u;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t capacity = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();
    // Exactly the capacity, so that a write past it is caught.
    std::vector<unsigned char> buf(capacity == 0 ? 1 : capacity, 0xEE);
    int length = -7;
    int n = zev::hex_decode(text.c_str(), buf.data(), capacity, &length);
    if (capacity == 0) {
        FUZZ_CHECK(n == 0 && length == -7 && buf[0] == 0xEE);
        return 0;
    }
    size_t pairs = text.size() / 2, want = pairs < capacity ? pairs : capacity;
    if (pairs < capacity && (text.size() & 1)) ++want;
    FUZZ_CHECK(n == length && static_cast<size_t>(n) == want);
    for (size_t i = 0; i < want; ++i) {
        unsigned v = (2 * i + 1 < text.size())
                         ? (digit(static_cast<unsigned char>(text[2 * i])) << 4) | digit(static_cast<unsigned char>(text[2 * i + 1]))
                         : digit(static_cast<unsigned char>(text[2 * i]));
        FUZZ_CHECK(buf[i] == v);
    }
    for (size_t i = want; i < capacity; ++i) FUZZ_CHECK(buf[i] == 0xEE);
    return 0;
}
