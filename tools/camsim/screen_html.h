// The gate screen as an HTML page, for people without a screen beside them.
#pragma once

#include <string>

#include "camsim/screen_state.h"

namespace camsim {

// A self-contained page: the plate line in its colour, the text lines in their sizes and colours,
// the QR code, the voice text as a caption, the backlight, the layout and the advertising pictures
// of each set as thumbnails. Every camera text is HTML-escaped.
std::string render_screen_html(const Screen &screen);
std::string html_escape(const std::string &text);

}  // namespace camsim
