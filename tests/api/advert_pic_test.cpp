// Advertising pictures: the JPEG marker walk and the upload against the emulated camera.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "api/advert_pic.h"
#include "api/sdk_handle.h"
#include "api/lcd_screen_fixture.h"
#include "support/log.h"

namespace {

constexpr uint32_t kUploadId = 50059;

void append_segment(std::string &j, unsigned char marker, const std::string &payload) {
    size_t len = payload.size() + 2;
    j += '\xFF';
    j += static_cast<char>(marker);
    j += static_cast<char>(len >> 8);
    j += static_cast<char>(len & 0xFF);
    j += payload;
}

// A small but well-formed JPEG layout: the walk reads markers and lengths only, so the tables and
// the scan data are filler. total pads the scan data to give the file that size.
std::string make_jpeg(int width, int height, unsigned char frame = 0xC0, bool exif = false, size_t total = 0) {
    std::string j = "\xFF\xD8";
    append_segment(j, 0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    // A thumbnail-like frame header inside the EXIF data must be skipped with its segment.
    if (exif)
        append_segment(j, 0xE1,
                       std::string("Exif\0\0\xFF\xC0\x00\x11\x08\x00\x10\x00\x10", 15) + std::string(300, 'E'));
    append_segment(j, 0xDB, std::string(65, '\x01'));
    std::string sof = "\x08";
    sof += static_cast<char>(height >> 8);
    sof += static_cast<char>(height & 0xFF);
    sof += static_cast<char>(width >> 8);
    sof += static_cast<char>(width & 0xFF);
    sof += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    append_segment(j, frame, sof);
    append_segment(j, 0xC4, std::string(28, '\0'));
    append_segment(j, 0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));
    size_t scan = total > j.size() + 2 ? total - j.size() - 2 : 64;
    j += std::string(scan, '\x55');
    j += "\xFF\xD9";
    return j;
}

struct Measured {
    int result, width, height;
    std::string out;      // the walk's DEBUG log lines, joined
    std::string printed;  // what reached standard output: nothing
};

Measured measure(const std::string &path) {
    Measured m{-1, -7, -7, "", ""};
    camtest::LogCapture log;
    fflush(stdout);
    testing::internal::CaptureStdout();
    m.result = zev::GetJPEGWidthHeight(path.c_str(), &m.width, &m.height);
    fflush(stdout);
    m.printed = testing::internal::GetCapturedStdout();
    for (const auto &l : log.lines())
        if (l.text.rfind("[GetJPEGWidthHeight]", 0) == 0) {
            EXPECT_EQ(l.level, zev::kDebug) << l.text;
            m.out += l.text + "\n";  // the log holds each line without its newline
        }
    return m;
}

TEST(JpegSize, WalksTheMarkersToTheBaselineFrameHeader) {
    std::string head = make_jpeg(1366, 768).substr(0, 2 + 18 + 69);  // SOI, APP0, DQT
    struct Case {
        const char *what;
        std::string bytes;
        int result, width, height;
        std::string out;
    } cases[] = {
        {"baseline", make_jpeg(1366, 768), 0, 1366, 768, ""},
        {"EXIF before the frame header", make_jpeg(1920, 1080, 0xC0, true), 0, 1920, 1080, ""},
        {"largest size", make_jpeg(65535, 65535), 0, 65535, 65535, ""},
        {"no start-of-image needed", make_jpeg(640, 480).substr(2), 0, 640, 480, ""},
        {"progressive", make_jpeg(800, 600, 0xC2), 12, 0, 0,
         "[GetJPEGWidthHeight]:unknown id: 0xc2 ;  length=17\n[GetJPEGWidthHeight]:can't find SOF0!\n"},
        {"not a JPEG", std::string("GIF89a\x01\x00\x01\x00", 10), 12, 0, 0,
         "[GetJPEGWidthHeight]:jpeg format error!\n"},
        {"empty file", "", 12, 0, 0, "[GetJPEGWidthHeight]:jpeg format error!\n"},
        {"end of image first", "\xFF\xD8\xFF\xD9", 12, 0, 0, "[GetJPEGWidthHeight]:can't find SOF0!\n"},
        {"marker 0x00", std::string("\xFF\xD8\xFF\x00", 4), 12, 0, 0, "[GetJPEGWidthHeight]:can't find SOF0!\n"},
        {"cut inside the frame header", head + std::string("\xFF\xC0\x00\x11\x08\x03", 6), 12, 0, 0,
         "[GetJPEGWidthHeight]:jpeg format error!\n"},
        {"cut at a marker", head + "\xFF", 12, 0, 0, "[GetJPEGWidthHeight]:jpeg format error!\n"},
        {"fill byte taken as a marker",
         head + std::string("\xFF\xFF\x00\x04\xAB\xCD", 6) + make_jpeg(320, 240).substr(2), 0, 320, 240,
         "[GetJPEGWidthHeight]:unknown id: 0xff ;  length=4\n"},
        {"length printed as a short", std::string("\xFF\xD8\xFF\xF7\xFF\xFF", 6), 12, 0, 0,
         "[GetJPEGWidthHeight]:unknown id: 0xf7 ;  length=-1\n[GetJPEGWidthHeight]:jpeg format error!\n"},
        // Lengths count their own two bytes and are unsigned: 0xFFFE taken as -2 would step back
        // onto the same marker for ever.
        {"length 0xFFFE", std::string("\xFF\xFF\xFF\xFE", 4), 12, 0, 0,
         "[GetJPEGWidthHeight]:unknown id: 0xff ;  length=-2\n[GetJPEGWidthHeight]:jpeg format error!\n"},
        {"segment length 0", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6) + make_jpeg(1, 1), 12, 0, 0,
         "[GetJPEGWidthHeight]:jpeg format error!\n"},
        {"unknown segment length 1", std::string("\xFF\xD8\xFF\xF0\x00\x01", 6) + make_jpeg(1, 1), 12, 0, 0,
         "[GetJPEGWidthHeight]:unknown id: 0xf0 ;  length=1\n[GetJPEGWidthHeight]:jpeg format error!\n"},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Measured m = measure(camtest::write_temp_file("walk" + std::to_string(i++) + ".jpg", c.bytes));
        EXPECT_EQ(m.result, c.result);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.out, c.out);
        EXPECT_EQ(m.printed, "");
    }
    std::string missing = camtest::temp_dir() + "/missing.jpg";
    Measured m = measure(missing);
    EXPECT_EQ(m.result, 11);
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.out, "[GetJPEGWidthHeight]:can't open file:" + missing + "\n");
}

