// The gate screen as an HTML page, for people without a screen beside them.
#pragma once

#include <string>

#include "camsim/screen_state.h"

namespace camsim {

// Where the page draws the screen, in CSS pixels from the page's top left corner: a 16:9 panel in a
// grey bezel of kBezel pixels, below a line of settings. The rest of the page (what the speaker
// says, the stored pictures) lies below the bezel. The screenshot test samples these areas.
constexpr int kScreenLeft = 28, kScreenTop = 56, kScreenWidth = 768, kScreenHeight = 432, kBezel = 16;
constexpr int kPageWidth = kScreenLeft + kScreenWidth + kBezel + 40;

// A self-contained page that shows the screen as a person at the gate sees it. Full-screen layout:
// the current "full" advertising picture (else the background picture) fills the screen and the
// information page lies over it. Half-screen layout: the information page on the left half (over
// the background picture), the current "half" advertising picture filling the right half. The
// plate line, the text lines in their sizes and colours and the QR code with its text stay inside
// the screen; a backlight below 10 dims it, "invert" turns it upside down. The voice prompt is not
// on the screen: it is shown apart, as what the speaker says. Settings never sent read "not set".
// Every camera text is HTML-escaped.
std::string render_screen_html(const Screen &screen);
std::string html_escape(const std::string &text);

}  // namespace camsim
