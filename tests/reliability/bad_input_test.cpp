// Bad input tried end to end: the emulated camera sends what no camera should, and each time the
// library must not crash, must give the right result code or log line, and must still deliver the
// next good message.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/aux_server.h"
#include "reliability/frames.h"
#include "common/camera_fixture.h"

namespace {

using reliab::frame;
using reliab::numbered_to_one;

constexpr uint32_t kUnknownReport = 50099;  // acknowledged, then ignored by the dispatcher
constexpr uint32_t kSetLcdBkLight = 50051;
constexpr uint32_t kUploadAdvertPic = 50059;
constexpr int kWarn = 30000, kError = 40000;

// What the host's callbacks received, in order: "lpr <plate> <full> <plate len>", "pic <full>
// <plate len>", "io <count>", "rs485 <len>".
struct Delivered {
    std::mutex mu;  // guards events
    std::condition_variable cv;
    std::vector<std::string> events;
    void add(const std::string &e) {
        {
            std::lock_guard<std::mutex> lk(mu);
            events.push_back(e);
        }
        cv.notify_all();
    }
    // Waits for an event that is exactly e; returns every event before it.
    std::vector<std::string> until(const std::string &e) {
        std::unique_lock<std::mutex> lk(mu);
        bool found = cv.wait_for(lk, std::chrono::seconds(5), [&] {
            for (const auto &x : events)
                if (x == e) return true;
            return false;
        });
        EXPECT_TRUE(found) << "never delivered: " << e;
        std::vector<std::string> before;
        for (const auto &x : events) {
            if (x == e) break;
            before.push_back(x);
        }
        events.clear();
        return before;
    }
    static void ZEV_STDCALL lpr(void *u, void *, LprResult *r, unsigned char *, int full, unsigned char *, int plate) {
        static_cast<Delivered *>(u)->add("lpr " + std::string(r->plateNum) + " " + std::to_string(full) + " " +
                                         std::to_string(plate));
    }
    static void ZEV_STDCALL pic(void *u, void *, unsigned char *, int full, unsigned char *, int plate, int,
                                CamTime *) {
        static_cast<Delivered *>(u)->add("pic " + std::to_string(full) + " " + std::to_string(plate));
    }
    static void ZEV_STDCALL io(void *u, void *, int, int count, int, int, int, int) {
        static_cast<Delivered *>(u)->add("io " + std::to_string(count));
    }
    static void ZEV_STDCALL rs485(void *u, void *, int, unsigned char *, int len) {
        static_cast<Delivered *>(u)->add("rs485 " + std::to_string(len));
    }
};

class BadInput : public camtest::CameraFixture {
  protected:
    void SetUp() override {
        CameraFixture::SetUp();
        ASSERT_NE(connect(), nullptr);
    }
    // The next good message: a command whose reply must arrive.
    void expect_good_exchange() {
        size_t before = cam.count(kSetLcdBkLight);
        EXPECT_EQ(ZEV_CAMSDK_SetLcdBkLight(handle, 5), 0);
        EXPECT_EQ(cam.count(kSetLcdBkLight), before + 1);
    }
    Delivered got;  // outlives the handle, whose event thread calls into it

