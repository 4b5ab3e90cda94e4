// The UTF-8 check of the texts the gate screen shows.
#pragma once

#include <cstddef>

namespace zev {

// The UTF-8 check of the screen texts: refuses stray continuation bytes, cut-off sequences and
// two-byte sequences (lead bytes 0xC0-0xDF), so that "é" is refused while Chinese text passes.
// Lead bytes 0xF8-0xFB and 0xFE-0xFF take four continuation bytes, 0xFC-0xFD five. Empty text is
// valid.
bool utf8_lcd_valid(const unsigned char *text, size_t len);

}  // namespace zev
