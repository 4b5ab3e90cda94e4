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
#include "proctrl/protocol.h"
#include "support/json.h"
#include "support/log.h"
#include "support/owned.h"
#include "support/textbuf.h"

namespace zev {

namespace {

// Checks one screen page given by the host, builds its JSON message and sends it. The export runs
// the check first and the builder second, because the builder relies on ranges and encodings
// already being right and reports only a failure to build. Both take the number of lines from the
// same function, so a line that is sent is a line that was checked. The message is heap text that
// the export owns until the send returns.
constexpr unsigned int kMaxColor = 0xFFFFFFu;
// Counted in bytes, not characters: a three-byte UTF-8 character uses up three of the 18.
constexpr size_t kPlateTextMax = 18;
const char *const kFontNames[3] = {"large", "medium", "small"};
// Byte limits indexed by uiFontSize, in the same order as kFontNames; the two tables must change
// together.
constexpr size_t kFontTextMax[3] = {64, 84, 128};

// Appends a text field of a record, which need not hold a NUL, JSON-escaped.
bool lcd_add_field(TextBuf *m, const char *field, size_t field_size) {
    TextBuf plain;
    return plain.add(field, strnlen(field, field_size)) && m->add_escaped(plain.text());
}

// Holds a colour as hex text. A temporary of it lives until the end of the full expression, so its
// text can be passed straight to addf. Checked colours need at most six digits; an eight-digit
// value would be cut to seven.
struct ColorText {
    char text[8];
    explicit ColorText(unsigned int color) { snprintf(text, sizeof text, "%X", color); }
};

// A plate page (type 0) uses the first two entries of atLineInfo, any other type all four.
size_t lcd_used_lines(const LcdShowInfo *info) { return info->uiTextType == 0 ? 2 : 4; }

// The checks of a page, in their order; ZEV_OK, or ZEV_ERR_PARAM with the refusal logged.
int lcd_show_info_check(const char *address, const LcdShowInfo *info, unsigned int qr_flag, const unsigned char *qr,
                        unsigned int voice_flag, const unsigned char *voice) {
    // Comes first because the later checks read through these pointers. A null QR or voice pointer
    // is accepted while its flag is not 1.
    if (info == nullptr || (qr_flag == 1 && qr == nullptr) || (voice_flag == 1 && voice == nullptr)) {
        CLog::Logf(kError, "%s %s", address,
                   "SetLcdShowInfo参数错误1,NULL==ptLcdShowInfo或者pucQRCodeUrl或者pucVoiceInfo");
        return ZEV_ERR_PARAM;
    }
    if (info->uiTextType > 1 || qr_flag > 1 || voice_flag > 1) {
        CLog::Logf(kError, "%s %s %d %s %d %s %d", address,
                   "SetLcdShowInfo参数错误2,uiTextType=", static_cast<int>(info->uiTextType),
                   "uiSetQRCodeUrl=", static_cast<int>(qr_flag), "uiSetVoiceInfo=", static_cast<int>(voice_flag));
        return ZEV_ERR_PARAM;
    }
    if (info->uiTextType == 0) {
        size_t len = strnlen(info->aucPlateText, sizeof info->aucPlateText);
        if (info->uiPlateColor > kMaxColor || len > kPlateTextMax) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo车牌文字信息参数不符合规范");
            return ZEV_ERR_PARAM;
        }
        if (!utf8_lcd_valid(reinterpret_cast<const unsigned char *>(info->aucPlateText), len)) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo车牌文字信息不是utf8编码");
            return ZEV_ERR_PARAM;
        }
    }
    // Unused lines are not looked at: on a plate page the last two entries may hold anything.
    for (size_t i = 0; i < lcd_used_lines(info); ++i) {
        const LcdLineInfo &line = info->atLineInfo[i];
        size_t len = strnlen(line.aucLineText, sizeof line.aucLineText);
        // The font size must be tested before it indexes kFontTextMax; the short-circuit keeps a
        // size of 3 from reading past the table. With size 1, a text of 84 bytes passes and one of
        // 85 is refused.
        if (line.uiFontSize > 2 || line.uiTextColor > kMaxColor || len > kFontTextMax[line.uiFontSize]) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo自定义行文字信息参数不符合规范");
            return ZEV_ERR_PARAM;
        }
        if (!utf8_lcd_valid(reinterpret_cast<const unsigned char *>(line.aucLineText), len)) {
            CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo自定义行文字信息参数不是utf8编码");
            return ZEV_ERR_PARAM;
        }
    }
    // Unlike the record's fields, this text has no known size, so the host must end it with a NUL.
    // No length limit is applied here.
    if (qr_flag == 1 && !utf8_lcd_valid(qr, strlen(reinterpret_cast<const char *>(qr)))) {
        CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo二维码url不是utf8编码");
        return ZEV_ERR_PARAM;
    }
    if (voice_flag == 1 && !utf8_lcd_valid(voice, strlen(reinterpret_cast<const char *>(voice)))) {
        CLog::Logf(kError, "%s %s", address, "SetLcdShowInfo语音信息不是utf8编码");
        return ZEV_ERR_PARAM;
    }
    return ZEV_OK;
}

}  // namespace

