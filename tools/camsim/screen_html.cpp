/*
 * Turns a Screen into one HTML string and keeps no state of its own. render_screen_html() writes
 * the style sheet and the settings line first, then the layers inside the screen box, then what
 * lies below it. Inside the box later elements cover earlier ones, so the order of appending is
 * the order of stacking: picture, information page, dimming. Camera texts pass through
 * html_escape() and colours through css_color() before they reach the markup. Pictures are
 * embedded as base64 data, so the page needs no other file.
 */
#include "camsim/screen_html.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef ZEV_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace camsim {

// Works in one pass, so the ampersands it inserts are not escaped again. Escaping a text twice
// would show the entities: "<" becomes "&lt;" and then "&amp;lt;". Both kinds of quote are
// replaced, so the result also fits inside an attribute value, as picture_img() uses it. Bytes of
// multi-byte UTF-8 characters match no case and pass unchanged.
std::string html_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// Applies to the full-screen layout; style() narrows the column to 128 pixels in the half-screen
// one.
constexpr int kQrWidth = 176;  // the QR column of the information page, caption included

std::string px(int v) { return std::to_string(v) + "px"; }

// A colour as the camera received it (hexadecimal text without prefix) as a CSS colour; anything
// else is shown white.
std::string css_color(const std::string &hex) {
    // The result is a "#" and six hexadecimal digits in every case, so callers put it into style
    // attributes without escaping it.
    if (hex.empty() || hex.size() > 6) return "#ffffff";
    for (char c : hex)
        if (!isxdigit(static_cast<unsigned char>(c))) return "#ffffff";
    // Short text is read as a number whose leading zeros were dropped: "ff00" becomes "#00ff00".
    // Without the padding CSS would take three or four digits as its own shorthand, and "f00"
    // would turn red instead of "#000f00".
    std::string padded = std::string(6 - hex.size(), '0') + hex;
    return "#" + padded;
}

// "medium", an empty size and any unknown one share the middle size, so a line is drawn whatever
// the camera was sent.
const char *font_px(const std::string &size) {
    if (size == "large") return "40px";
    if (size == "small") return "20px";
    return "28px";
}

