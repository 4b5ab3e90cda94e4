// Information pages: the UTF-8 check, the page message, the argument checks with their log lines,
// and what the emulated camera's screen shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "api/lcd_screen_fixture.h"
#include "api/show_info.h"

namespace {

using U = const unsigned char *;

// Copies text into a fixed array whose size N is deduced from the argument. The length must be
// strictly below N, so at least one NUL stays behind the text, and the memset leaves nothing of an
// earlier value. A text that is too long fails the test but returns only from this function: the
// caller goes on with dst unchanged. Texts without a NUL are therefore built with memset directly.
template <size_t N>
void set_text(char (&dst)[N], const std::string &text) {
    ASSERT_LT(text.size(), N);
    memset(dst, 0, N);
    memcpy(dst, text.data(), text.size());
}

// A valid page with a plate and two lines. kPlatePageMessage and the expected screen text spell
// out these values, so a change here must be made there too.
LcdShowInfo plate_page() {
    LcdShowInfo p = {};
    p.uiTextType = 0;
    p.uiPlateColor = 0xFF0000;
    set_text(p.aucPlateText, "京A12345");
    // Font size 0 is sent as "large" and 2 as "small". Colours go out as hexadecimal without
    // leading zeros, so 0x00FF00 becomes "FF00".
    p.atLineInfo[0] = {0, 0x00FF00, 0, {}};
    set_text(p.atLineInfo[0].aucLineText, "欢迎光临");
    p.atLineInfo[1] = {2, 0xFFFFFF, 0, {}};
    set_text(p.atLineInfo[1].aucLineText, "请缴费 10 元");
    // Entries 2 and 3 are not used with a plate line: nothing in them is looked at.
    p.atLineInfo[2] = {7, 0x7FFFFFFF, 0, {}};
    // 0xC3 in every byte gives a text with no NUL that is not accepted UTF-8 either, and font size
    // 7 is out of range. A check that looked at this entry would refuse the page.
    memset(p.atLineInfo[2].aucLineText, 0xC3, sizeof p.atLineInfo[2].aucLineText);
    p.atLineInfo[3] = {9, 0xFFFFFFFF, 0, {}};
    return p;
}

// A valid page of four free lines. kFreePageMessage spells out its values.
LcdShowInfo free_page() {
    LcdShowInfo p = {};
    p.uiTextType = 1;
    const char *texts[4] = {"A", "第二行", "Line \"3\"", ""};
    for (int i = 0; i < 4; ++i) {
        // i % 3 gives 0, 1, 2, 0, so the lines are large, medium, small and large again, and all
        // three sizes appear.
        p.atLineInfo[i].uiFontSize = static_cast<unsigned>(i % 3);
        // Colour 0 must come out as the single digit "0" and 0xFF as "FF".
        p.atLineInfo[i].uiTextColor = i == 3 ? 0xFFu : 0u;
        set_text(p.atLineInfo[i].aucLineText, texts[i]);
    }
    return p;
}

// Builds the message without a camera or a handle. NULL for qr or voice leaves that part out of
// the message. The returned text belongs to the caller and is released with free, hence the copy
// into a string first.
std::string message_of(const LcdShowInfo &p, const char *qr, const char *voice) {
    size_t len = 0;
    char *text = zev::lcd_show_info_message(&p, reinterpret_cast<U>(qr), reinterpret_cast<U>(voice), &len);
    EXPECT_NE(text, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty string is returned instead of reading through NULL.
    if (text == nullptr) return "";
    std::string out(text, len);
    // Equal lengths show both that the text ends in a NUL at len and that no NUL lies inside it.
    EXPECT_EQ(strlen(text), len);
    free(text);
    return out;
}

// Compared byte for byte, so the line breaks, the space before "plateInfo" and the uneven spacing
// after colons are all part of the expectation. Reformatting this literal breaks the tests that
// use it.
const char kPlatePageMessage[] = R"({
"cmd": "lcdShowInfo",
"showInfo": {
"textType": "plateline",
 "plateInfo": {
"plateNum": "京A12345",
"textColor": "FF0000"
},
"lineInfo":[
{
"lineText":"欢迎光临",
"fontSize":"large",
"textColor":"FF00"
},
{
"lineText":"请缴费 10 元",
"fontSize":"small",
"textColor":"FFFFFF"
}
],
"QRcodeUrl":"https://pay.example/?id=7"}
,
"voiceInfo": {
"voiceText": "京A12345 请通行"
}
})";