// Results of most appends are ignored on the way; the single failed() test near the end covers
// them, so no partial message is returned.
char *lcd_show_info_message(const LcdShowInfo *info, const unsigned char *qr_text, const unsigned char *voice_text,
                            size_t *len) {
    if (info == nullptr) return nullptr;
    bool plate_line = info->uiTextType == 0;
    TextBuf m;
    m.addf("{\n\"cmd\": \"lcdShowInfo\",\n\"showInfo\": {\n\"textType\": \"%s\",\n",
           plate_line ? "plateline" : "anyline");
    if (plate_line) {
        m.add(" \"plateInfo\": {\n\"plateNum\": \"");
        if (!lcd_add_field(&m, info->aucPlateText, sizeof info->aucPlateText)) return nullptr;
        m.addf("\",\n\"textColor\": \"%s\"\n},\n", ColorText(info->uiPlateColor).text);
    }
    // The entries are separated by commas, none after the last.
    m.add("\"lineInfo\":[");
    size_t used = lcd_used_lines(info);
    for (size_t i = 0; i < used; ++i) {
        const LcdLineInfo &line = info->atLineInfo[i];
        if (i > 0) m.add(",");
        m.add("\n{\n\"lineText\":\"");
        if (!lcd_add_field(&m, line.aucLineText, sizeof line.aucLineText)) return nullptr;
        // The clamp keeps the index inside the table even for a caller that skipped the check: a
        // size of 7 would be sent as "small".
        m.addf("\",\n\"fontSize\":\"%s\",\n\"textColor\":\"%s\"\n}",
               kFontNames[line.uiFontSize > 2 ? 2 : line.uiFontSize], ColorText(line.uiTextColor).text);
    }
    m.add("\n]");
    if (qr_text != nullptr) {
        m.add(",\n\"QRcodeUrl\":\"");
        m.add_escaped(reinterpret_cast<const char *>(qr_text));
        m.add("\"");
    }
    // Closes showInfo, so the QR code sits inside that object while voiceInfo follows as its
    // sibling. Moving either block across this line changes the message's structure.
    m.add("}\n");
    if (voice_text != nullptr) {
        m.add(",\n\"voiceInfo\": {\n\"voiceText\": \"");
        m.add_escaped(reinterpret_cast<const char *>(voice_text));
        m.add("\"\n}");
    }
    m.add("\n}");
    if (m.failed()) return nullptr;
    if (len != nullptr) *len = m.len();
    // The first release takes the text out of the buffer with its owner, the second takes it from
    // that owner; the caller must then free it.
    return m.release().release();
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
        return ZEV_ERR_HANDLE;
    }
    int checked =
        lcd_show_info_check(h->address, ptLcdShowInfo, uiSetQRCodeUrl, pucQRCodeUrl, uiSetVoiceInfo, pucVoiceInfo);
    if (checked != ZEV_OK) return checked;
    size_t len = 0;
    // A text whose flag is 0 is passed as nullptr, so its field is left out even when the host
    // supplied a pointer.
    HeapText message(lcd_show_info_message(ptLcdShowInfo, uiSetQRCodeUrl == 1 ? pucQRCodeUrl : nullptr,
                                           uiSetVoiceInfo == 1 ? pucVoiceInfo : nullptr, &len));
    if (!message) return ZEV_ERR_NOMEM;
    // A frame's body length is a 32-bit int; a page beyond it cannot be framed.
    if (len > static_cast<size_t>(INT_MAX)) return ZEV_ERR_PARAM;
    return sdk_send_command(h, kCmdLcdShowInfo, message.get(), static_cast<int>(len), nullptr, nullptr);
}