// Each three bytes become four characters of 6 bits. The casts to uint8_t matter: where char is
// signed, a picture byte from 0x80 up would otherwise be sign-extended and spoil the bits of its
// neighbours.
std::string base64(const std::string &in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an input of fewer than two
    // bytes. After the loop zero, one or two bytes are left.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // One byte left gives two characters and two "=": "M" is 0x4D, so v is 0x4D0000, the indexes
    // are 19 and 16, and the output is "TQ==". Two bytes left give three characters and one "=".
    // An empty input matches neither case and stays empty.
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A picture that fills its box (cropped to keep its proportions), as the screen plays it.
std::string picture_img(const AdvertPicture &pic, const char *cls) {
    // cls goes in unescaped, so it has to be a literal of this code and not a text from the
    // camera.
    return "<img class=\"" + std::string(cls) + "\" alt=\"" + html_escape(pic.name) +
           "\" src=\"data:image/jpeg;base64," + base64(pic.bytes) + "\">";
}

// The page is a still, so the first picture of the set stands for the whole rotation. The result
// points into s and is valid only while s lives unchanged; it is null for an unknown or empty set.
const AdvertPicture *current_picture(const Screen &s, const std::string &set) {
    auto it = s.pictures.find(set);
    return it == s.pictures.end() || it->second.empty() ? nullptr : &it->second.front();
}

// The QR code scales to its column; its text wraps below it, inside the column.
std::string qr_block(const std::string &text, const std::string &bg) {
    std::string html = "<figure class=\"qr\">";
#ifdef ZEV_HAVE_QRENCODE
    // Version 0 lets the library choose the smallest symbol that holds the text. It returns null
    // when it cannot encode it, for example when the text is too long; the placeholder box below
    // is then drawn instead.
    QRcode *code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (code != nullptr) {
        // The light margin of two modules on each side belongs to the drawing: a symbol 21 modules
        // wide gets a view box of 25, and its module (0, 0) is drawn at (2, 2).
        int w = code->width, quiet = 2, side = w + 2 * quiet;
        html += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(side) + " " +
                std::to_string(side) +
                "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"" + css_color(bg) +
                "\"/><path fill=\"#000\" d=\"";
        // The library stores one byte per module, row by row, and the lowest bit says whether the
        // module is dark. Each dark one adds a unit square to a single path.
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                if (code->data[y * w + x] & 1)
                    html += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h1v1h-1z";
        html += "\"/></svg>";
        QRcode_free(code);
    } else
#endif
    {
        html += "<div class=\"qrbox\" style=\"background:" + css_color(bg) + "\">QR</div>";
    }
    // A long address breaks after its slashes first.
    std::string caption;
    // Escaping has to come first, or the inserted <wbr> tags would be escaped too. The entities
    // contain no slash, so none of them is split.
    for (char c : html_escape(text)) caption += c == '/' ? std::string("/<wbr>") : std::string(1, c);
    html += "<figcaption>" + caption + "</figcaption></figure>";
    return html;
}

// The information page: plate line and text lines on the left, the QR code on the right.
std::string page_block(const Screen &s) {
    const ScreenPage &p = s.page;
    if (!p.shown) return "";
    std::string h = "<div class=\"page\"><div class=\"text\">";
    if (p.has_plate)
        h += "<div class=\"plate\" style=\"color:" + css_color(p.plate_color) + "\">" + html_escape(p.plate_text) +
             "</div>\n";
    for (const auto &l : p.lines)
        h += "<div class=\"line\" style=\"font-size:" + std::string(font_px(l.font_size)) +
             ";color:" + css_color(l.color) + "\">" + html_escape(l.text) + "</div>\n";
    h += "</div>";
    if (p.has_qr) h += qr_block(p.qr_text, s.qr_bg_color);
    h += "</div>\n";
    return h;
}

// Describes the settings in words, including those the drawing cannot show. The camera's own texts
// are joined in raw and the finished line is escaped once at the end, so the parts must not be
// escaped here as well.
std::string settings_line(const Screen &s) {
    std::string backlight =
        s.backlight <= 0 ? "backlight not set" : "backlight " + std::to_string(s.backlight) + " of 10";
    std::string layout = s.split == "halfScreen"   ? "layout half screen"
                         : s.split == "fullScreen" ? "layout full screen"
                         : s.split.empty()         ? "layout not set (full screen)"
                                                   : "layout " + s.split;
    std::string control = s.ctrl_mode.empty() ? "control mode not set" : "control mode " + s.ctrl_mode;
    std::string dir = s.display_dir == "invert" ? "upside down"
                      : s.display_dir.empty()   ? "upright (not set)"
                                                : "upright";
    std::string line = backlight + " · " + layout + " · " + control + " · " + dir;
    if (s.pic_switch_time > 0) line += " · next picture after " + std::to_string(s.pic_switch_time);
    if (s.plate_show_time > 0) line += " · plate shown for " + std::to_string(s.plate_show_time);
    return html_escape(line);
}

// Positions follow from the constants in the header, so the drawing and code that samples it stay
// in step when one changes. With the present values the bezel starts at 40 pixels from the top and
// the part below it at 56 + 432 + 16 + 16 = 520. The ".area.left" rules for the plate and the QR
// column win over the plain ones through their higher specificity, wherever they stand.
std::string style() {
    const int bezel_top = kScreenTop - kBezel, below = kScreenTop + kScreenHeight + kBezel + 16;
    return "<style>"
           "html,body{margin:0;padding:0}"
           "body{font-family:sans-serif;background:#222;color:#eee;width:" +
           px(kPageWidth) + ";min-height:" + px(below + 200) +
           "}"
           ".settings{position:absolute;left:" +
           px(kScreenLeft - kBezel) + ";top:8px;width:" + px(kScreenWidth + 2 * kBezel) +
           ";font-size:13px;color:#bbb;white-space:nowrap;overflow:hidden}"
           ".bezel{position:absolute;left:" +
           px(kScreenLeft - kBezel) + ";top:" + px(bezel_top) + ";width:" + px(kScreenWidth + 2 * kBezel) +
           ";height:" + px(kScreenHeight + 2 * kBezel) +
           ";background:#555;border-radius:6px}"
           ".screen{position:absolute;left:" +
           px(kScreenLeft) + ";top:" + px(kScreenTop) + ";width:" + px(kScreenWidth) + ";height:" + px(kScreenHeight) +
           ";background:#000;overflow:hidden}"
           ".screen.invert{transform:rotate(180deg)}"
           ".area{position:absolute;top:0;bottom:0;overflow:hidden}"
           ".area.full{left:0;right:0}.area.left{left:0;width:50%}"
           ".area.right{right:0;width:50%;border-left:2px solid #333;box-sizing:border-box}"
           ".advert{position:absolute;left:0;top:0;width:100%;height:100%;object-fit:cover}"
           ".empty{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;color:#666;"
           "font-size:16px}"
           ".page{position:absolute;left:0;top:0;right:0;padding:16px;display:flex;gap:16px;"
           "background:rgba(0,0,0,0.6);box-sizing:border-box;max-height:100%;overflow:hidden}"
           ".text{flex:1;min-width:0;overflow-wrap:anywhere}"
           ".plate{font-size:56px;font-weight:bold;line-height:1.1;white-space:nowrap;overflow:hidden}"
           ".line{line-height:1.2}"
           // Half the width: a smaller plate line and QR column, so that a plate stays on one line.
           ".area.left .plate{font-size:40px}.area.left .qr{flex-basis:128px;width:128px}"
           ".qr{flex:0 0 " +
           px(kQrWidth) + ";width:" + px(kQrWidth) +
           ";margin:0}"
           ".qr svg,.qrbox{display:block;width:100%;height:auto;aspect-ratio:1}"
           ".qrbox{color:#000;display:flex;align-items:center;justify-content:center}"
           ".qr figcaption{font-size:12px;color:#ddd;margin-top:4px;overflow-wrap:anywhere;max-height:4.8em;"
           "overflow:hidden}"
           ".dim{position:absolute;inset:0;background:#000;pointer-events:none}"
           ".below{position:absolute;left:" +
           px(kScreenLeft - kBezel) + ";top:" + px(below) + ";width:" + px(kScreenWidth + 2 * kBezel) +
           "}"
           ".speaker{border:1px solid #886;background:#332;color:#ffd;padding:8px 12px;border-radius:6px;"
           "font-size:15px;overflow-wrap:anywhere}"
           ".stored{font-size:13px;color:#bbb;margin-top:8px}"
           "</style>";
}

}  // namespace