class AdvertPic : public camtest::ScreenFixture {
  protected:
    int upload(unsigned type, const std::string &path) {
        return ZEV_CAMSDK_UploadAdvertPic(handle, type, path.c_str());
    }
    static std::string description(const char *type, const std::string &name, size_t size, int w, int h) {
        return "{\n\"cmd\":\"uploadAdvertPic\",\n\"advertPicType\":\"" + std::string(type) + "\",\n\"picName\":\"" +
               name + "\",\n\"picSize\":" + std::to_string(size) + ",\n\"width\":" + std::to_string(w) +
               ",\n\"height\":" + std::to_string(h) + "\n}";
    }
    // The camera answers the upload with an error result and this body.
    void refuse_with_body(const std::string &body) {
        cam.set_handler(kUploadId, [body](const camsim::Message &) { return camsim::Reply{1, body}; });
    }
};

TEST_F(AdvertPic, DescriptionNulAndFileBytesGoInOneFrame) {
    std::string jpeg = make_jpeg(1366, 768);
    EXPECT_EQ(upload(1, camtest::write_temp_file("logo.jpg", jpeg)), 0);
    camsim::Message m = last(kUploadId);
    EXPECT_EQ(m.type, 1u);
    EXPECT_EQ(m.flags, 3u) << "first and last frame at once";
    EXPECT_EQ(m.body, description("full", "logo.jpg", jpeg.size(), 1366, 768) + std::string(1, '\0') + jpeg);

    std::string exif = make_jpeg(1920, 1080, 0xC0, true);
    EXPECT_EQ(upload(3, camtest::write_temp_file("back.JPG", exif)), 0);
    EXPECT_EQ(last(kUploadId).body,
              description("background", "back.JPG", exif.size(), 1920, 1080) + std::string(1, '\0') + exif);

    auto full = screen.pictures("full");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].name, "logo.jpg");
    EXPECT_EQ(full[0].width, 1366);
    EXPECT_EQ(full[0].height, 768);
    EXPECT_EQ(full[0].bytes, jpeg);
    auto background = screen.pictures("background");
    ASSERT_EQ(background.size(), 1u);
    EXPECT_EQ(background[0].bytes, exif);
}

