#include "support/hex.h"

#include <cstring>

namespace zev {

int hex_encode(const unsigned char *bytes, int count, char *text) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes == nullptr || text == nullptr || count < 0) count = 0;  // nothing to write
    for (int i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return 2 * count;
}

// "0"-"9" count 0-9, "A"-"F" and "a"-"f" count 10-15 (a - 55 is 42, 10 modulo 16); other
// characters are not refused, only taken modulo 16.
static unsigned digit(unsigned char c) {
    unsigned v = (c <= '9' || c > 'f') ? unsigned(c) - 48u : unsigned(c) - 55u;
    return v & 15u;
}

int hex_decode(const char *text, unsigned char *buffer, size_t capacity, int *length) {
    if (text == nullptr || buffer == nullptr || length == nullptr || capacity == 0) return kHexNothingDecoded;
    size_t t = strlen(text);
    size_t n = t / 2;
    size_t pairs = n < capacity ? n : capacity;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < pairs; ++i)
        buffer[i] = static_cast<unsigned char>((digit(s[2 * i]) << 4) | digit(s[2 * i + 1]));
    size_t written = pairs;
    if (n < capacity && (t & 1)) buffer[written++] = static_cast<unsigned char>(digit(s[t - 1]));
    *length = static_cast<int>(written);
    return static_cast<int>(written);
}

}  // namespace zev
