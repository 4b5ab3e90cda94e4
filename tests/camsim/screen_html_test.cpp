// The screen page as a browser draws it: headless Chromium renders the page to a PNG, and the
// pixels say whether the advertising picture fills the screen, both halves of the split layout show,
// the QR code and its text stay inside the screen, the backlight dims it, and Chinese plates are
// drawn in glyphs. Without a Chromium
// that starts, these tests are skipped and say so.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <png.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camsim/jpeg.h"
#include "camsim/screen_html.h"
#include "common/testing.h"

namespace {

#ifndef _WIN32  // Windows: left out, the screenshots: they need Chromium and libpng of the Linux machine
struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    Rgb at(int x, int y) const {
        const unsigned char *p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return Rgb{p[0], p[1], p[2]};
    }
};

bool near(Rgb a, Rgb b, int tolerance = 24) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

bool read_png(const std::string &path, Image *img) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGBA;
    img->width = int(png.width);
    img->height = int(png.height);
    img->rgba.resize(PNG_IMAGE_SIZE(png));
    bool ok = png_image_finish_read(&png, nullptr, img->rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

constexpr int kWindowWidth = camsim::kPageWidth, kWindowHeight = 640;

// The browser, found once. Empty when none is installed or it cannot draw a page here.
const std::string &browser() {
    static const std::string found = [] {
        for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
            std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) return std::string(name);
        }
        return std::string();
    }();
    return found;
}

// Renders the screen's page with Chromium into a PNG of kWindowWidth x kWindowHeight pixels.
// Returns false with the reason when the browser cannot start or draw.
bool screenshot(const camsim::Screen &screen, Image *img, std::string *why) {
    if (browser().empty()) {
        *why = "no chromium installed";
        return false;
    }
    std::string dir = camtest::temp_dir();
    std::string html = dir + "/screen.html", png = dir + "/screen.png";
    std::ofstream(html, std::ios::binary) << camsim::render_screen_html(screen);
    std::remove(png.c_str());
    // Its own profile folder, so parallel tests share nothing; no sandbox, as CI runs as root.
    std::string cmd = "timeout 60 " + browser() +
                      " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run"
                      " --force-device-scale-factor=1 --user-data-dir=" +
                      dir + "/profile --window-size=" + std::to_string(kWindowWidth) + "," +
                      std::to_string(kWindowHeight) + " --screenshot=" + png + " file://" + html + " >" + dir +
                      "/chromium.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir + "/profile", ignored);
    if (!read_png(png, img)) {
        *why = "chromium cannot start or draw here (exit status " + std::to_string(rc) + ", log in " + dir +
               "/chromium.log)";
        return false;
    }
    return true;
}

#define SCREENSHOT_OR_SKIP(screen, img)                                                       \
    do {                                                                                      \
        std::string why_;                                                                     \
        if (!screenshot(screen, &img, &why_)) GTEST_SKIP() << "screenshot skipped: " << why_; \
    } while (0)

camsim::AdvertPicture solid_picture(const std::string &name, uint8_t r, uint8_t g, uint8_t b, int w = 320,
                                    int h = 180) {
    camsim::JpegOptions o;
    o.pattern = camsim::JpegPattern::kSolid;
    o.red = r;
    o.green = g;
    o.blue = b;
    o.quality = 90;
    std::string bytes = camsim::make_jpeg(w, h, o);
    return camsim::AdvertPicture{name, int64_t(bytes.size()), w, h, bytes};
}

// Points on a grid over a rectangle, inset by `inset` pixels from its edges.
std::vector<std::pair<int, int>> grid(int left, int top, int width, int height, int inset = 4, int steps = 12) {
    std::vector<std::pair<int, int>> pts;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j)
            pts.emplace_back(left + inset + (width - 2 * inset - 1) * i / steps,
                             top + inset + (height - 2 * inset - 1) * j / steps);
    return pts;
}

const Rgb kRed{220, 30, 30}, kBlue{30, 60, 220};
const Rgb kBodyBackground{0x22, 0x22, 0x22}, kBezelColour{0x55, 0x55, 0x55};

using camsim::kBezel;
using camsim::kScreenHeight;
using camsim::kScreenLeft;
using camsim::kScreenTop;
using camsim::kScreenWidth;