TEST_F(AdvertPic, TwoMebibytesAreTheLimit) {
    std::string largest = make_jpeg(1024, 600, 0xC0, false, 2097152);
    ASSERT_EQ(largest.size(), 2097152u);
    EXPECT_EQ(upload(2, camtest::write_temp_file("largest.jpg", largest)), 0);
    auto half = screen.pictures("half");
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].size, 2097152);
    EXPECT_TRUE(half[0].bytes == largest) << "the bytes arrive unchanged";

    cam.clear_received();
    std::string too_big = make_jpeg(1024, 600, 0xC0, false, 2097153);
    EXPECT_EQ(upload(2, camtest::write_temp_file("too_big.jpg", too_big)), 12);
    EXPECT_EQ(cam.count(kUploadId), 0u);
}

TEST_F(AdvertPic, RefusalsBeforeSendingComeInTheirOrder) {
    std::string jpeg = make_jpeg(100, 50);
    std::string good = camtest::write_temp_file("good.jpg", jpeg);
    std::string missing = camtest::temp_dir() + "/missing.png";
    struct Case {
        const char *what;
        void *h;
        unsigned type;
        const char *path;
        int expected;
    } cases[] = {
        {"NULL handle", nullptr, 4, nullptr, 1},
        {"NULL path", handle, 1, nullptr, 2},
        {"type 4 before the file", handle, 4, missing.c_str(), 2},
        {"type 0", handle, 0, good.c_str(), 2},
        {"missing file before its name", handle, 1, missing.c_str(), 10},
    };
    for (const auto &c : cases) EXPECT_EQ(ZEV_CAMSDK_UploadAdvertPic(c.h, c.type, c.path), c.expected) << c.what;

    struct Named {
        std::string name;
        int expected;
    } names[] = {{"logo.Jpg", 12},     {"logo.jPG", 12}, {"logo.jpeg", 12},
                 {"logo.jpg.png", 12}, {"logo.JPG", 0},  {"logo.jpg", 0}};
    for (const auto &n : names) EXPECT_EQ(upload(1, camtest::write_temp_file(n.name, jpeg)), n.expected) << n.name;

    EXPECT_EQ(upload(1, camtest::write_temp_file("progressive.jpg", make_jpeg(100, 50, 0xC2))), 12);
    EXPECT_EQ(upload(1, camtest::write_temp_file("gif.jpg", "GIF89a")), 12);
    EXPECT_EQ(cam.count(kUploadId), 2u) << "only logo.JPG and logo.jpg were sent";
}

TEST_F(AdvertPic, RelativePathsAndTheFileName) {
    std::string jpeg = make_jpeg(100, 50);
    std::filesystem::path old_dir = std::filesystem::current_path();
    camtest::OnExit back([&] { std::filesystem::current_path(old_dir); });
    std::filesystem::current_path(camtest::temp_dir());
    // On Windows the backslash is a folder's end: dir\b.jpg is b.jpg in the folder dir.
    std::filesystem::create_directory(camtest::temp_dir() + "/dir");
    camtest::write_temp_file(".jpg", jpeg);
    camtest::write_temp_file("a.jpg", jpeg);
    camtest::write_temp_file("dir\\b.jpg", jpeg);
    EXPECT_EQ(upload(1, ".jpg"), 12) << "four characters are too few";
    EXPECT_EQ(upload(1, "a.jpg"), 0);
    EXPECT_EQ(upload(1, "dir\\b.jpg"), 0) << "without a slash the name follows the last backslash";
    auto full = screen.pictures("full");
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].name, "a.jpg");
    EXPECT_EQ(full[1].name, "b.jpg");
#ifndef _WIN32  // Windows: left out, its file names cannot hold a quotation mark
    camtest::write_temp_file("say \"hi\".jpg", jpeg);
    EXPECT_EQ(upload(1, camtest::temp_dir() + "/say \"hi\".jpg"), 0);
    full = screen.pictures("full");
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[2].name, "say \"hi\".jpg");
    EXPECT_NE(last(kUploadId).body.find("\"picName\":\"say \\\"hi\\\".jpg\""), std::string::npos);