    size_t acks() {
        size_t n = 0;
        for (const auto &m : cam.received(kUnknownReport)) n += m.type == 2 ? 1 : 0;
        return n;
    }
};

struct StreamCase {
    const char *what;
    std::string bytes;
    const char *log;  // a line that must appear, or nullptr
    int level;
    bool acknowledged;  // the bytes hold a report the library must take
};

TEST_F(BadInput, FramesThatBreakTheRules) {
    const std::string junk(64, 'x');  // holds no byte of the magic
    const std::string mib(1048576, 'm');
    const StreamCase cases[] = {
        {"body length -1", frame(4, kUnknownReport, 3, 1, junk, -1), "包头解析错误", kError, false},
        {"body length 0", frame(4, kUnknownReport, 3, 1, ""), nullptr, 0, true},
        {"body length 1500", frame(4, kUnknownReport, 3, 1, std::string(1500, 'x')), nullptr, 0, true},
        {"body length 1501", frame(4, kUnknownReport, 3, 1, std::string(1501, 'x')), "包头解析错误", kError, false},
        {"body length 2^31-1", frame(4, kUnknownReport, 3, 1, junk, 0x7FFFFFFF), "包头解析错误", kError, false},
        {"message of 1 MiB", numbered_to_one(4, kUnknownReport, mib), nullptr, 0, true},
        {"message beyond 1 MiB", numbered_to_one(4, kUnknownReport, mib + "+"), "消息超过 1048576 字节", kWarn, false},
        {"frame-number gap", frame(4, kUnknownReport, 2, 1, "{") + frame(4, kUnknownReport, 1, 3, "}"),
         "帧号不连续，网络存在丢包 : 2 - 3", kWarn, false},
        {"frame number repeated", frame(4, kUnknownReport, 2, 1, "{") + frame(4, kUnknownReport, 1, 1, "}"),
         "帧号不连续，网络存在丢包 : 2 - 1", kWarn, false},
        {"stray bytes before a frame", junk + frame(4, kUnknownReport, 3, 1, "{}"), "数据校验错误，丢弃", kWarn, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t acked = acks();
        log.clear();
        ASSERT_TRUE(cam.send_raw(c.bytes));
        // The reply follows the bad bytes on the stream, so it is handled after them.
        expect_good_exchange();
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log, c.level)) << c.log;
        }
        if (c.acknowledged) {
            EXPECT_TRUE(cam.wait_for_count(kUnknownReport, acked + 1, 10000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(acks(), acked);
        }
    }
    int status = 0;
    EXPECT_EQ(ZEV_CAMSDK_GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 1);
}

// A camera whose every write reaches the host a byte at a time, 2 ms apart (a serial-to-IP bridge,
// a congested radio link): replies, reports and the login of a re-opened connection still come
// whole, and nothing is taken for a missing heartbeat reply.
TEST_F(BadInput, ACameraThatDripsEveryByte) {
    cam.set_split_frames(1);
    expect_good_exchange();
    size_t acked = acks();
    ASSERT_TRUE(cam.push_report(kUnknownReport, "{\"drip\":1}"));
    EXPECT_TRUE(cam.wait_for_count(kUnknownReport, acked + 1, 10000));
    size_t logins = cam.count(50000);
    cam.drop_connection();
    ASSERT_TRUE(camtest::wait_until([&] { return cam.count(50000) > logins && cam.logged_in(); }, 10000));
    ASSERT_TRUE(camtest::wait_until([&] {
        int status = 0;
        return ZEV_CAMSDK_GetStatus(handle, &status) == 0 && status == 1;
    }));
    expect_good_exchange();
    EXPECT_EQ(cam.connections(), 2);
}

// A reply longer than the message buffer is dropped: the command times out, the next one works.
TEST_F(BadInput, ReplyBeyondTheMessageBuffer) {
    for (size_t size : {size_t(1048576), size_t(1048577)}) {
        SCOPED_TRACE(size);
        cam.set_handler(kSetLcdBkLight, [&, size](const camsim::Message &) {
            cam.send_raw(numbered_to_one(2, kSetLcdBkLight, std::string(size, 'r')));
            camsim::Reply r;
            r.send = false;
            return r;
        });
        log.clear();
        size_t sent = cam.count(kSetLcdBkLight) + 1;
        EXPECT_EQ(ZEV_CAMSDK_SetLcdBkLight(handle, 5), size == 1048576 ? 0 : 5);
        EXPECT_EQ(log.contains("消息超过 1048576 字节", kWarn), size > 1048576);
        // The camera notes a message once its handler has returned, and this reply went out from
        // inside the handler: it may have reached the library first.
        ASSERT_TRUE(cam.wait_for_count(kSetLcdBkLight, sent, 10000));
        cam.set_handler(kSetLcdBkLight, nullptr);
        expect_good_exchange();
    }
}

struct ReportCase {
    const char *what;
    uint32_t id;
    std::string body;
    const char *delivered;  // the event it gives, or nullptr for none
    const char *log;        // a line that must appear, or nullptr
    int level;
};

// Reports whose JSON is cut, nested 10 000 deep, has wrong types or huge numbers, and plate reports
// whose picture lengths are negative, beyond the body or past the int range. Each is followed by a
// good plate result, which must arrive.
TEST_F(BadInput, ReportsWithBrokenJsonOrPictureLengths) {
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, Delivered::lpr, &got), 0);
    ASSERT_EQ(ZEV_CAMSDK_SetLprPicEventCallback(handle, Delivered::pic, &got), 0);
    ASSERT_EQ(ZEV_CAMSDK_SetSerialPortEventCallback(handle, Delivered::rs485, &got), 0);
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, Delivered::io, &got), 0);
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    auto plate = [](const std::string &lengths, const std::string &pictures) {
        return "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\"}," + lengths + "}" + std::string(1, '\0') +
               pictures;
    };
    auto pictures = [](const std::string &lengths, const std::string &bytes) {
        return "{\"cmd\":\"lprResultPic\"," + lengths + "}" + std::string(1, '\0') + bytes;
    };
    const ReportCase cases[] = {
        {"plate JSON cut", 50030, "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\"", nullptr, nullptr, 0},
        {"plate JSON 10 000 deep", 50030, "{\"cmd\":\"lprResult\",\"x\":" + deep + "}", nullptr, nullptr, 0},
        {"plate wrong types", 50030,
         "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":12,\"confidence\":\"high\",\"plateRect\":[1]},"
         "\"vehicleInfo\":\"car\",\"fullPicLen\":\"9\",\"capTime\":7}",
         "lpr  0 0", nullptr, 0},
        {"plate huge numbers", 50030,
         "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\",\"confidence\":1e999,\"plateRect\":"
         "{\"left\":1e300,\"top\":-1e300}},\"fullPicLen\":1e300}",
         nullptr, "LprEvent：获取图片数据，实际收到的数据长度不足", kError},
        {"full picture length negative", 50030, plate("\"fullPicLen\":-1,\"platePicLen\":2", "pp"), nullptr,
         "LprEvent：图片长度不合法", kWarn},
        {"plate picture length negative", 50030, plate("\"fullPicLen\":2,\"platePicLen\":-2", "ff"), nullptr,
         "LprEvent：图片长度不合法", kWarn},
        {"pictures beyond the body", 50030, plate("\"fullPicLen\":100,\"platePicLen\":2", std::string(60, 'f')),
         nullptr, "LprEvent：获取图片数据，实际收到的数据长度不足", kError},
        {"pictures summing past the int range", 50030,
         plate("\"fullPicLen\":2147483647,\"platePicLen\":2", std::string(60, 'f')), nullptr,
         "LprEvent：图片长度不合法", kWarn},
        {"pictures exactly the body", 50030, plate("\"fullPicLen\":3,\"platePicLen\":2", "fffpp"), "lpr B1 3 2",
         nullptr, 0},
        {"picture report 10 000 deep", 50032, "{\"x\":" + deep + "}", nullptr, "LprPic:json数据解析失败，NULL == root",
         kError},
        {"picture lengths negative", 50032, pictures("\"fullPicLen\":-5,\"platePicLen\":1", "p"), nullptr,
         "LprPic:图片长度不合法", kWarn},
        {"picture lengths past the int range", 50032,
         pictures("\"fullPicLen\":1073741824,\"platePicLen\":1073741824", "pp"), nullptr, "LprPic:图片长度不合法",
         kWarn},
        {"picture beyond the body", 50032, pictures("\"fullPicLen\":5", "ff"), nullptr,
         "LprPic:获取图片数据，实际收到的数据长度不足", kError},
        {"GPIO JSON cut", 50024, "{\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":1", nullptr,
         "未上报IO数据,NULL != handle->pfIOEvent", kWarn},
        {"GPIO wrong types and huge count", 50024, "{\"gpioCnt\":1e300,\"allInValue\":{\"gpioNum\":1}}",
         "io 2147483647", nullptr, 0},
        {"GPIO 10 000 deep", 50024, "{\"gpioCnt\":1,\"allInValue\":" + deep + "}", nullptr,
         "未上报IO数据,NULL != handle->pfIOEvent", kWarn},
        {"RS485 length negative", 50021,
         "{\"channel\":\"RS485-1\",\"dataLen\":-4,\"dataType\":\"hex2string\",\"data\":\"0102\"}", nullptr,
         "未上报RS485数据,NULL != handle->pfSerialPortEvent", kWarn},
        {"RS485 length huge", 50021,
         "{\"channel\":\"RS485-1\",\"dataLen\":1e300,\"dataType\":\"hex2string\",\"data\":\"0102\"}", "rs485 2",
         nullptr, 0},
        {"RS485 wrong types", 50021, "{\"channel\":1,\"dataLen\":\"4\",\"data\":[1]}", nullptr,
         "未上报RS485数据,NULL != handle->pfSerialPortEvent", kWarn},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ASSERT_TRUE(cam.push_report(c.id, c.body));
        std::string good = "G" + std::to_string(++n);
        ASSERT_TRUE(cam.push_report(50030, "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"" + good + "\"}}"));
        std::vector<std::string> before = got.until("lpr " + good + " 0 0");
        if (c.delivered != nullptr)
            EXPECT_EQ(before, std::vector<std::string>{c.delivered});
        else
            EXPECT_TRUE(before.empty()) << before.front();
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log, c.level)) << c.log;
        }
    }
}