// Without a QR code the object closes directly after the line list, and without voice an empty
// line stands where voiceInfo would be. In a raw string the backslashes around 3 are real
// characters: they are the JSON escapes of the quotation marks in the page.
const char kFreePageMessage[] = R"({
"cmd": "lcdShowInfo",
"showInfo": {
"textType": "anyline",
"lineInfo":[
{
"lineText":"A",
"fontSize":"large",
"textColor":"0"
},
{
"lineText":"第二行",
"fontSize":"medium",
"textColor":"0"
},
{
"lineText":"Line \"3\"",
"fontSize":"small",
"textColor":"0"
},
{
"lineText":"",
"fontSize":"large",
"textColor":"FF"
}
]}

})";

// The table fixes how many continuation bytes (0x80 to 0xBF) follow a lead byte: two after 0xE0 to
// 0xEF, three after 0xF0 to 0xF7, four after 0xF8 to 0xFB and after 0xFE and 0xFF, five after 0xFC
// and 0xFD. This differs from standard UTF-8, which accepts é and refuses leads from 0xF8 up. The
// GBK plate is joined from two literals because the A would otherwise be read as a further digit
// of the hex escape.
TEST(LcdUtf8, AcceptsOnlyTheSequencesTheScreenTakes) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII 0-9 ~", true},
        {"京A12345", true},
        {"\xF0\x9F\x98\x80", true},          // four bytes
        {"\xF8\x88\x80\x80\x80", true},      // lead 0xF8: four continuation bytes
        {"\xFE\x80\x80\x80\x80", true},      // lead 0xFE: four as well
        {"\xFC\x84\x80\x80\x80\x80", true},  // lead 0xFC: five
        // Each end of every lead-byte range.
        {"\xE0\xA0\x80", true},
        {"\xEF\xBC\xA1\xEF\xBF\xBD", true},  // full-width Ａ, U+FFFD: lead 0xEF
        {"\xF7\xBF\xBF\xBF", true},
        {"\xFB\x80\x80\x80\x80", true},
        {"\xFD\x80\x80\x80\x80\x80", true},
        {"\xFF\xBF\xBF\xBF\xBF", true},
        {"\xEF\xBC", false},
        {"\xE0\x7F\x80", false},
        {"\xE0\xA0\xC0", false},
        {"caf\xC3\xA9", false},              // é: two-byte sequences are refused
        {"\xC0\x80", false},
        {"\xDF\xBF", false},
        {"\x80", false},  // a continuation byte on its own
        {"\xBF-abc", false},
        {"\xE4\xB8", false},  // a Chinese character cut off
        {"ab\xE4\xB8\xAD\xE4", false},
        {"\xE4\x41\x41", false},  // a lead byte followed by ASCII
        {"\xE4\xB8\xC0", false},
        {"\xF0\x9F\x98", false},
        {"\xFC\x84\x80\x80\x80", false},
        {std::string("\xBE\xA9") + "A12345", false},  // the same plate written in GBK
    };
    for (const auto &c : cases) {
        // The length is passed separately, so the check does not depend on a NUL. On failure the
        // bytes are printed escaped, since many of them are not readable text.
        EXPECT_EQ(zev::utf8_lcd_valid(reinterpret_cast<U>(c.bytes.data()), c.bytes.size()), c.valid)
            << testing::PrintToString(c.bytes);
    }
    // Only the given length is examined.
    EXPECT_FALSE(zev::utf8_lcd_valid(reinterpret_cast<U>("\xE4\xB8\xAD"), 2));
    // The lone lead byte 0xE4 is the third byte, just outside the given length of 2, so the text
    // counts as plain "ab".
    EXPECT_TRUE(zev::utf8_lcd_valid(reinterpret_cast<U>("ab\xE4"), 2));
    // With length 0 there is nothing to read, so a NULL pointer is accepted.
    EXPECT_TRUE(zev::utf8_lcd_valid(nullptr, 0));
}