#endif  // _WIN32
}

TEST_F(AdvertPic, NamesBeyondTheConversionBuffersAreRefused) {
    std::string jpeg = make_jpeg(100, 50);
    // 127 characters and the NUL fill the 128 UTF-16 units; one more does not fit.
    EXPECT_EQ(upload(1, camtest::write_temp_file(std::string(123, 'n') + ".jpg", jpeg)), 0);
    EXPECT_EQ(upload(1, camtest::write_temp_file(std::string(124, 'n') + ".jpg", jpeg)), 12);
#ifndef _WIN32  // Windows: left out, its ANSI code pages (1252 here) have a character for every byte
    // Bytes the C locale's character set does not have cannot be converted.
    EXPECT_EQ(upload(1, camtest::write_temp_file("\xB9\xE3.jpg", jpeg)), 12);
#endif  // _WIN32
    EXPECT_EQ(cam.count(kUploadId), 1u);
}

#ifndef _WIN32  // Windows: left out, its code page is the process's ANSI one, chosen from outside (tests/windows/run.sh checks 936)
TEST_F(AdvertPic, NameInTheGbkLocaleArrivesAsUtf8) {
    if (setlocale(LC_ALL, "zh_CN.GBK") == nullptr) {
        // Generated beside the test rather than into the system's archive, which this process may
        // already have mapped without the new locale.
        std::string dir = camtest::temp_dir();
        std::string cmd = "localedef --no-archive -i zh_CN -f GBK " + dir + "/zh_CN.GBK >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0 || setenv("LOCPATH", dir.c_str(), 1) != 0 ||
            setlocale(LC_ALL, "zh_CN.GBK") == nullptr)
            GTEST_SKIP() << "the zh_CN.GBK locale is not installed and could not be generated with localedef";
    }
    std::string jpeg = make_jpeg(100, 50);
    EXPECT_EQ(upload(2, camtest::write_temp_file("\xB9\xE3\xB8\xE6.jpg", jpeg)), 0);  // 广告.jpg in GBK
    EXPECT_NE(last(kUploadId).body.find("\"picName\":\"广告.jpg\""), std::string::npos);
    auto half = screen.pictures("half");
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].name, "广告.jpg");

    // 83 Chinese characters and ".jpg" take 253 bytes of UTF-8 and fit; 84 take 256 and do not.
    std::string gbk83;
    for (int i = 0; i < 83; ++i) gbk83 += "\xB9\xE3";
    EXPECT_EQ(upload(2, camtest::write_temp_file(gbk83 + ".jpg", jpeg)), 0);
    EXPECT_EQ(upload(2, camtest::write_temp_file(gbk83 + "\xB9\xE3.jpg", jpeg)), 12);
    EXPECT_EQ(screen.pictures("half").size(), 2u);
    setlocale(LC_ALL, "C");
}
#endif  // _WIN32

TEST_F(AdvertPic, CameraRefusalsMapToTheirResults) {
    std::string path = camtest::write_temp_file("pic.jpg", make_jpeg(4000, 3000));
    screen.set_upload_error("resolutionError");
    EXPECT_EQ(upload(1, path), 12);
    screen.set_upload_error("diskFull");
    EXPECT_EQ(upload(1, path), 6);
    EXPECT_TRUE(screen.pictures("full").empty());

    // Only the last member keyed exactly "errMsg" counts.
    struct Case {
        std::string body;
        int expected;
    } cases[] = {
        {"{\"cmd\":\"uploadAdvertPicRsp\",\"errMsg\":\"resolutionError\"}", 12},
        {"{\"errMsg\":\"x\",\"errMsg\":\"resolutionError\"}", 12},
        {"{\"errMsg\":\"resolutionError\",\"errMsg\":\"x\"}", 6},
        {"{\"errMsg\":\"resolutionError\",\"errMsg\":7}", 6},
        {"{\"ErrMsg\":\"resolutionError\"}", 6},
        {"{\"errMsg\":\"resolutionError2\"}", 6},
        {"[\"resolutionError\"]", 6},
        {"resolutionError", 6},
        {"", 6},
    };
    for (const auto &c : cases) {
        refuse_with_body(c.body);
        EXPECT_EQ(upload(1, path), c.expected) << c.body;
    }
}