TEST(ScreenScreenshot, FullScreenPictureFillsTheWholeScreen) {
    camsim::Screen s;
    s.split = "fullScreen";
    s.backlight = 10;
    s.pictures["full"].push_back(solid_picture("red.jpg", 220, 30, 30, 1366, 768));
    s.pictures["half"].push_back(solid_picture("blue.jpg", 30, 60, 220));
    Image img;
    SCREENSHOT_OR_SKIP(s, img);
    for (auto [x, y] : grid(kScreenLeft, kScreenTop, kScreenWidth, kScreenHeight, 1))
        ASSERT_TRUE(near(img.at(x, y), kRed)) << "screen pixel " << x << "," << y << " is " << describe(img.at(x, y));
    // Nothing of the picture outside the screen: the bezel and the page around it keep their colours.
    EXPECT_TRUE(near(img.at(kScreenLeft - kBezel / 2, kScreenTop + kScreenHeight / 2), kBezelColour, 8));
    EXPECT_TRUE(near(img.at(kScreenLeft + kScreenWidth + kBezel + 8, kScreenTop), kBodyBackground, 8));
    for (int x = 0; x < kWindowWidth; x += 7)
        ASSERT_FALSE(near(img.at(x, kScreenTop + kScreenHeight + kBezel + 40), kRed, 60))
            << "the picture shows again below the screen at x " << x;
}

TEST(ScreenScreenshot, HalfScreenShowsThePageAndThePictureSideBySide) {
    camsim::Screen s;
    s.split = "halfScreen";
    s.pictures["full"].push_back(solid_picture("red.jpg", 220, 30, 30));
    s.pictures["half"].push_back(solid_picture("blue.jpg", 30, 60, 220, 640, 720));
    s.page.shown = true;
    s.page.has_plate = true;
    s.page.plate_text = "B7H2Q9";
    s.page.plate_color = "FF00";  // green
    s.page.lines.push_back(camsim::ScreenLine{"Welcome", "large", "FFFFFF"});
    Image img;
    SCREENSHOT_OR_SKIP(s, img);
    int half = kScreenWidth / 2;
    for (auto [x, y] : grid(kScreenLeft + half + 4, kScreenTop, half - 4, kScreenHeight))
        ASSERT_TRUE(near(img.at(x, y), kBlue))
            << "right half pixel " << x << "," << y << " is " << describe(img.at(x, y));
    int blue = 0, red = 0, green = 0;
    for (int y = kScreenTop; y < kScreenTop + kScreenHeight; ++y)
        for (int x = kScreenLeft; x < kScreenLeft + half; ++x) {
            Rgb c = img.at(x, y);
            blue += near(c, kBlue);
            red += near(c, kRed);
            green += c.g > 180 && c.r < 80 && c.b < 80;
        }
    EXPECT_EQ(blue, 0) << "the half-screen picture spills into the page's half";
    EXPECT_EQ(red, 0) << "the full-screen picture plays in the half-screen layout";
    EXPECT_GT(green, 200) << "the plate line is not on the left half";
}

TEST(ScreenScreenshot, QrCodeAndItsLongTextStayInsideTheScreen) {
    camsim::Screen s;
    s.qr_bg_color = "FFFF00";  // yellow, to find the code's own area
    s.page.shown = true;
    s.page.text_type = "anyline";
    for (int i = 0; i < 4; ++i) s.page.lines.push_back(camsim::ScreenLine{std::string(120, 'W'), "small", "FFFFFF"});
    s.page.has_qr = true;
    s.page.qr_text = "https://pay.example/ticket/" + std::string(300, 'x') + "/end";
    s.page.has_voice = true;
    s.page.voice_text = "Welcome, the gate is open";
    Image img;
    SCREENSHOT_OR_SKIP(s, img);
    int yellow_inside = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            Rgb c = img.at(x, y);
            bool inside =
                x >= kScreenLeft && x < kScreenLeft + kScreenWidth && y >= kScreenTop && y < kScreenTop + kScreenHeight;
            bool yellow = c.r > 200 && c.g > 200 && c.b < 60;
            if (yellow) {
                ASSERT_TRUE(inside) << "QR pixel outside the screen at " << x << "," << y;
                ++yellow_inside;
            }
        }
    EXPECT_GT(yellow_inside, 100 * 100) << "the QR code is missing or too small";
    // The bezel is untouched all around: neither text nor code crosses it.
    for (int x = kScreenLeft - kBezel + 6; x < kScreenLeft + kScreenWidth + kBezel - 6; x += 3) {
        ASSERT_TRUE(near(img.at(x, kScreenTop - kBezel / 2), kBezelColour, 8)) << "top bezel at " << x;
        ASSERT_TRUE(near(img.at(x, kScreenTop + kScreenHeight + kBezel / 2), kBezelColour, 8))
            << "bottom bezel at " << x;
    }
    for (int y = kScreenTop; y < kScreenTop + kScreenHeight; y += 3) {
        ASSERT_TRUE(near(img.at(kScreenLeft + kScreenWidth + kBezel / 2, y), kBezelColour, 8))
            << "right bezel at " << y;
        for (int x = kScreenLeft + kScreenWidth + kBezel + 1; x < img.width; x += 5)
            ASSERT_TRUE(near(img.at(x, y), kBodyBackground, 8))
                << "something drawn right of the screen at " << x << "," << y;
    }
}