TEST(LcdShowInfoMessage, PlateLinePageWithQrCodeAndVoice) {
    EXPECT_EQ(message_of(plate_page(), "https://pay.example/?id=7", "京A12345 请通行"), kPlatePageMessage);
}

TEST(LcdShowInfoMessage, FreeLinesPageWithoutQrCodeOrVoice) {
    LcdShowInfo p = free_page();
    // With free lines the plate fields are neither examined nor sent.
    p.uiPlateColor = 0x12345678;
    // Leaves the plate text without a NUL, and the colour above is beyond 0xFFFFFF. Either would
    // show in the message if the plate were used.
    memset(p.aucPlateText, 'Z', sizeof p.aucPlateText);
    EXPECT_EQ(message_of(p, nullptr, nullptr), kFreePageMessage);
}

TEST(LcdShowInfoMessage, EveryTextIsEscapedInFull) {
    LcdShowInfo p = free_page();
    std::string controls(128, '\x01');
    for (auto &line : p.atLineInfo) {
        // Size 2 is the one for which SetLcdShowInfo accepts a text of 128 bytes.
        line.uiFontSize = 2;
        set_text(line.aucLineText, controls);
    }
    std::string qr(5000, '"');
    std::string msg = message_of(p, qr.c_str(), "a\\b\nc");
    std::string escaped_line;
    for (int i = 0; i < 128; ++i) escaped_line += "\\u0001";
    // The search pattern includes the closing quotation mark and comma, so a shortened line does
    // not match. Stepping at by one after a hit keeps the loop from finding the same line again.
    size_t at = 0;
    int found = 0;
    while ((at = msg.find("\"lineText\":\"" + escaped_line + "\",", at)) != std::string::npos) ++found, ++at;
    EXPECT_EQ(found, 4);
    std::string escaped_qr;
    for (int i = 0; i < 5000; ++i) escaped_qr += "\\\"";
    EXPECT_NE(msg.find("\"QRcodeUrl\":\"" + escaped_qr + "\"}"), std::string::npos);
    // The input is a, backslash, b, newline, c. In the message the backslash is doubled and the
    // newline becomes a backslash followed by n.
    EXPECT_NE(msg.find("\"voiceText\": \"a\\\\b\\nc\""), std::string::npos);
}

class LcdShowInfoCall : public camtest::ScreenFixture {
  protected:
    // Takes plain C strings so that the tests can use literals, and passes pointers and flags on
    // unchanged, including combinations the library must refuse.
    int show(const LcdShowInfo *p, unsigned qr_flag, const char *qr, unsigned voice_flag, const char *voice) {
        return ZEV_CAMSDK_SetLcdShowInfo(handle, p, qr_flag, reinterpret_cast<U>(qr), voice_flag,
                                         reinterpret_cast<U>(voice));
    }
    // A refusal is logged as the camera's address, a space and the text. Looking for the address
    // as well ties the line to this handle.
    bool refused_with(const std::string &text) const { return log.contains(addr + " " + text, 40000); }
};

TEST_F(LcdShowInfoCall, PlatePageArrivesAsBuiltAndShowsOnTheScreen) {
    LcdShowInfo p = plate_page();
    EXPECT_EQ(show(&p, 1, "https://pay.example/?id=7", 1, "京A12345 请通行"), 0);
    camsim::Message m = last(50061);
    EXPECT_EQ(m.type, 1u);
    // The same literal as in the builder's own test, so the call must send the built message
    // unaltered.
    EXPECT_EQ(m.body, kPlatePageMessage);
    EXPECT_EQ(screen.page_text(),
              "plate 京A12345 colour FF0000\n"
              "line 1 large FF00: 欢迎光临\n"
              "line 2 small FFFFFF: 请缴费 10 元\n"
              "QR code: https://pay.example/?id=7\n"
              "voice: 京A12345 请通行\n");

    // QR and voice flags 0 ignore their pointers, NULL or not.
    LcdShowInfo f = free_page();
    // The voice pointer is set but its flag is 0, so the text must not appear in the message.
    EXPECT_EQ(show(&f, 0, nullptr, 0, "not spoken"), 0);
    EXPECT_EQ(last(50061).body, kFreePageMessage);
    // The plate, QR code and voice of the first page are gone: a new page replaces the old one as
    // a whole.
    EXPECT_EQ(screen.page_text(),
              "line 1 large 0: A\n"
              "line 2 medium 0: 第二行\n"
              "line 3 small 0: Line \"3\"\n"
              "line 4 large FF: \n");
    EXPECT_EQ(ZEV_CAMSDK_ClearOsd(handle), 0);
    EXPECT_EQ(screen.page_text(), "");
}