// Holds pointers into s.pictures while it builds the page, so s must not change during the call; a
// copy from ScreenState::snapshot() meets this.
std::string render_screen_html(const Screen &s) {
    std::string h = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Gate screen</title>\n" + style() +
                    "</head><body>\n<div class=\"settings\">" + settings_line(s) +
                    "</div>\n<div class=\"bezel\"></div>\n";
    // The class sits on the box that holds all layers, so pictures, page and dimming turn
    // together, while the bezel and the texts around it stay upright.
    h += std::string("<div class=\"screen") + (s.display_dir == "invert" ? " invert" : "") + "\">\n";
    const AdvertPicture *background = current_picture(s, "background");
    if (s.split == "halfScreen") {
        // The page on one half, the half-screen pictures playing on the other.
        h += "<div class=\"area left\">";
        if (background != nullptr) h += picture_img(*background, "advert background");
        h += page_block(s) + "</div>\n<div class=\"area right\">";
        const AdvertPicture *half = current_picture(s, "half");
        h += half != nullptr ? picture_img(*half, "advert half") : "<div class=\"empty\">no half-screen picture</div>";
        h += "</div>\n";
    } else {
        // Every layout but "halfScreen" ends here, also one that was not set. With neither a full
        // nor a background picture the black of the screen box shows.
        h += "<div class=\"area full\">";
        const AdvertPicture *full = current_picture(s, "full");
        if (full != nullptr)
            h += picture_img(*full, "advert full");
        else if (background != nullptr)
            h += picture_img(*background, "advert background");
        h += page_block(s) + "</div>\n";
    }
    // A black layer over everything in the box, appended last for that reason. Its opacity grows
    // by 0.07 a step: level 9 gives 0.07, level 5 gives 0.35 and level 1 gives 0.63, so the
    // darkest level stays readable. Level 0 means not set and is drawn undimmed, like 10.
    if (s.backlight >= 1 && s.backlight < 10) {
        char dim[64];
        snprintf(dim, sizeof dim, "<div class=\"dim\" style=\"opacity:%.2f\"></div>\n", 0.07 * (10 - s.backlight));
        h += dim;
    }
    h += "</div>\n<div class=\"below\">\n";
    // Spoken, not shown: the prompt is what the speaker says, apart from the screen.
    if (s.page.shown && s.page.has_voice)
        h += "<div class=\"speaker\"><b>Speaker</b> (spoken, not on the screen): &ldquo;" +
             html_escape(s.page.voice_text) + "&rdquo;</div>\n";
    // Lists all stored pictures, also those the drawing above leaves out. The map yields the sets
    // in alphabetical order, the pictures within one in their stored order.
    for (const auto &set : s.pictures) {
        h += "<div class=\"stored\">" + html_escape(set.first) + " pictures stored:";
        for (size_t i = 0; i < set.second.size(); ++i) {
            const AdvertPicture &pic = set.second[i];
            h += (i == 0 ? " " : ", ") + html_escape(pic.name) + " (" + std::to_string(pic.width) + "&times;" +
                 std::to_string(pic.height) + ")";
        }
        h += "</div>\n";
    }
    h += "</div>\n</body></html>\n";
    return h;
}

}  // namespace camsim
