// ZEV_CAMSDK_SetLcdShowInfo: one information page of the gate screen (a plate line with two text
// lines, or four free lines), optionally with a QR code and a spoken prompt.
#include "api/show_info.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "proctrl/frame.h"
#include "support/json.h"
#include "support/log.h"

namespace zev {

namespace {

constexpr unsigned int kMaxColor = 0xFFFFFFu;
constexpr size_t kPlateTextMax = 18;
const char *const kFontNames[3] = {"large", "medium", "small"};
constexpr size_t kFontTextMax[3] = {64, 84, 128};

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// A malloc'd text of exactly the formatted size; empty on no memory.
__attribute__((format(printf, 1, 2))) HeapText lcd_format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    char *out = n < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (out != nullptr) vsnprintf(out, static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    return HeapText(out);
}

HeapText lcd_escape(const char *text) {
    size_t cap = json_escaped_len(text) + 1;
    HeapText out(static_cast<char *>(malloc(cap)));
    if (out) json_escape(text, out.get(), cap);
    return out;
}

// A text field of a record, which need not hold a NUL.
HeapText lcd_escape_field(const char *field, size_t field_size) {
    HeapText plain = lcd_format("%.*s", static_cast<int>(field_size), field);
    return plain ? lcd_escape(plain.get()) : nullptr;
}

struct ColorText {
    char text[8];
    explicit ColorText(unsigned int color) { snprintf(text, sizeof text, "%X", color); }
};

size_t lcd_used_lines(const LcdShowInfo *info) { return info->uiTextType == 0 ? 2 : 4; }

// The checks of a page, in their order; 0 or 2 with the refusal logged.
int lcd_show_info_check(const char *address, const LcdShowInfo *info, unsigned int qr_flag, const unsigned char *qr,
                        unsigned int voice_flag, const unsigned char *voice) {
    if (info == nullptr || (qr_flag == 1 && qr == nullptr) || (voice_flag == 1 && voice == nullptr)) {
        CLog::Logf(kError, "%s %s", address,
                   "SetLcdShowInfo参数错误1,NULL==ptLcdShowInfo或者pucQRCodeUrl或者pucVoiceInfo");
        return 2;
    }
    if (info->uiTextType > 1 || qr_flag > 1 || voice_flag > 1) {
        CLog::Logf(kError, "%s %s %d %s %d %s %d", address,
                   "SetLcdShowInfo参数错误2,uiTextType=", static_cast<int>(info->uiTextType),
                   "uiSetQRCodeUrl=", static_cast<int>(qr_flag), "uiSetVoiceInfo=", static_cast<int>(voice_flag));
        return 2;
    }
    if (info->uiTextType == 0) {
        size_t len = strnlen(info->aucPlateText, sizeof info->aucPlateText);
        if (info->uiPlateColor > kMaxColor || len > kPlateTextMax) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo车牌文字信息参数不符合规范");
            return 2;
        }
        if (!lcd_utf8_valid(reinterpret_cast<const unsigned char *>(info->aucPlateText), len)) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo车牌文字信息不是utf8编码");
            return 2;
        }
    }
    for (size_t i = 0; i < lcd_used_lines(info); ++i) {
        const LcdLineInfo &line = info->atLineInfo[i];
        size_t len = strnlen(line.aucLineText, sizeof line.aucLineText);
        if (line.uiFontSize > 2 || line.uiTextColor > kMaxColor || len > kFontTextMax[line.uiFontSize]) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo自定义行文字信息参数不符合规范");
            return 2;
        }
        if (!lcd_utf8_valid(reinterpret_cast<const unsigned char *>(line.aucLineText), len)) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo自定义行文字信息参数不是utf8编码");
            return 2;
        }
    }
    if (qr_flag == 1 && !lcd_utf8_valid(qr, strlen(reinterpret_cast<const char *>(qr)))) {
        CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo二维码url不是utf8编码");
        return 2;
    }
    if (voice_flag == 1 && !lcd_utf8_valid(voice, strlen(reinterpret_cast<const char *>(voice)))) {
        CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo语音信息不是utf8编码");
        return 2;
    }
    return 0;
}

}  // namespace

