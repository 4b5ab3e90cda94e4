// aux_request_get and aux_request_set against the emulated camera's port 8117.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "auxchan/auxchan.h"
#include "common/aux_fixture.h"
#include "common/socket.h"
#include "zev_camsdk.h"

namespace {

using auxtest::reply_header;
using camsim::AuxFault;

constexpr int kError = 40000;

class AuxRequestTest : public auxtest::AuxTest {
  protected:
    // The one log line of a request: "<address> <name> <text>".
    void expect_log(const camtest::LogCapture &log, const char *name, const std::string &text) const {
        std::string line = address_ + " " + name + " " + text;
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << "expected only: " << line;
        EXPECT_EQ(lines[0].text, line);
        EXPECT_EQ(lines[0].level, kError);
    }
};

TEST_F(AuxRequestTest, RequestCarriesHeaderAndBodyExactly) {
    const std::string body("ab\0\xff\x01z", 6);
    char reply[12];
    int len = sizeof reply;
    ASSERT_EQ(zev::aux_request_get(ip(), "GetIPAddr", 0x5003, 0x5004, body.data(), body.size(), reply, &len), 0);
    expect_one_request(0x5003, body);

    cam_.clear_requests();
    ASSERT_EQ(zev::aux_request_set(ip(), "TransSerialPort_RS485-1", 0x1037, 0x1038, body.data(), body.size()), 0);
    expect_one_request(0x1037, body);

    cam_.clear_requests();
    len = sizeof reply;
    ASSERT_EQ(zev::aux_request_get(ip(), "GetIPAddr", 0x5003, 0x5004, nullptr, 0, reply, &len), 0);
    expect_one_request(0x5003, "");
    expect_all_closed();
}

struct SetCase {
    const char *what;
    AuxFault fault;
    int result;
    const char *log;  // after "<address> SetVolumeParam "
};

TEST_F(AuxRequestTest, SetStyleReplyRules) {
    AuxFault status2, status0, longer, request_code, cut_off, stalled;
    status2.status = 2;
    status0.status = 0;
    longer.body_delta = 4;
    request_code.code = 0x5356;
    cut_off.raw = reply_header(32, 0x5357, 1).substr(0, 16);
    // Twelve good bytes, then silence: the header never completes.
    stalled.raw = reply_header(32, 0x5357, 1).substr(0, 12);
    stalled.keep_open = true;
    const SetCase cases[] = {
        {"right reply", {}, 0, "接口成功，状态为: 0"},
        {"any non-zero status", status2, 0, "接口成功，状态为: 0"},
        {"status 0", status0, 6, "接口成功，状态为: 6"},
        {"total length 36", longer, 6, "接口失败，返回值: 32,5357,36,5b9b9b9b"},
        {"request code in the reply", request_code, 6, "接口失败，返回值: 32,5356,32,5b9b9b9b"},
        {"header cut off", cut_off, 6, "接口失败，返回值: -2,5357,32,5b9b9b9b"},
        {"header stalls after 12 bytes", stalled, 6, "接口失败，返回值: 12,5357,32,5b9b9b9b"},
    };
    const int volume[6] = {3, 4, 0, 0, 0, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cam_.set_fault(0x5356, c.fault);
        camtest::LogCapture log;
        EXPECT_EQ(zev::aux_request_set(ip(), "SetVolumeParam", 0x5356, 0x5357, volume, sizeof volume), c.result);
        expect_log(log, "SetVolumeParam", c.log);
        expect_all_closed();
    }
}

struct GetCase {
    const char *what;
    AuxFault fault;
    int result;
    int len;             // reply length after the call (12, the capacity, when untouched)
    std::string buffer;  // the reply buffer after the call
    const char *log;     // after "<address> GetIPAddr "
};

TEST_F(AuxRequestTest, GetStyleReplyRules) {
    const std::string record = "ABCDEFGHIJKL";
    const std::string untouched(12, '\xAA');
    cam_.set_net_record({0x44434241, 0x48474645, 0x4C4B4A49});
    AuxFault status2, request_code, shorter, longer, body_cut, total_below_32, header_cut;
    status2.status = 2;
    request_code.code = 0x5003;
    shorter.body_delta = -1;
    longer.body_delta = 20;
    body_cut.raw = reply_header(44, 0x5004, 1) + "ABCDE";
    total_below_32.raw = reply_header(8, 0x5004, 1) + record + "MNOP";
    header_cut.raw = reply_header(44, 0x5004, 1).substr(0, 8);
    AuxFault stalled;
    stalled.raw = reply_header(44, 0x5004, 1).substr(0, 12);
    stalled.keep_open = true;
    const GetCase cases[] = {
        {"right reply", {}, 0, 12, record, "接口成功，接收数据大小为: 12"},
        // The body is not read: the buffer keeps its bytes.
        {"status 2", status2, 6, 12, untouched, "接口失败，返回值: 32,5004,2,5b9b9b9b"},
        {"request code in the reply", request_code, 6, 12, untouched, "接口失败，返回值: 32,5003,1,5b9b9b9b"},
        {"body one byte short", shorter, 0, 11, "ABCDEFGHIJK\xAA", "接口成功，接收数据大小为: 11"},
        {"body longer than the buffer", longer, 0, 12, record, "接口成功，接收数据大小为: 12"},
        {"body cut off", body_cut, 0, -2, "ABCDE" + untouched.substr(5), "接口成功，接收数据大小为: -2"},
        {"total length below 32", total_below_32, 0, 12, record, "接口成功，接收数据大小为: 12"},
        {"header cut off", header_cut, 6, 12, untouched, "接口失败，返回值: -2,5004,0,5b9b9b9b"},
        {"header stalls after 12 bytes", stalled, 6, 12, untouched, "接口失败，返回值: 12,5004,1,5b9b9b9b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cam_.set_fault(0x5003, c.fault);
        camtest::LogCapture log;
        char buf[12];
        memset(buf, 0xAA, sizeof buf);
        int len = sizeof buf;
        EXPECT_EQ(zev::aux_request_get(ip(), "GetIPAddr", 0x5003, 0x5004, nullptr, 0, buf, &len), c.result);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(std::string(buf, sizeof buf), c.buffer);
        expect_log(log, "GetIPAddr", c.log);
        expect_all_closed();
    }
}

TEST_F(AuxRequestTest, CameraThatNeverAnswersGives6) {
    AuxFault silent;
    silent.silent = true;
    cam_.set_fault(0x5003, silent);
    cam_.set_fault(0x5001, silent);
    camtest::LogCapture log;
    char buf[12];
    int len = sizeof buf;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zev::aux_request_get(ip(), "GetIPAddr", 0x5003, 0x5004, nullptr, 0, buf, &len), 6);
    // Nothing arrived: the words keep the request's code, status and magic.
    expect_log(log, "GetIPAddr", "接口失败，返回值: 0,5003,0,5b9b9b9b");
    expect_all_closed();
    EXPECT_EQ(zev::aux_request_set(ip(), "SetIPAddr", 0x5001, 0x5002, buf, sizeof buf), 6);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    expect_all_closed();
}

// A camera that answers 5 s after the request, later than the 3 s the library waits for a reply:
// the library has given up and closed the connection before the reply was due (the camera sees
// that), and the call fails with 6. (A limit of 6 s would take the reply and return 0.)
TEST_F(AuxRequestTest, ReplyLaterThanTheLimitIsAFailure) {
    AuxFault late;
    late.reply_after_ms = 5000;
    cam_.set_fault(0x5003, late);
    cam_.set_fault(0x5001, late);
    camtest::LogCapture log;
    char buf[12];
    int len = sizeof buf;
    EXPECT_EQ(zev::aux_request_get(ip(), "GetIPAddr", 0x5003, 0x5004, nullptr, 0, buf, &len), 6);
    expect_log(log, "GetIPAddr", "接口失败，返回值: 0,5003,0,5b9b9b9b");
    EXPECT_TRUE(camtest::wait_until([&] { return cam_.gave_up() == 1; }, 10000)) << "the library waited for the reply";
    EXPECT_EQ(zev::aux_request_set(ip(), "SetIPAddr", 0x5001, 0x5002, buf, sizeof buf), 6);
    EXPECT_TRUE(camtest::wait_until([&] { return cam_.gave_up() == 2; }, 10000)) << "the library waited for the reply";
    expect_all_closed();
}

// Address texts that are no complete dotted IPv4 address, though the C library's parser takes each
// of them for the camera's own address: refused with 2 and a log line, and nothing reaches the
// camera. (A typo "192.168.1" reconfigured 192.168.0.1.)
TEST_F(AuxRequestTest, AddressTextsThatAreNoDottedAddressAreRefused) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(sscanf(ip(), "%u.%u.%u.%u", &a, &b, &c, &d), 4);
    auto text = [](const char *format, auto... v) {
        char t[64];
        snprintf(t, sizeof t, format, v...);
        return std::string(t);
    };
    const std::string texts[] = {
        address_ + " junk",
        address_ + "\n",
        text("%u.%u.%u", a, b, c * 256 + d),                           // three parts
        text("%u.%u", a, (b << 16) + c * 256 + d),                     // two parts
        text("%u", (a << 24) + (b << 16) + (c << 8) + d),              // one number
        text("0x%x.0x%x.0x%x.0x%x", a, b, c, d),                       // hexadecimal
        text("0%o.0%o.0%o.0%o", a, b, c, d),                           // octal
        text("%u.%u.%u.%u.", a, b, c, d),                              // a dot too many
        "",
        "0.0.0.0",
        "255.255.255.255",
        "camera.local",
    };
    const char address_line[] = "接口失败，原因：IP地址不符合规则";
    for (const std::string &t : texts) {
        SCOPED_TRACE("\"" + t + "\"");
        camtest::LogCapture log;
        char buf[64];
        int len = 12;
        EXPECT_EQ(zev::aux_request_get(t.c_str(), "GetIPAddr", 0x5003, 0x5004, nullptr, 0, buf, &len), 2);
        EXPECT_EQ(zev::aux_request_set(t.c_str(), "SetIPAddr", 0x5001, 0x5002, buf, 12), 2);
        EXPECT_EQ(ZEV_CAMSDK_SetNetCfg(t.c_str(), "192.0.2.10", "255.255.255.0", "192.0.2.1"), 2);
        EXPECT_EQ(ZEV_CAMSDK_GetUID(t.c_str(), reinterpret_cast<unsigned char *>(buf)), 2);
        EXPECT_EQ(log.count(t + " GetIPAddr " + address_line, kError), 1);
        EXPECT_EQ(log.count(address_line, kError), 4);
    }
    EXPECT_EQ(cam_.accepted(), 0);
    EXPECT_TRUE(cam_.requests().empty());
    // The address itself goes through.
    EXPECT_EQ(ZEV_CAMSDK_SetNetCfg(ip(), "192.0.2.10", "255.255.255.0", "192.0.2.1"), 0);
    EXPECT_EQ(cam_.requests().size(), 1u);
}