TEST(ScreenScreenshot, LowBacklightDimsTheScreen) {
    camsim::Screen s;
    s.pictures["full"].push_back(solid_picture("red.jpg", 220, 30, 30));
    Image bright, dim;
    s.backlight = 10;
    SCREENSHOT_OR_SKIP(s, bright);
    s.backlight = 1;
    SCREENSHOT_OR_SKIP(s, dim);
    int x = kScreenLeft + kScreenWidth / 2, y = kScreenTop + kScreenHeight / 2;
    EXPECT_TRUE(near(bright.at(x, y), kRed));
    EXPECT_LT(dim.at(x, y).r, bright.at(x, y).r / 2) << "backlight 1 looks like 10: " << describe(dim.at(x, y));
}

// Chinese plates need a CJK font (the set-up installs one): without it "京" is drawn as the same
// empty box as a character no font has, and the two pages come out alike.
TEST(ScreenScreenshot, ChinesePlateIsDrawnAsGlyphsNotBoxes) {
    auto page_with = [](const std::string &plate) {
        camsim::Screen s;
        s.page.shown = true;
        s.page.has_plate = true;
        s.page.plate_text = plate;
        s.page.plate_color = "FFFFFF";
        return s;
    };
    Image chinese, boxes;
    SCREENSHOT_OR_SKIP(page_with("\xE4\xBA\xAC\xE4\xBA\xAC"
                                 "A12345"),
                       chinese);  // 京京A12345
    SCREENSHOT_OR_SKIP(page_with("\xCD\xB8\xCD\xB8"
                                 "A12345"),
                       boxes);  // U+0378, unassigned
    ASSERT_EQ(chinese.rgba.size(), boxes.rgba.size());
    int differ = 0;
    for (int y = 0; y < chinese.height; ++y)
        for (int x = 0; x < chinese.width; ++x) differ += !near(chinese.at(x, y), boxes.at(x, y));
    EXPECT_GT(differ, 100) << "\"\xE4\xBA\xAC\" is drawn like a character no font has: is a CJK font installed "
                              "(fonts-wqy-microhei, scripts/setup.sh)?";
}
#endif  // _WIN32

// What the page says rather than draws.
TEST(ScreenHtml, UnsetSettingsReadSoAndTheVoiceIsApartFromTheScreen) {
    camsim::Screen s;
    s.page.shown = true;
    s.page.lines.push_back(camsim::ScreenLine{"Welcome", "large", "FFFFFF"});
    s.page.has_voice = true;
    s.page.voice_text = "Drive on";
    std::string h = camsim::render_screen_html(s);
    EXPECT_NE(h.find("backlight not set"), std::string::npos);
    EXPECT_EQ(h.find("backlight 0"), std::string::npos);
    EXPECT_NE(h.find("control mode not set"), std::string::npos);
    size_t screen = h.find("<div class=\"screen"), below = h.find("<div class=\"below\">"), voice = h.find("Drive on");
    ASSERT_NE(screen, std::string::npos);
    ASSERT_NE(below, std::string::npos);
    EXPECT_GT(voice, below) << "the voice prompt is drawn on the screen";
    EXPECT_LT(h.find("Welcome"), below);

    s.backlight = 7;
    s.split = "halfScreen";
    s.ctrl_mode = "passive";
    h = camsim::render_screen_html(s);
    EXPECT_NE(h.find("backlight 7 of 10"), std::string::npos);
    EXPECT_NE(h.find("layout half screen"), std::string::npos);
    EXPECT_NE(h.find("control mode passive"), std::string::npos);
}

}  // namespace