bool lcd_utf8_valid(const unsigned char *text, size_t len) {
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

char *lcd_show_info_message(const LcdShowInfo *info, const unsigned char *qr_text, const unsigned char *voice_text,
                            size_t *len) {
    if (info == nullptr) return nullptr;
    bool plate_line = info->uiTextType == 0;

    HeapText plate = lcd_format("%s", "");
    if (plate_line) {
        HeapText text = lcd_escape_field(info->aucPlateText, sizeof info->aucPlateText);
        if (!text) return nullptr;
        plate = lcd_format(" \"plateInfo\": {\n\"plateNum\": \"%s\",\n\"textColor\": \"%s\"\n},\n", text.get(),
                           ColorText(info->uiPlateColor).text);
    }
    if (!plate) return nullptr;

    HeapText entries[4];
    size_t used = lcd_used_lines(info);
    for (size_t i = 0; i < used; ++i) {
        const LcdLineInfo &line = info->atLineInfo[i];
        HeapText text = lcd_escape_field(line.aucLineText, sizeof line.aucLineText);
        if (!text) return nullptr;
        entries[i] =
            lcd_format("\n{\n\"lineText\":\"%s\",\n\"fontSize\":\"%s\",\n\"textColor\":\"%s\"\n}", text.get(),
                       kFontNames[line.uiFontSize > 2 ? 2 : line.uiFontSize], ColorText(line.uiTextColor).text);
        if (!entries[i]) return nullptr;
    }
    // The entries are separated by commas, none after the last.
    HeapText lines = used == 2 ? lcd_format("\"lineInfo\":[%s,%s\n]", entries[0].get(), entries[1].get())
                               : lcd_format("\"lineInfo\":[%s,%s,%s,%s\n]", entries[0].get(), entries[1].get(),
                                            entries[2].get(), entries[3].get());
    if (!lines) return nullptr;

    HeapText qr = lcd_format("%s", "");
    if (qr_text != nullptr) {
        HeapText text = lcd_escape(reinterpret_cast<const char *>(qr_text));
        if (!text) return nullptr;
        qr = lcd_format(",\n\"QRcodeUrl\":\"%s\"", text.get());
    }
    if (!qr) return nullptr;

    HeapText voice = lcd_format("%s", "");
    if (voice_text != nullptr) {
        HeapText text = lcd_escape(reinterpret_cast<const char *>(voice_text));
        if (!text) return nullptr;
        voice = lcd_format(",\n\"voiceInfo\": {\n\"voiceText\": \"%s\"\n}", text.get());
    }
    if (!voice) return nullptr;

    HeapText message =
        lcd_format("{\n\"cmd\": \"lcdShowInfo\",\n\"showInfo\": {\n\"textType\": \"%s\",\n%s%s%s}\n%s\n}",
                   plate_line ? "plateline" : "anyline", plate.get(), lines.get(), qr.get(), voice.get());
    if (!message) return nullptr;
    if (len != nullptr) *len = strlen(message.get());
    return message.release();
}

}  // namespace zev

using namespace zev;

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdShowInfo(void *handle, const LcdShowInfo *ptLcdShowInfo,
                                                                  unsigned int uiSetQRCodeUrl,
                                                                  const unsigned char *pucQRCodeUrl,
                                                                  unsigned int uiSetVoiceInfo,
                                                                  const unsigned char *pucVoiceInfo) {
    SdkRef h(handle);
    if (h == nullptr) {
        CLog::Logf(kError, "%s", "sdk handle为NULL");
        return 1;
    }
    int checked =
        lcd_show_info_check(h->address, ptLcdShowInfo, uiSetQRCodeUrl, pucQRCodeUrl, uiSetVoiceInfo, pucVoiceInfo);
    if (checked != 0) return checked;
    size_t len = 0;
    HeapText message(lcd_show_info_message(ptLcdShowInfo, uiSetQRCodeUrl == 1 ? pucQRCodeUrl : nullptr,
                                           uiSetVoiceInfo == 1 ? pucVoiceInfo : nullptr, &len));
    if (!message) return 3;
    // A frame's body length is a 32-bit int; a page beyond it cannot be framed.
    if (len > static_cast<size_t>(INT_MAX)) return 2;
    return send_plain(h, kCmdLcdShowInfo, message.get(), static_cast<int>(len));
}