std::string tiny_jpeg() {
    // Start of image, a baseline frame header of 16 by 8 pixels, end of image.
    static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x10, 0x03,
                                          0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    return std::string(reinterpret_cast<const char *>(kJpeg), sizeof kJpeg);
}

// Refusals of an advertising picture whose text is longer than the reply buffer, nested deeper than
// the parser goes, or carries numbers beyond every range.
TEST_F(BadInput, AdvertPictureRefusals) {
    std::string path = camtest::write_temp_file("ad.jpg", tiny_jpeg());
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    struct Case {
        const char *what;
        std::string body;
        int expected;
    } cases[] = {
        {"10 000 deep after errMsg", "{\"errMsg\":\"resolutionError\",\"x\":" + deep + "}", 6},
        {"10 000 deep as errMsg", "{\"errMsg\":" + deep + "}", 6},
        {"errMsg beyond the reply buffer",
         "{\"pad\":\"" + std::string(1100, 'p') + "\",\"errMsg\":\"resolutionError\"}", 6},
        {"cut JSON", "{\"errMsg\":\"resolutionError\"", 6},
        {"huge numbers", "{\"n\":1e999999,\"m\":-123456789012345678901234567890,\"errMsg\":\"resolutionError\"}", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = c.body;
        cam.set_handler(kUploadAdvertPic, [&, body](const camsim::Message &) {
            cam.send_raw(numbered_to_one(2, kUploadAdvertPic, body, 1));
            camsim::Reply r;
            r.send = false;
            return r;
        });
        EXPECT_EQ(ZEV_CAMSDK_UploadAdvertPic(handle, 1, path.c_str()), c.expected);
        cam.set_handler(kUploadAdvertPic, nullptr);
        EXPECT_EQ(ZEV_CAMSDK_UploadAdvertPic(handle, 1, path.c_str()), 0);
    }
}

std::string aux_reply(uint32_t total, uint32_t code, uint32_t status, const std::string &body) {
    std::string s;
    for (uint32_t v : {total, code, status, 0u, 0u, 0u, 0x5b9b9b9bu, 0u}) reliab::put32(s, v);
    return s + body;
}

// Auxiliary replies whose total length says 0, 31, 32 or 2^32-1, whatever body follows: a total
// below 32 wraps and reads up to the buffer's capacity; a status-only request needs exactly 32.
TEST(BadAuxInput, TotalLengths) {
    std::string addr = camtest::unique_address();
    camsim::AuxServer aux;
    ASSERT_TRUE(aux.start(addr));
    const int want[6] = {7, 8, 1, 2, 3, 4};
    std::string record(reinterpret_cast<const char *>(want), sizeof want);
    struct Case {
        uint32_t total;
        int get_result, set_result;
    } cases[] = {{0, 0, 6}, {31, 0, 6}, {32, 6, 0}, {0xFFFFFFFFu, 0, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.total);
        camsim::AuxFault get, set;
        get.raw = aux_reply(c.total, 0x5359, 1, record);
        set.raw = aux_reply(c.total, 0x5357, 1, c.total == 32 ? "" : record);
        aux.set_fault(0x5358, get);
        aux.set_fault(0x5356, set);
        int vol[6] = {};
        EXPECT_EQ(ZEV_CAMSDK_GetVolumeParam(addr.c_str(), vol), c.get_result);
        if (c.get_result == 0) {
            EXPECT_EQ(memcmp(vol, want, sizeof want), 0);
        }
        EXPECT_EQ(ZEV_CAMSDK_SetVolumeParam(addr.c_str(), want), c.set_result);
        aux.clear_faults();
        // The next good requests.
        EXPECT_EQ(ZEV_CAMSDK_SetVolumeParam(addr.c_str(), want), 0);
        EXPECT_EQ(ZEV_CAMSDK_GetVolumeParam(addr.c_str(), vol), 0);
        EXPECT_EQ(memcmp(vol, want, sizeof want), 0);
    }
    EXPECT_TRUE(camtest::wait_until([&] { return aux.open_connections() == 0; }));
}

}  // namespace
