#include "support/utf8.h"

namespace zev {

bool utf8_lcd_valid(const unsigned char *text, size_t len) {
    if (text == nullptr) return len == 0;
    int expected = 0;  // continuation bytes still owed by the current sequence
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = text[i];
        if (expected > 0) {
            if (c < 0x80 || c > 0xBF) return false;
            --expected;
        } else if (c < 0x80) {
            continue;
        } else if (c >= 0xE0 && c <= 0xEF) {
            expected = 2;
        } else if (c >= 0xF0 && c <= 0xF7) {
            expected = 3;
        } else if ((c >= 0xF8 && c <= 0xFB) || c >= 0xFE) {
            expected = 4;
        } else if (c >= 0xFC && c <= 0xFD) {
            expected = 5;
        } else {
            return false;  // a continuation byte without a lead, or a two-byte lead (0x80-0xDF)
        }
    }
    return expected == 0;
}

}  // namespace zev
