// Information pages of the gate screen: the UTF-8 check of the screen texts and the page message.
#pragma once

#include <cstddef>

#include "zev_camsdk.h"

namespace zev {

// The UTF-8 check of the screen texts: refuses stray continuation bytes, cut-off sequences and
// two-byte sequences (lead bytes 0xC0-0xDF), so that "é" is refused while Chinese text passes.
// Lead bytes 0xF8-0xFB and 0xFE-0xFF take four continuation bytes, 0xFC-0xFD five. Empty text is
// valid.
bool lcd_utf8_valid(const unsigned char *text, size_t len);

// The "lcdShowInfo" message for a page that has passed its checks. qr_text and voice_text are NULL
// when the page has no QR code or no voice prompt. Every text is JSON-escaped. Returns a malloc'd,
// NUL-terminated text (its length in *len), or NULL when memory ran out.
char *lcd_show_info_message(const LcdShowInfo *info, const unsigned char *qr_text, const unsigned char *voice_text,
                            size_t *len);

}  // namespace zev