// Runs valid and invalid pages through the public call. Limits are tested on both sides in bytes,
// not characters: the plate takes 18, so six Chinese characters of three bytes fit and seven (21
// bytes) do not. A line takes 64 bytes in large, 84 in medium and 128 in small.
TEST_F(LcdShowInfoCall, ChecksRefuseWithTheirLogLine) {
    const std::string kPlateRange = "SetLcdShowInfo车牌文字信息参数不符合规范";
    const std::string kPlateUtf8 = "SetLcdShowInfo车牌文字信息不是utf8编码";
    const std::string kLineRange = "SetLcdShowInfo自定义行文字信息参数不符合规范";
    const std::string kLineUtf8 = "SetLcdShowInfo自定义行文字信息参数不是utf8编码";
    const std::string kQrUtf8 = "SetLcdShowInfo二维码url不是utf8编码";
    const std::string kVoiceUtf8 = "SetLcdShowInfo语音信息不是utf8编码";
    // One text covers three cases: a NULL page, and a NULL QR code or voice pointer whose flag is
    // 1.
    const std::string kNull = "SetLcdShowInfo参数错误1,NULL==ptLcdShowInfo或者pucQRCodeUrl或者pucVoiceInfo";
    auto line_text = [](int i, std::string text, unsigned font) {
        // Captures by value because the returned function runs later, in the loop, when the
        // arguments of line_text no longer exist.
        return [=](LcdShowInfo &p) {
            p.atLineInfo[i].uiFontSize = font;
            set_text(p.atLineInfo[i].aucLineText, text);
        };
    };
    auto plate_text = [](std::string text) { return [=](LcdShowInfo &p) { set_text(p.aucPlateText, text); }; };
    auto none = [](LcdShowInfo &) {};
    const char *qr = "https://pay.example/";
    struct Case {
        const char *what;
        // A function rather than a page, so that every row starts from a fresh one and no edit
        // carries over.
        LcdShowInfo (*page)();
        std::function<void(LcdShowInfo &)> edit;
        unsigned qr_flag;
        const char *qr;
        unsigned voice_flag;
        const char *voice;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"plate 18 bytes", plate_page, plate_text(std::string(18, 'A')), 0, nullptr, 0, nullptr, ""},
        {"plate 19 bytes", plate_page, plate_text(std::string(19, 'A')), 0, nullptr, 0, nullptr, kPlateRange},
        {"six Chinese characters", plate_page, plate_text("京沪粤苏浙鲁"), 0, nullptr, 0, nullptr, ""},
        {"seven Chinese characters", plate_page, plate_text("京沪粤苏浙鲁川"), 0, nullptr, 0, nullptr, kPlateRange},
        {"plate without NUL", plate_page, [](LcdShowInfo &p) { memset(p.aucPlateText, 'A', sizeof p.aucPlateText); }, 0,
         nullptr, 0, nullptr, kPlateRange},
        {"plate colour", plate_page, [](LcdShowInfo &p) { p.uiPlateColor = 0x1000000; }, 0, nullptr, 0, nullptr,
         kPlateRange},
        {"plate é", plate_page, plate_text("caf\xC3\xA9"), 0, nullptr, 0, nullptr, kPlateUtf8},
        {"plate in GBK", plate_page, plate_text(std::string("\xBE\xA9") + "A12345"), 0, nullptr, 0, nullptr,
         kPlateUtf8},
        {"100 bytes large", free_page, line_text(1, std::string(100, 'x'), 0), 0, nullptr, 0, nullptr, kLineRange},
        {"100 bytes medium", free_page, line_text(1, std::string(100, 'x'), 1), 0, nullptr, 0, nullptr, kLineRange},
        {"100 bytes small", free_page, line_text(1, std::string(100, 'x'), 2), 0, nullptr, 0, nullptr, ""},
        {"64 bytes large", free_page, line_text(0, std::string(64, 'x'), 0), 0, nullptr, 0, nullptr, ""},
        {"65 bytes large", free_page, line_text(0, std::string(65, 'x'), 0), 0, nullptr, 0, nullptr, kLineRange},
        {"84 bytes medium", free_page, line_text(0, std::string(84, 'x'), 1), 0, nullptr, 0, nullptr, ""},
        {"85 bytes medium", free_page, line_text(0, std::string(85, 'x'), 1), 0, nullptr, 0, nullptr, kLineRange},
        {"128 bytes small", free_page, line_text(3, std::string(128, 'x'), 2), 0, nullptr, 0, nullptr, ""},
        {"129 bytes small", free_page, line_text(3, std::string(129, 'x'), 2), 0, nullptr, 0, nullptr, kLineRange},
        {"line without NUL", free_page,
         [](LcdShowInfo &p) { memset(p.atLineInfo[2].aucLineText, 'x', sizeof p.atLineInfo[2].aucLineText); }, 0,
         nullptr, 0, nullptr, kLineRange},
        {"font size 3", free_page, [](LcdShowInfo &p) { p.atLineInfo[3].uiFontSize = 3; }, 0, nullptr, 0, nullptr,
         kLineRange},
        {"line colour", plate_page, [](LcdShowInfo &p) { p.atLineInfo[1].uiTextColor = 0x1000000; }, 0, nullptr, 0,
         nullptr, kLineRange},
        {"line in full-width forms", free_page, line_text(1, "\xEF\xBC\xA1\xEF\xBC\x91\xEF\xBF\xA5", 0), 0, nullptr, 0,
         nullptr, ""},
        {"plate in full-width forms", plate_page, plate_text("\xEF\xBC\xA1\xEF\xBC\x91\xEF\xBC\x92"), 0, nullptr, 0, nullptr,
         ""},
        {"line é", plate_page, line_text(1, "caf\xC3\xA9", 0), 0, nullptr, 0, nullptr, kLineUtf8},
        {"line lone 0x80", free_page, line_text(2, "\x80", 0), 0, nullptr, 0, nullptr, kLineUtf8},
        {"line cut-off character", free_page, line_text(3, "中\xE6\x96", 0), 0, nullptr, 0, nullptr, kLineUtf8},
        {"QR é", plate_page, none, 1, "caf\xC3\xA9", 0, nullptr, kQrUtf8},
        {"voice é", plate_page, none, 1, qr, 1, "caf\xC3\xA9", kVoiceUtf8},
        // The check reaches the last byte of each text.
        {"plate ending in a stray byte", plate_page, plate_text("A12345\x80"), 0, nullptr, 0, nullptr, kPlateUtf8},
        {"line ending in a stray byte", free_page, line_text(0, "Welcome\x80", 0), 0, nullptr, 0, nullptr, kLineUtf8},
        {"QR ending in a stray byte", plate_page, none, 1, "https://pay.example/\x80", 0, nullptr, kQrUtf8},
        {"voice ending in a stray byte", plate_page, none, 1, qr, 1, "Welcome\x80", kVoiceUtf8},
        {"voice ASCII", plate_page, none, 1, qr, 1, "Welcome", ""},
        {"free lines skip the plate", free_page,
         [](LcdShowInfo &p) {
             // Colour, length and encoding of the plate are all wrong here, yet the page is
             // accepted because text type 1 does not use the plate.
             p.uiPlateColor = 0xFFFFFFFF;
             set_text(p.aucPlateText, "caf\xC3\xA9 and far more than eighteen bytes");
         },
         0, nullptr, 0, nullptr, ""},
        {"voice 0 with NULL", plate_page, none, 0, nullptr, 0, nullptr, ""},
        {"voice 1 with NULL", plate_page, none, 0, nullptr, 1, nullptr, kNull},
        {"QR 1 with NULL", plate_page, none, 1, nullptr, 0, nullptr, kNull},
        {"text type 2", plate_page, [](LcdShowInfo &p) { p.uiTextType = 2; }, 0, nullptr, 1, "x",
         "SetLcdShowInfo参数错误2,uiTextType= 2 uiSetQRCodeUrl= 0 uiSetVoiceInfo= 1"},
        {"QR flag 2", plate_page, none, 2, nullptr, 0, nullptr,
         "SetLcdShowInfo参数错误2,uiTextType= 0 uiSetQRCodeUrl= 2 uiSetVoiceInfo= 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LcdShowInfo p = c.page();
        c.edit(p);
        // Both records are emptied after the page is built and before the call, so the counts
        // below belong to this row alone.
        cam.clear_received();
        log.clear();
        int r = show(&p, c.qr_flag, c.qr, c.voice_flag, c.voice);
        if (c.refusal.empty()) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(cam.count(50061), 1u);
            // An empty search text matches every line, so this asks for no line at all at this
            // level.
            EXPECT_EQ(log.count("", 40000), 0);
        } else {
            EXPECT_EQ(r, 2);
            EXPECT_EQ(cam.count(50061), 0u);
            EXPECT_TRUE(refused_with(c.refusal));
            // Exactly one line: the checks stop at the first refusal and do not report further
            // ones.
            EXPECT_EQ(log.count("", 40000), 1);
        }
    }
    log.clear();
    EXPECT_EQ(show(nullptr, 0, nullptr, 0, nullptr), 2);
    EXPECT_TRUE(refused_with(kNull));
    // With handle and page both NULL the result is 1, not 2, so the handle is checked first. There
    // is no camera address to log in this case, which is why refused_with is not used below.
    EXPECT_EQ(ZEV_CAMSDK_SetLcdShowInfo(nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(log.contains("sdk handle为NULL", 40000));
    // Covers the two calls above and also the last row of the table, since received messages were
    // last cleared before it. That row must stay a refused one.
    EXPECT_EQ(cam.count(50061), 0u);
}

// Compares the texts after the emulated camera has decoded the message, so escaping and decoding
// together must give back the original quotation marks, backslashes, newline and tab.
TEST_F(LcdShowInfoCall, QuotationMarksAndBackslashesArriveAsTyped) {
    LcdShowInfo p = free_page();
    set_text(p.atLineInfo[0].aucLineText, "say \"hi\" \\ now\n");
    EXPECT_EQ(show(&p, 1, "https://x/?q=\"a\"", 1, "C:\\voice\t1"), 0);
    camsim::Screen s = screen.snapshot();
    // Must stop the test on failure, because the lines are indexed below.
    ASSERT_EQ(s.page.lines.size(), 4u);
    EXPECT_EQ(s.page.lines[0].text, "say \"hi\" \\ now\n");
    EXPECT_EQ(s.page.lines[2].text, "Line \"3\"");
    EXPECT_EQ(s.page.qr_text, "https://x/?q=\"a\"");
    EXPECT_EQ(s.page.voice_text, "C:\\voice\t1");
}

TEST_F(LcdShowInfoCall, CameraRefusalIsReturned) {
    // Keeps the normal reply and changes only its result, so the exchange itself succeeds and the
    // camera's refusal is the one thing that differs.
    cam.set_handler(50061, [](const camsim::Message &m) {
        camsim::Reply r = camsim::default_reply(m);
        r.result = 3;
        return r;
    });
    LcdShowInfo p = plate_page();
    // The page passes the library's own checks, so the 6 comes from the camera's result 3 and is
    // distinct from the 2 returned for bad arguments.
    EXPECT_EQ(show(&p, 0, nullptr, 0, nullptr), 6);
}

}  // namespace
