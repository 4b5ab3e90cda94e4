// The gate screen: lcd mode|light|split|param|clear-osd|clear-pics|show|upload-pic.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

const char *kUsage =
    "lcd mode 1|2 | lcd light 1-10 | lcd split 1|2 | lcd param SWITCH SHOW DIR COLOR | lcd clear-osd |\n"
    "    lcd clear-pics 1|2 | lcd upload-pic 1|2|3 FILE |\n"
    "    lcd show [--plate TEXT] [--plate-color RRGGBB] [--line TEXT[@SIZE[@RRGGBB]]]... [--qr URL] [--voice TEXT]";

bool parse_u32(const std::string &t, unsigned *out, int base = 0) {
    if (t.empty()) return false;
    char *end = nullptr;
    unsigned long long v = strtoull(t.c_str(), &end, base);
    if (*end != '\0' || v > 0xFFFFFFFFULL) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

struct PicUpload {
    void *h;
    unsigned type;
    const char *path;
};

int upload_pic(void *p) {
    auto *u = static_cast<PicUpload *>(p);
    return ZEV_CAMSDK_UploadAdvertPic(u->h, u->type, u->path);
}

int lcd_show(Session &s, const std::vector<std::string> &a) {
    LcdShowInfo info;
    memset(&info, 0, sizeof info);
    std::string qr, voice;
    bool has_qr = false, has_voice = false, has_plate = false;
    int lines = 0;
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string &k = a[i];
        if (i + 1 >= a.size()) return bad_argument(kUsage);
        const std::string &v = a[++i];
        if (k == "--plate") {
            has_plate = true;
            if (v.size() >= sizeof info.aucPlateText) return bad_argument(kUsage);
            snprintf(info.aucPlateText, sizeof info.aucPlateText, "%s", v.c_str());
        } else if (k == "--plate-color") {
            if (!parse_u32(v, &info.uiPlateColor, 16)) return bad_argument(kUsage);
        } else if (k == "--line") {
            if (lines == 4) return bad_argument(kUsage);
            LcdLineInfo &l = info.atLineInfo[lines++];
            std::string text = v;
            l.uiFontSize = 1;
            l.uiTextColor = 0xFFFFFF;
            size_t at = text.find('@');
            if (at != std::string::npos) {
                std::string rest = text.substr(at + 1);
                text = text.substr(0, at);
                size_t at2 = rest.find('@');
                std::string size = rest.substr(0, at2);
                if (size == "large")
                    l.uiFontSize = 0;
                else if (size == "medium")
                    l.uiFontSize = 1;
                else if (size == "small")
                    l.uiFontSize = 2;
                else if (!parse_u32(size, &l.uiFontSize))
                    return bad_argument(kUsage);
                if (at2 != std::string::npos && !parse_u32(rest.substr(at2 + 1), &l.uiTextColor, 16))
                    return bad_argument(kUsage);
            }
            if (text.size() >= sizeof l.aucLineText) return bad_argument(kUsage);
            snprintf(l.aucLineText, sizeof l.aucLineText, "%s", text.c_str());
        } else if (k == "--qr") {
            has_qr = true;
            qr = v;
        } else if (k == "--voice") {
            has_voice = true;
            voice = v;
        } else {
            return bad_argument(kUsage);
        }
    }
    info.uiTextType = has_plate ? 0 : 1;
    int r = ZEV_CAMSDK_SetLcdShowInfo(
        s.handle, &info, has_qr ? 1 : 0, has_qr ? reinterpret_cast<const unsigned char *>(qr.c_str()) : nullptr,
        has_voice ? 1 : 0, has_voice ? reinterpret_cast<const unsigned char *>(voice.c_str()) : nullptr);
    Output o(s.opt, "lcd show");
    o.add("textType", has_plate ? "plateline" : "anyline");
    if (has_plate) o.add("plate", info.aucPlateText);
    return o.print(r);
}

}  // namespace

int cmd_lcd(Session &s, const std::vector<std::string> &a) {
    if (a.empty()) return bad_argument(kUsage);
    const std::string &sub = a[0];
    unsigned v = 0;
    if (sub == "mode" && a.size() == 2 && parse_u32(a[1], &v))
        return Output(s.opt, "lcd mode")
            .add("mode", static_cast<long long>(v))
            .print(ZEV_CAMSDK_SetLcdCtrlMode(s.handle, v));
    if (sub == "light" && a.size() == 2 && parse_u32(a[1], &v))
        return Output(s.opt, "lcd light")
            .add("level", static_cast<long long>(v))
            .print(ZEV_CAMSDK_SetLcdBkLight(s.handle, v));
    if (sub == "split" && a.size() == 2 && parse_u32(a[1], &v))
        return Output(s.opt, "lcd split")
            .add("split", static_cast<long long>(v))
            .print(ZEV_CAMSDK_SetSplitScreen(s.handle, v));
    if (sub == "clear-osd" && a.size() == 1) return Output(s.opt, "lcd clear-osd").print(ZEV_CAMSDK_ClearOsd(s.handle));
    if (sub == "clear-pics" && a.size() == 2 && parse_u32(a[1], &v))
        return Output(s.opt, "lcd clear-pics")
            .add("type", static_cast<long long>(v))
            .print(ZEV_CAMSDK_ClearAdvertPic(s.handle, v));
    if (sub == "param" && a.size() == 5) {
        LcdParam p;
        if (!parse_u32(a[1], &p.uiPicSwitchTime) || !parse_u32(a[2], &p.uiPlateShowTime) ||
            !parse_u32(a[3], &p.uiScreenDisplayDir) || !parse_u32(a[4], &p.uiQRCodeBgColor, 16))
            return bad_argument(kUsage);
        return Output(s.opt, "lcd param").print(ZEV_CAMSDK_SetLcdParam(s.handle, &p));
    }
    if (sub == "upload-pic" && a.size() == 3 && parse_u32(a[1], &v)) {
        struct stat st;
        long long size = stat(a[2].c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        PicUpload u{s.handle, v, a[2].c_str()};
        int r = with_progress("uploading " + a[2], size, upload_pic, &u);
        return Output(s.opt, "lcd upload-pic").add("file", a[2]).add("size", size).print(r);
    }
    if (sub == "show") return lcd_show(s, a);
    return bad_argument(kUsage);
}

}  // namespace zevcam
