// Screen settings against the emulated camera: bodies, command ids, range checks and results.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/lcd_screen_fixture.h"

namespace {

// Checks the screen setting calls by the exact body and command id that reach the emulated camera,
// by the state its screen ends up in, and by the result codes for bad arguments, refusals and a
// lost connection. Most tests are tables whose rows run in a loop. Where messages are counted per
// row, the record is cleared first, because several rows share a command id. Refused calls must
// leave no message behind.
class LcdSettings : public camtest::ScreenFixture {};

// The values are assigned in the order of the struct's fields: picture switch time, plate show
// time, display direction, QR code background colour. All four are unsigned, so swapped arguments
// would compile without a warning.
LcdParam lcd_param(unsigned sw, unsigned show, unsigned dir, unsigned color) { return LcdParam{sw, show, dir, color}; }

TEST_F(LcdSettings, EachCommandSendsItsBodyAndId) {
    LcdParam p = lcd_param(300, 1, 1, 0x00FF00);
    // The calls are stored as lambdas so that nothing is sent while the table is built; each one
    // runs only after the record has been cleared. They refer to p, which therefore has to outlive
    // the loop.
    struct Case {
        const char *what;
        std::function<int()> call;
        uint32_t id;
        std::string body;
    } cases[] = {
        {"ctrl active", [&] { return ZEV_CAMSDK_SetLcdCtrlMode(handle, 1); }, 50050,
         "{\n\"cmd\":\"setLcdCtrlMode\",\n\"ctrlMode\":\"active\"\n}"},
        {"ctrl passive", [&] { return ZEV_CAMSDK_SetLcdCtrlMode(handle, 2); }, 50050,
         "{\n\"cmd\":\"setLcdCtrlMode\",\n\"ctrlMode\":\"passive\"\n}"},
        {"light 1", [&] { return ZEV_CAMSDK_SetLcdBkLight(handle, 1); }, 50051,
         "{\n\"cmd\":\"setLcdBkLight\",\n\"lightLevel\":1\n}"},
        {"light 10", [&] { return ZEV_CAMSDK_SetLcdBkLight(handle, 10); }, 50051,
         "{\n\"cmd\":\"setLcdBkLight\",\n\"lightLevel\":10\n}"},
        {"split full", [&] { return ZEV_CAMSDK_SetSplitScreen(handle, 1); }, 50052,
         "{\n\"cmd\":\"setSplitScreen\",\n\"splitScreen\":\"fullScreen\"\n}"},
        {"split half", [&] { return ZEV_CAMSDK_SetSplitScreen(handle, 2); }, 50052,
         "{\n\"cmd\":\"setSplitScreen\",\n\"splitScreen\":\"halfScreen\"\n}"},
        {"clear osd", [&] { return ZEV_CAMSDK_ClearOsd(handle); }, 50055, "{\"cmd\":\"clearOsd\"}"},
        {"param", [&] { return ZEV_CAMSDK_SetLcdParam(handle, &p); }, 50056,
         "{\n\"cmd\":\"setLcdParam\",\n\"picSwitchTime\":300,\n\"plateShowTime\":1,\n\"screenDisplayDir\":\"invert\",\n"
         "\"qrCodeBgColor\":\"FF00\"\n}"},
        {"clear full", [&] { return ZEV_CAMSDK_ClearAdvertPic(handle, 1); }, 50057,
         "{\n\"cmd\":\"clearAdvertPic\",\n\"advertPicType\":\"full\"\n}"},
        {"clear half", [&] { return ZEV_CAMSDK_ClearAdvertPic(handle, 2); }, 50057,
         "{\n\"cmd\":\"clearAdvertPic\",\n\"advertPicType\":\"half\"\n}"},
    };
    for (const auto &c : cases) {
        cam.clear_received();
        EXPECT_EQ(c.call(), 0) << c.what;
        // This has to stop the test on failure, since last() below needs a message to return.
        ASSERT_EQ(cam.count(c.id), 1u) << c.what;
        camsim::Message m = last(c.id);
        EXPECT_EQ(m.type, 1u) << c.what;
        EXPECT_EQ(m.body, c.body) << c.what;
    }
    // The screen keeps the last value of each setting, so these expectations depend on the order
    // of the rows: control mode 1 and then 2 leaves "passive", light 1 and then 10 leaves 10.
    camsim::Screen s = screen.snapshot();
    EXPECT_EQ(s.ctrl_mode, "passive");
    EXPECT_EQ(s.backlight, 10);
    EXPECT_EQ(s.split, "halfScreen");
    EXPECT_EQ(s.pic_switch_time, 300);
    EXPECT_EQ(s.plate_show_time, 1);
    EXPECT_EQ(s.display_dir, "invert");
    EXPECT_EQ(s.qr_bg_color, "FF00");
    EXPECT_EQ(s.osd_clears, 1);
}

// The rows sit just outside each range: light takes 1 to 10, the modes take 1 or 2. Where both the
// handle and the value are wrong, as in "ctrl 3 NULL handle", the result is 1, so the handle is
// checked first.
TEST_F(LcdSettings, RangeChecksRefuseWithoutSending) {
    struct Case {
        const char *what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"light 0", [&] { return ZEV_CAMSDK_SetLcdBkLight(handle, 0); }, 2},
        {"light 11", [&] { return ZEV_CAMSDK_SetLcdBkLight(handle, 11); }, 2},
        {"ctrl 0", [&] { return ZEV_CAMSDK_SetLcdCtrlMode(handle, 0); }, 2},
        {"ctrl 3", [&] { return ZEV_CAMSDK_SetLcdCtrlMode(handle, 3); }, 2},
        {"ctrl 3 NULL handle", [&] { return ZEV_CAMSDK_SetLcdCtrlMode(nullptr, 3); }, 1},
        {"split 0", [&] { return ZEV_CAMSDK_SetSplitScreen(handle, 0); }, 2},
        {"split 3", [&] { return ZEV_CAMSDK_SetSplitScreen(handle, 3); }, 2},
        {"clear advert 0", [&] { return ZEV_CAMSDK_ClearAdvertPic(handle, 0); }, 2},
        {"clear advert 3 (background)", [&] { return ZEV_CAMSDK_ClearAdvertPic(handle, 3); }, 2},
        {"param NULL", [&] { return ZEV_CAMSDK_SetLcdParam(handle, nullptr); }, 2},
        {"clear osd NULL handle", [&] { return ZEV_CAMSDK_ClearOsd(nullptr); }, 1},
        {"light NULL handle", [&] { return ZEV_CAMSDK_SetLcdBkLight(nullptr, 0); }, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(ZEV_CAMSDK_SetLcdParam(nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetSplitScreen(nullptr, 1), 1);
    EXPECT_EQ(ZEV_CAMSDK_ClearAdvertPic(nullptr, 1), 1);
    // The count covers the whole block of ids, so a refused call that sent its message under a
    // neighbouring id would show as well.
    for (uint32_t id = 50050; id <= 50057; ++id) EXPECT_EQ(cam.count(id), 0u) << id;
}

// Accepted are 1 to 300 for the switch time, 1 to 100 for the show time, 0 or 1 for the direction
// and up to 0xFFFFFF for the colour. Each refused row breaks one limit only, so it names the check
// that failed. 0xFFFFFFFF would turn into -1 in a signed comparison and slip under an upper limit.
// The colour is sent as hex without leading zeros: 0x00FF00 becomes "FF00".
TEST_F(LcdSettings, LcdParamBoundsAndColourTexts) {
    struct Case {
        LcdParam p;
        int expected;
        const char *color;  // the colour text sent when accepted
    } cases[] = {
        {lcd_param(0, 50, 0, 0), 2, nullptr},
        {lcd_param(1, 50, 0, 0), 0, "0"},
        {lcd_param(300, 50, 0, 0), 0, "0"},
        {lcd_param(301, 50, 0, 0), 2, nullptr},
        {lcd_param(10, 0, 0, 0), 2, nullptr},
        {lcd_param(10, 1, 0, 0), 0, "0"},
        {lcd_param(10, 100, 0, 0), 0, "0"},
        {lcd_param(10, 101, 0, 0), 2, nullptr},
        {lcd_param(10, 50, 2, 0), 2, nullptr},
        {lcd_param(10, 50, 0xFFFFFFFFu, 0), 2, nullptr},
        {lcd_param(10, 50, 0, 0xFFFFFF), 0, "FFFFFF"},
        {lcd_param(10, 50, 0, 0x1000000), 2, nullptr},
        {lcd_param(10, 50, 0, 0x00FF00), 0, "FF00"},
        {lcd_param(0xFFFFFFFFu, 50, 0, 0), 2, nullptr},
    };
    for (const auto &c : cases) {
        cam.clear_received();
        // std::hex comes after the first three values, so only the colour is shown in hex.
        SCOPED_TRACE(testing::Message() << c.p.uiPicSwitchTime << "/" << c.p.uiPlateShowTime << "/"
                                        << c.p.uiScreenDisplayDir << "/" << std::hex << c.p.uiQRCodeBgColor);
        EXPECT_EQ(ZEV_CAMSDK_SetLcdParam(handle, &c.p), c.expected);
        // Refused rows carry no colour text, so they have to leave before the null pointer reaches
        // %s below.
        if (c.expected != 0) {
            EXPECT_EQ(cam.count(50056), 0u);
            continue;
        }
        ASSERT_EQ(cam.count(50056), 1u);
        char want[256];
        // The direction can be fixed to "normal" because every accepted row has direction 0.
        snprintf(want, sizeof want,
                 "{\n\"cmd\":\"setLcdParam\",\n\"picSwitchTime\":%u,\n\"plateShowTime\":%u,\n\"screenDisplayDir\":"
                 "\"normal\",\n\"qrCodeBgColor\":\"%s\"\n}",
                 c.p.uiPicSwitchTime, c.p.uiPlateShowTime, c.color);
        EXPECT_EQ(last(50056).body, want);
    }
}

TEST_F(LcdSettings, CameraRefusalAndLostConnectionAreReturned) {
    // The reply keeps its usual body and only its result code is changed, which is enough to give
    // 6. The count of 1 shows that the refused command is not sent again.
    cam.set_handler(50051, [](const camsim::Message &m) {
        camsim::Reply r = camsim::default_reply(m);
        r.result = 1;
        return r;
    });
    EXPECT_EQ(ZEV_CAMSDK_SetLcdBkLight(handle, 5), 6);
    EXPECT_EQ(cam.count(50051), 1u);

    // Listening stops before the connection is dropped; the other way round, the library could
    // reconnect before the calls below are made.
    cam.set_listening(false);
    cam.drop_connection();
    // The library notices the loss on its own time, so the status is polled until it says offline.
    // Only then is 8 the certain result.
    ASSERT_TRUE(camtest::wait_until([&] {
        int s = -1;
        ZEV_CAMSDK_GetStatus(handle, &s);
        return s == 0;
    }));
    EXPECT_EQ(ZEV_CAMSDK_SetLcdCtrlMode(handle, 1), 8);
    EXPECT_EQ(ZEV_CAMSDK_ClearOsd(handle), 8);
}

TEST(LcdUnsupported, ReturnThirteenWithoutLookingAtTheHandle) {
    int dummy = 0;
    // The second pointer is not null but points to a plain int, so a call that used it as a handle
    // would read memory that is no handle.
    for (void *h : {static_cast<void *>(nullptr), static_cast<void *>(&dummy)}) {
        EXPECT_EQ(ZEV_CAMSDK_SetTextOsd(h), 13);
        EXPECT_EQ(ZEV_CAMSDK_SetPlateOsd(h), 13);
        EXPECT_EQ(ZEV_CAMSDK_EnableAdvertPicPlay(h), 13);
        EXPECT_EQ(ZEV_CAMSDK_SetAdvertPicSize(h), 13);
        EXPECT_EQ(ZEV_CAMSDK_ShowQRCodePic(h), 13);
    }
}

}  // namespace
