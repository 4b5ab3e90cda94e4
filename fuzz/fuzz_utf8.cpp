// The UTF-8 check of the screen texts, against the rule written out once more: continuation bytes
// 0x80-0xBF only where a lead byte asked for them; lead bytes 0xE0-0xEF ask for two, 0xF0-0xF7
// three, 0xF8-0xFB and 0xFE-0xFF four, 0xFC-0xFD five; 0x80-0xDF never lead; nothing cut off.
#include <cstdint>

#include "api/show_info.h"
#include "fuzz_common.h"

namespace {

bool rule(const uint8_t *p, size_t n) {
    int owed = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (owed > 0) {
            if (b < 0x80 || b > 0xBF) return false;
            --owed;
        } else if (b < 0x80) {
        } else if (b >= 0xE0 && b <= 0xEF) {
            owed = 2;
        } else if (b >= 0xF0 && b <= 0xF7) {
            owed = 3;
        } else if ((b >= 0xF8 && b <= 0xFB) || b >= 0xFE) {
            owed = 4;
        } else if (b == 0xFC || b == 0xFD) {
            owed = 5;
        } else {
            return false;
        }
    }
    return owed == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(zev::utf8_lcd_valid(data, size) == rule(data, size));
    return 0;
}
