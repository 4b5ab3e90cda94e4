// Bad input tried end to end: the emulated camera sends what no camera should, and each time the
// library must not crash, must give the right result code or log line, and must still deliver the
// next good message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camsim/aux_server.h"
#include "reliability/frames.h"
#include "support/camera_fixture.h"

namespace {

using reliab::frame;
using reliab::numbered_to_one;

constexpr uint32_t kUnknownReport = 50099;  // acknowledged, then ignored by the dispatcher
constexpr uint32_t kSetLcdBkLight = 50051;
constexpr uint32_t kUploadAdvertPic = 50059;
constexpr int kWarn = 30000, kError = 40000;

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
            EXPECT_TRUE(cam.wait_for_count(kUnknownReport, acked + 1, 3000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(acks(), acked);
        }
    }
    int status = 0;
    EXPECT_EQ(ZEV_CAMSDK_GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 1);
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
        EXPECT_EQ(ZEV_CAMSDK_SetLcdBkLight(handle, 5), size == 1048576 ? 0 : 5);
        EXPECT_EQ(log.contains("消息超过 1048576 字节", kWarn), size > 1048576);
        cam.set_handler(kSetLcdBkLight, nullptr);
        expect_good_exchange();
    }
}

std::string tiny_jpeg() {
    // Start of image, a baseline frame header of 16 by 8 pixels, end of image.
    static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x10,
                                          0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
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
        {"errMsg beyond the reply buffer", "{\"pad\":\"" + std::string(1100, 'p') + "\",\"errMsg\":\"resolutionError\"}", 6},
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