TEST_F(AuxRequestTest, UnreachableCameraGives8) {
    cam_.set_refusing(true);
    camtest::LogCapture log;
    char buf[12];
    int len = sizeof buf;
    EXPECT_EQ(zev::aux_request_get(ip(), "GetIPAddr", 0x5003, 0x5004, nullptr, 0, buf, &len), 8);
    expect_log(log, "GetIPAddr", "接口失败，原因：连接相机失败");
    EXPECT_EQ(zev::aux_request_set(ip(), "SetIPAddr", 0x5001, 0x5002, buf, sizeof buf), 8);
    EXPECT_EQ(cam_.accepted(), 0);

    cam_.set_refusing(false);
    EXPECT_EQ(zev::aux_request_set(ip(), "SetIPAddr", 0x5001, 0x5002, buf, sizeof buf), 0);
}

TEST_F(AuxRequestTest, NullAddressGives1WithoutLogging) {
    camtest::LogCapture log;
    char buf[12];
    int len = sizeof buf;
    EXPECT_EQ(zev::aux_request_get(nullptr, "GetIPAddr", 0x5003, 0x5004, nullptr, 0, buf, &len), 1);
    EXPECT_EQ(zev::aux_request_set(nullptr, "SetIPAddr", 0x5001, 0x5002, buf, sizeof buf), 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(cam_.accepted(), 0);
}

TEST_F(AuxRequestTest, NullNameLogsAsEmptyText) {
    camtest::LogCapture log;
    const int volume[6] = {};
    EXPECT_EQ(zev::aux_request_set(ip(), nullptr, 0x5356, 0x5357, volume, sizeof volume), 0);
    expect_log(log, "", "接口成功，状态为: 0");
}

TEST_F(AuxRequestTest, JsonReplyMatchesCmdAndErrMsgExactly) {
    struct Case {
        const char *reply;
        int result;
    };
    const std::string full(511, ' ');
    const std::string at_limit = "{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"noerror\"}" + full.substr(45);
    const Case cases[] = {
        {"{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"noerror\"}", 0},
        {"{\"errMsg\":\"noerror\",\"other\":5,\"cmd\":\"cleanAudioDirRsp\"}", 0},
        // A later member with the same key replaces an earlier one.
        {"{\"cmd\":\"x\",\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"noerror\"}", 0},
        {"{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"noerror\",\"errMsg\":\"busy\"}", 6},
        {"{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"busy\"}", 6},
        {"{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"NOERROR\"}", 6},
        {"{\"CMD\":\"cleanAudioDirRsp\",\"ErrMsg\":\"noerror\"}", 6},
        {"{\"cmd\":\"cleanAudioDirRsp\"}", 6},
        {"{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":0}", 6},
        {"{\"cmd\":\"uploadAudioFileRsp\",\"errMsg\":\"noerror\"}", 6},
        {"[\"cleanAudioDirRsp\",\"noerror\"]", 6},
        {"not json", 6},
        {"", 6},
        {at_limit.c_str(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        AuxFault f;
        f.body = c.reply;
        cam_.set_fault(0x53d8, f);
        EXPECT_EQ(zev::aux_json_request(ip(), "ClearAudioDir", 0x53d8, 0x53d9, "{}", 2, "cleanAudioDirRsp"), c.result);
    }
    // 512 bytes without a NUL: read no further than the buffer.
    AuxFault f;
    f.body = at_limit + " " + std::string(100, 'x');
    cam_.set_fault(0x53d8, f);
    EXPECT_EQ(zev::aux_json_request(ip(), "ClearAudioDir", 0x53d8, 0x53d9, "{}", 2, "cleanAudioDirRsp"), 0);
    expect_all_closed();
}

TEST_F(AuxRequestTest, ResetWhileSendingGives6) {
#ifdef SIGPIPE  // (Windows has none)
    // A broken connection must come back as a result; with SIGPIPE at its default action a signal
    // would end the test process.
    ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
#endif
    AuxFault hang_up;
    hang_up.hang_up = true;
    cam_.set_fault(0x53da, hang_up);
    const std::string body(16 << 20, 'w');
    for (int i = 0; i < 3; ++i) {
        char reply[512];
        int len = sizeof reply;
        EXPECT_EQ(zev::aux_request_get(ip(), "UploadAudioFile", 0x53da, 0x53db, body.data(), body.size(), reply, &len),
                  6);
    }
    EXPECT_EQ(cam_.requests().size(), 3u);
    expect_all_closed();
}

}  // namespace

namespace {

// A camera on port 8117 that reads the request header and then sends the right reply to
// "GetIPAddr", its first `at_once` bytes at once and the rest one byte every 2.5 s, until the
// client closes.
class DrippingCamera {
  public:
    DrippingCamera(const std::string &address, std::string reply, size_t at_once)
        : reply_(std::move(reply)), at_once_(at_once), listener_(address, 8117) {
        if (listener_.ok()) thread_ = std::thread([this] { serve(); });
    }
    ~DrippingCamera() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return listener_.ok(); }
    int dripped() const { return dripped_; }

  private:
    // Waits up to ms for c to become readable, in slices, so that the destructor is never held.
    bool readable(camtest::TestSocket &c, int ms) {
        for (int waited = 0; waited < ms && !stop_; waited += 100)
            if (c.readable(100)) return true;
        return false;
    }
    void serve() {
        while (!stop_ && !listener_.pending(100)) {
        }
        if (stop_) return;
        camtest::TestSocket c = listener_.accept_one(100);
        if (!c.valid()) return;
        char header[32];
        size_t got = 0;
        while (got < sizeof header && readable(c, 3000)) {
            long n = c.recv_some(header + got, sizeof header - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        if (c.send_all(reply_.data(), at_once_, 3000)) {
            for (size_t i = at_once_; i < reply_.size() && !stop_; ++i) {
                // Readable here means the client closed (or sent more): the drip ends.
                if (readable(c, 2500)) break;
                if (!c.send_all(reply_.data() + i, 1, 3000)) break;
                ++dripped_;
            }
        }
    }

    std::string reply_;
    size_t at_once_;
    camtest::Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dripped_{0};
    std::thread thread_;
};

// Each phase of a request has one time-out for the whole of it: a reply that keeps trickling in
// never restarts the wait, so the call fails after about 3 s instead of after minutes.
TEST(AuxDeadline, DrippingReplyFailsInAboutTheTimeOut) {
    const std::string body(12, '\x01');
    const std::string reply = reply_header(44, 0x5004, 1) + body;
    for (size_t at_once : {size_t(0), size_t(32 + 4)}) {
        SCOPED_TRACE(at_once == 0 ? "header dripped" : "body dripped");
        DrippingCamera cam(camtest::unique_address(), reply, at_once);
        ASSERT_TRUE(cam.ok());
        char a1[16] = "untouched", a2[16], a3[16], id[64];
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ZEV_CAMSDK_GetNetCfg(camtest::unique_address().c_str(), a1, a2, a3, id), ZEV_ERR_CAMERA);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(took.count(), 2500);
        EXPECT_LT(took.count(), 8000) << "a loose bound: the wait is about 3 s";
        EXPECT_GE(cam.dripped(), 1) << "the camera was still sending";
        EXPECT_STREQ(a1, "untouched");
    }
}

}  // namespace