TEST_F(AdvertPic, ClearingASetLeavesTheOthers) {
    std::string jpeg = make_jpeg(100, 50);
    EXPECT_EQ(upload(1, camtest::write_temp_file("f.jpg", jpeg)), 0);
    EXPECT_EQ(upload(2, camtest::write_temp_file("h1.jpg", jpeg)), 0);
    EXPECT_EQ(upload(2, camtest::write_temp_file("h2.jpg", jpeg)), 0);
    EXPECT_EQ(upload(2, camtest::write_temp_file("h1.jpg", make_jpeg(200, 100))), 0);
    auto half = screen.pictures("half");
    ASSERT_EQ(half.size(), 2u);
    EXPECT_EQ(half[0].name, "h2.jpg");
    EXPECT_EQ(half[1].width, 200) << "a name uploaded again replaces its picture";
    EXPECT_EQ(ZEV_CAMSDK_ClearAdvertPic(handle, 2), 0);
    EXPECT_TRUE(screen.pictures("half").empty());
    EXPECT_EQ(screen.pictures("full").size(), 1u);
}

#ifndef _WIN32  // Windows: left out, FIFOs and inotify are POSIX's
// A FIFO named like a picture would hold the call until a writer appears: only regular files are
// read, and anything else is refused at once as a picture that cannot be measured.
TEST_F(AdvertPic, OnlyRegularFilesAreRead) {
    const std::string fifo = camtest::temp_dir() + "/pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto at_once = [&](const std::function<int()> &call) {
        auto result = std::async(std::launch::async, call);
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the call waits for a writer of the FIFO";
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
        }
        return result.get();
    };
    EXPECT_EQ(at_once([&] { return upload(1, fifo); }), 12);
    int width = -1, height = -1;
    EXPECT_EQ(at_once([&] { return zev::GetJPEGWidthHeight(fifo.c_str(), &width, &height); }), 12);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(cam.count(kUploadId), 0u);
}

// The file is opened and read once: its bytes are measured where they were read and sent from
// there, so a file replaced after the check cannot go out unchecked. (inotify merges an event with
// the unread one before it when they are alike, so the closes are counted: each follows a read.)
TEST_F(AdvertPic, TheFileIsReadOnce) {
    // Larger than a stdio buffer, so that no read of it is served from memory.
    const std::string jpeg = make_jpeg(640, 480, 0xC0, false, 200000);
    const std::string path = camtest::write_temp_file("once.jpg", jpeg);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE), 0);
    EXPECT_EQ(upload(1, path), 0);
    int closes = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
            if (reinterpret_cast<inotify_event *>(p)->mask & IN_CLOSE_NOWRITE) ++closes;
    close(in);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(last(kUploadId).body,
              description("full", "once.jpg", jpeg.size(), 640, 480) + std::string(1, '\0') + jpeg);
}
#endif  // _WIN32

// What is measured is the buffer that is sent: a picture handed over in memory goes out with its
// own size, byte for byte, and a buffer that is no JPEG is refused with nothing sent.
TEST_F(AdvertPic, TheMeasuredBufferIsTheOneSent) {
    zev::SdkHandle *h = zev::sdk_from(handle);
    for (const std::string &picture : {make_jpeg(1366, 768), make_jpeg(7, 3, 0xC0, true), std::string("GIF89a")}) {
        int room = zev::advert_description_room("half", "mem.jpg", picture.size());
        ASSERT_GT(room, 0);
        std::vector<char> block(size_t(room) + 1 + picture.size(), '#');
        std::copy(picture.begin(), picture.end(), block.begin() + room + 1);
        cam.clear_received();
        int width = 0, height = 0;
        int measured =
            zev::jpeg_measure(reinterpret_cast<const unsigned char *>(picture.data()), picture.size(), &width, &height);
        EXPECT_EQ(zev::advert_send_block(h, "half", "mem.jpg", block.data(), size_t(room), picture.size()),
                  measured == 0 ? 0 : 12);
        if (measured != 0) {
            EXPECT_EQ(cam.count(kUploadId), 0u);
            continue;
        }
        EXPECT_EQ(last(kUploadId).body,
                  description("half", "mem.jpg", picture.size(), width, height) + std::string(1, '\0') + picture);
    }
    EXPECT_EQ(screen.pictures("half").size(), 1u);
}

}  // namespace
