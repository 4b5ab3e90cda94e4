#include "camsim/screen_html.h"

#include <cstdio>
#include <cstdlib>

#ifdef ZEV_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace camsim {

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

// A colour as the camera received it (hexadecimal text without prefix) as a CSS colour; anything
// else is shown white.
std::string css_color(const std::string &hex) {
    if (hex.empty() || hex.size() > 6) return "#ffffff";
    for (char c : hex)
        if (!isxdigit(static_cast<unsigned char>(c))) return "#ffffff";
    std::string padded = std::string(6 - hex.size(), '0') + hex;
    return "#" + padded;
}

const char *font_px(const std::string &size) {
    if (size == "large") return "40px";
    if (size == "small") return "20px";
    return "28px";
}

std::string base64(const std::string &in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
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

std::string qr_block(const std::string &text, const std::string &bg) {
    std::string html = "<figure class=\"qr\">";
#ifdef ZEV_HAVE_QRENCODE
    QRcode *code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (code != nullptr) {
        int w = code->width, quiet = 2, scale = 4, side = (w + 2 * quiet) * scale;
        html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(side) + "\" height=\"" +
                std::to_string(side) + "\"><rect width=\"100%\" height=\"100%\" fill=\"" + css_color(bg) + "\"/>";
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                if (code->data[y * w + x] & 1)
                    html += "<rect x=\"" + std::to_string((x + quiet) * scale) + "\" y=\"" +
                            std::to_string((y + quiet) * scale) + "\" width=\"" + std::to_string(scale) +
                            "\" height=\"" + std::to_string(scale) + "\"/>";
        html += "</svg>";
        QRcode_free(code);
    } else
#endif
    {
        html += "<div class=\"qrbox\" style=\"background:" + css_color(bg) + "\">QR</div>";
    }
    html += "<figcaption>" + html_escape(text) + "</figcaption></figure>";
    return html;
}

}  // namespace

std::string render_screen_html(const Screen &s) {
    const ScreenPage &p = s.page;
    std::string h =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Gate screen</title>\n<style>"
        "body{font-family:sans-serif;background:#222;color:#eee}"
        ".screen{background:#000;width:640px;min-height:360px;padding:16px;border:8px solid #444;"
        "display:flex;gap:16px}"
        ".page{flex:1}.side{width:200px}.plate{font-size:48px;font-weight:bold}"
        ".qr figcaption,.voice{font-size:14px;color:#aaa}"
        ".qrbox{width:120px;height:120px;border:4px solid #fff;color:#000;display:flex;align-items:center;"
        "justify-content:center}"
        ".thumbs img{height:60px;margin:4px;border:1px solid #666}.info{font-size:13px;color:#bbb}"
        "</style></head><body>\n";
    h += "<div class=\"info\">backlight " + std::to_string(s.backlight) + " · layout " +
         html_escape(s.split.empty() ? "fullScreen" : s.split) + " · control " +
         html_escape(s.ctrl_mode.empty() ? "-" : s.ctrl_mode) + " · display " +
         html_escape(s.display_dir.empty() ? "normal" : s.display_dir) + "</div>\n";
    double light = s.backlight <= 0 ? 1.0 : 0.3 + 0.07 * (s.backlight > 10 ? 10 : s.backlight);
    char op[32];
    snprintf(op, sizeof op, "%.2f", light);
    h += "<div class=\"screen\" style=\"opacity:" + std::string(op) + "\"><div class=\"page\">\n";
    if (p.shown) {
        if (p.has_plate)
            h += "<div class=\"plate\" style=\"color:" + css_color(p.plate_color) + "\">" + html_escape(p.plate_text) +
                 "</div>\n";
        for (const auto &l : p.lines)
            h += "<div class=\"line\" style=\"font-size:" + std::string(font_px(l.font_size)) +
                 ";color:" + css_color(l.color) + "\">" + html_escape(l.text) + "</div>\n";
        if (p.has_voice) h += "<div class=\"voice\">voice: " + html_escape(p.voice_text) + "</div>\n";
    }
    h += "</div><div class=\"side\">";
    if (p.shown && p.has_qr) h += qr_block(p.qr_text, s.qr_bg_color);
    // In the half-screen layout the other half plays the "half" advertising pictures.
    auto half = s.pictures.find("half");
    if (s.split == "halfScreen" && half != s.pictures.end() && !half->second.empty())
        h += "<img class=\"advert\" alt=\"" + html_escape(half->second.front().name) +
             "\" style=\"width:200px\" src=\"data:image/jpeg;base64," + base64(half->second.front().bytes) + "\">";
    h += "</div></div>\n";
    for (const auto &set : s.pictures) {
        h += "<h3>" + html_escape(set.first) + " pictures</h3><div class=\"thumbs\">";
        for (const auto &pic : set.second)
            h += "<img alt=\"" + html_escape(pic.name) + "\" title=\"" + html_escape(pic.name) + " " +
                 std::to_string(pic.width) + "x" + std::to_string(pic.height) + "\" src=\"data:image/jpeg;base64," +
                 base64(pic.bytes) + "\">";
        h += "</div>\n";
    }
    h += "</body></html>\n";
    return h;
}

}  // namespace camsim
