// Information pages of the gate screen: the page message (the UTF-8 check of its texts is
// support/utf8.h).
#pragma once

#include <cstddef>

#include "support/utf8.h"
#include "zev_camsdk.h"

namespace zev {

// The "lcdShowInfo" message for a page that has passed its checks. qr_text and voice_text are NULL
// when the page has no QR code or no voice prompt. Every text is JSON-escaped. Returns a malloc'd,
// NUL-terminated text (its length in *len), or NULL when memory ran out.
char *lcd_show_info_message(const LcdShowInfo *info, const unsigned char *qr_text, const unsigned char *voice_text,
                            size_t *len);

}  // namespace zev
