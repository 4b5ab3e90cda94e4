// Network, DNS, identity, volume, audio directory and RS485 output over port 8117.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/aux_fixture.h"
#include "zev_camsdk.h"

namespace {

using auxtest::addr_bytes;
using auxtest::le32;
using camsim::AuxFault;

// Runs the auxiliary calls one by one against the fixture's emulated camera, cam_, and checks both
// sides of each exchange: the request code and body the camera recorded, and the result and
// buffers the caller gets back. Recorded requests pile up within a test, so clear_requests() has
// to come before a second count. A fault is set for a request code and alters the camera's reply
// to it, which is how the refusal paths are reached. Most tests end with expect_all_closed(),
// after failed calls as well as successful ones.
class AuxOpsTest : public auxtest::AuxTest {};

TEST_F(AuxOpsTest, NetCfgTravelsFirstThirdSecondAndReadsBack) {
    ASSERT_EQ(ZEV_CAMSDK_SetNetCfg(ip(), "10.1.2.3", "255.255.0.0", "10.1.0.254"), ZEV_OK);
    expect_one_request(0x5001, addr_bytes("10.1.2.3") + addr_bytes("10.1.0.254") + addr_bytes("255.255.0.0"));

    // Without this the SetNetCfg request would still be in the record and the count below would be
    // 3 instead of 2.
    cam_.clear_requests();
    cam_.set_device_id("CAM-0042");
    char a1[16], a2[16], a3[16], dev[64];
    ASSERT_EQ(ZEV_CAMSDK_GetNetCfg(ip(), a1, a2, a3, dev), ZEV_OK);
    EXPECT_STREQ(a1, "10.1.2.3");
    EXPECT_STREQ(a2, "255.255.0.0");
    EXPECT_STREQ(a3, "10.1.0.254");
    EXPECT_STREQ(dev, "CAM-0042");
    auto reqs = cam_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    expect_request(reqs[0], 0x5003, "");
    expect_request(reqs[1], 0x5093, "");

    // An all-ones netmask written as such is an address like any other.
    cam_.clear_requests();
    // Four 0xFF bytes are also what inet_addr returns for a text it cannot read, so a check of the
    // converted value alone would wrongly refuse this netmask.
    ASSERT_EQ(ZEV_CAMSDK_SetNetCfg(ip(), "10.1.2.3", "255.255.255.255", "10.1.0.254"), ZEV_OK);
    expect_one_request(0x5001, addr_bytes("10.1.2.3") + addr_bytes("10.1.0.254") + std::string(4, '\xff'));
    expect_all_closed();
}

TEST_F(AuxOpsTest, DeviceIdOf64BytesIsCutTo63) {
    cam_.set_device_id(std::string(64, 'D'));
    char a1[16], a2[16], a3[16], dev[65];
    // dev is one byte longer than the 64 the call may fill. The id's 63 kept characters and the
    // NUL end at dev[63], so the 'x' in dev[64] survives unless the call writes too far.
    memset(dev, 'x', sizeof dev);
    ASSERT_EQ(ZEV_CAMSDK_GetNetCfg(ip(), a1, a2, a3, dev), ZEV_OK);
    EXPECT_EQ(std::string(dev), std::string(63, 'D'));
    EXPECT_EQ(dev[64], 'x');
}

TEST_F(AuxOpsTest, GetNetCfgWritesNothingWhenEitherRequestFails) {
    AuxFault status2, shorter;
    status2.status = 2;
    shorter.body_delta = -1;
    const struct {
        uint32_t code;
        AuxFault fault;
        // The addresses are asked for first (0x5003) and the device id second (0x5093). A fault in
        // the first stops the call after one request; a fault in the second comes when the
        // addresses have already arrived, and even then none of them may reach the caller.
        size_t requests;
    } cases[] = {{0x5093, status2, 2}, {0x5093, shorter, 2}, {0x5003, shorter, 1}, {0x5003, status2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        cam_.clear_faults();
        cam_.clear_requests();
        cam_.set_fault(c.code, c.fault);
        char a1[16], a2[16], a3[16], dev[64];
        // Every byte gets a known value, so that even a lone NUL written by a failing call is
        // noticed.
        memset(a1, 'Q', sizeof a1);
        memset(a2, 'Q', sizeof a2);
        memset(a3, 'Q', sizeof a3);
        memset(dev, 'Q', sizeof dev);
        EXPECT_EQ(ZEV_CAMSDK_GetNetCfg(ip(), a1, a2, a3, dev), ZEV_ERR_CAMERA);
        EXPECT_EQ(cam_.requests().size(), c.requests);
        // The lengths are given because the untouched buffers hold no NUL to stop at; three times
        // 16 bytes make the 48.
        EXPECT_EQ(std::string(a1, 16) + std::string(a2, 16) + std::string(a3, 16), std::string(48, 'Q'));
        EXPECT_EQ(std::string(dev, 64), std::string(64, 'Q'));
    }
    expect_all_closed();
}

TEST_F(AuxOpsTest, DnsRecordIs32BytesAndReadsBack) {
    ASSERT_EQ(ZEV_CAMSDK_SetDNS(ip(), "10.0.0.53", "10.0.1.53"), ZEV_OK);
    // The record is 4 + 4 bytes of addresses and 24 zero bytes, 32 in all.
    expect_one_request(0x5129, addr_bytes("10.0.0.53") + addr_bytes("10.0.1.53") + std::string(24, '\0'));
    char d1[16], d2[16];
    ASSERT_EQ(ZEV_CAMSDK_GetDNS(ip(), d1, d2), ZEV_OK);
    EXPECT_STREQ(d1, "10.0.0.53");
    EXPECT_STREQ(d2, "10.0.1.53");
    EXPECT_EQ(cam_.requests().back().code, 0x5131u);

    // A reply with the request code plus one is not the answer to SetDNSAddr.
    AuxFault plus_one;
    plus_one.code = 0x512a;
    cam_.set_fault(0x5129, plus_one);
    EXPECT_EQ(ZEV_CAMSDK_SetDNS(ip(), "10.0.0.53", "10.0.1.53"), ZEV_ERR_CAMERA);
    AuxFault shorter;
    // This leaves 32 - 24 = 8 bytes, exactly the two addresses. The reply is still refused, so the
    // whole record is required and not just the part that is used.
    shorter.body_delta = -24;
    cam_.set_fault(0x5131, shorter);
    EXPECT_EQ(ZEV_CAMSDK_GetDNS(ip(), d1, d2), ZEV_ERR_CAMERA);
    expect_all_closed();
}

TEST_F(AuxOpsTest, UidIsHandedOverUnchangedAndMustBe64Bytes) {
    std::string uid(64, '\0');
    // The bytes run from 255 down to 66 in steps of 3, so no two are alike and a shifted or
    // swapped byte shows.
    for (int i = 0; i < 64; ++i) uid[i] = static_cast<char>(255 - i * 3);
    // A zero in the middle catches a copy made with string functions, which would stop after ten
    // bytes.
    uid[10] = '\0';
    cam_.set_uid(uid);
    unsigned char buf[65];
    memset(buf, 0x5A, sizeof buf);
    ASSERT_EQ(ZEV_CAMSDK_GetUID(ip(), buf), ZEV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 64), uid);
    EXPECT_EQ(buf[64], 0x5A);  // no NUL added
    expect_one_request(0x5362, "");

    AuxFault shorter, longer;
    shorter.body_delta = -1;
    longer.body_delta = 1;
    cam_.set_fault(0x5362, shorter);
    EXPECT_EQ(ZEV_CAMSDK_GetUID(ip(), buf), ZEV_ERR_CAMERA);
    // A longer reply fills the 64 bytes; the rest is discarded.
    cam_.set_fault(0x5362, longer);
    EXPECT_EQ(ZEV_CAMSDK_GetUID(ip(), buf), ZEV_OK);
    EXPECT_EQ(buf[64], 0x5A);
    expect_all_closed();
}

TEST_F(AuxOpsTest, VolumeRecordIsSixLittleEndianInts) {
    // The first two values are the levels, set here to the two ends of their range, 0 and 10. The
    // other four go through unchecked, negative ones included. 0x01020304 shows the byte order: it
    // must travel as 04 03 02 01.
    const int values[6] = {0, 10, -5, 99, 0x01020304, -1};
    ASSERT_EQ(ZEV_CAMSDK_SetVolumeParam(ip(), values), ZEV_OK);
    std::string expected;
    for (int v : values) expected += le32(static_cast<uint32_t>(v));
    expect_one_request(0x5356, expected);

    int back[6] = {};
    ASSERT_EQ(ZEV_CAMSDK_GetVolumeParam(ip(), back), ZEV_OK);
    EXPECT_EQ(std::vector<int>(back, back + 6), std::vector<int>(values, values + 6));

    AuxFault shorter;
    // One int is missing: 20 bytes instead of 24.
    shorter.body_delta = -4;
    cam_.set_fault(0x5358, shorter);
    EXPECT_EQ(ZEV_CAMSDK_GetVolumeParam(ip(), back), ZEV_ERR_CAMERA);
    expect_all_closed();
}

TEST_F(AuxOpsTest, VolumeLevelsOutOfRangeAreRefusedWithoutConnecting) {
    // Each row pairs one level just outside 0 to 10 with a good 5, so both levels are shown to be
    // checked at both ends, independently of each other.
    const int cases[][6] = {{11, 5, 0, 0, 0, 0}, {5, -1, 0, 0, 0, 0}, {-1, 5, 0, 0, 0, 0}, {5, 11, 0, 0, 0, 0}};
    for (const auto &v : cases) EXPECT_EQ(ZEV_CAMSDK_SetVolumeParam(ip(), v), ZEV_ERR_PARAM);
    EXPECT_EQ(cam_.accepted(), 0);
}

TEST_F(AuxOpsTest, ClearAudioDirSendsItsTextWithoutNul) {
    ASSERT_EQ(ZEV_CAMSDK_ClearAudioDir(ip()), ZEV_OK);
    expect_one_request(0x53d8, "{\"cmd\":\"cleanAudioDir\"}");

    // The first reply names the right command but reports an error. The second reports noerror,
    // but under keys spelt in another case, so keys must match exactly.
    AuxFault busy, case_differs;
    busy.body = "{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"busy\"}";
    case_differs.body = "{\"Cmd\":\"cleanAudioDirRsp\",\"errmsg\":\"noerror\"}";
    for (const auto &f : {busy, case_differs}) {
        cam_.set_fault(0x53d8, f);
        EXPECT_EQ(ZEV_CAMSDK_ClearAudioDir(ip()), ZEV_ERR_CAMERA);
    }
    expect_all_closed();
}

TEST_F(AuxOpsTest, SerialBytesGoOutRawOnTheirChannel) {
    // Zero bytes at both ends and a CR LF inside show that the length alone decides what is sent,
    // with no text handling.
    const unsigned char data[] = {0x00, 0x7E, 0xFF, 0x0D, 0x0A, 0x00};
    const std::string raw(reinterpret_cast<const char *>(data), sizeof data);
    ASSERT_EQ(ZEV_CAMSDK_TransSerialPort(ip(), data, sizeof data, 0), ZEV_OK);
    expect_one_request(0x1037, raw);
    cam_.clear_requests();
    ASSERT_EQ(ZEV_CAMSDK_TransSerialPort(ip(), data, 2, 1), ZEV_OK);
    expect_one_request(0x1043, raw.substr(0, 2));
    EXPECT_EQ(cam_.serial_output(0), raw);
    EXPECT_EQ(cam_.serial_output(1), raw.substr(0, 2));

    // The camera answers RS485-2 with 0x1044, never with RS485-1's 0x1038.
    AuxFault other_channel;
    other_channel.code = 0x1038;
    cam_.set_fault(0x1043, other_channel);
    EXPECT_EQ(ZEV_CAMSDK_TransSerialPort(ip(), data, 2, 1), ZEV_ERR_CAMERA);
    expect_all_closed();
}

// Every function: a NULL address gives 1 before anything else, a NULL pointer or an argument out of
// range gives 2; neither connects nor logs.
TEST_F(AuxOpsTest, ArgumentChecksComeBeforeAnyConnection) {
    char b1[16], b2[16], b3[16], b4[64];
    unsigned char uid[64];
    int vol[6] = {};
    const unsigned char data[1] = {1};
    const char *a = ip();
    const struct {
        const char *what;
        // Each call is wrapped so that functions with different parameters fit one table; nothing
        // runs until the loop below.
        std::function<int()> call;
        int result;
    } cases[] = {
        {"GetNetCfg address", [&] { return ZEV_CAMSDK_GetNetCfg(nullptr, nullptr, b2, b3, b4); }, 1},
        {"GetNetCfg addr1", [&] { return ZEV_CAMSDK_GetNetCfg(a, nullptr, b2, b3, b4); }, 2},
        {"GetNetCfg addr2", [&] { return ZEV_CAMSDK_GetNetCfg(a, b1, nullptr, b3, b4); }, 2},
        {"GetNetCfg addr3", [&] { return ZEV_CAMSDK_GetNetCfg(a, b1, b2, nullptr, b4); }, 2},
        {"GetNetCfg devid", [&] { return ZEV_CAMSDK_GetNetCfg(a, b1, b2, b3, nullptr); }, 2},
        {"SetNetCfg address", [&] { return ZEV_CAMSDK_SetNetCfg(nullptr, nullptr, "1.1.1.1", "1.1.1.1"); }, 1},
        {"SetNetCfg addr1", [&] { return ZEV_CAMSDK_SetNetCfg(a, nullptr, "1.1.1.1", "1.1.1.1"); }, 2},
        {"SetNetCfg addr2", [&] { return ZEV_CAMSDK_SetNetCfg(a, "1.1.1.1", nullptr, "1.1.1.1"); }, 2},
        {"SetNetCfg addr3", [&] { return ZEV_CAMSDK_SetNetCfg(a, "1.1.1.1", "1.1.1.1", nullptr); }, 2},
        {"GetDNS address", [&] { return ZEV_CAMSDK_GetDNS(nullptr, b1, b2); }, 1},
        {"GetDNS dns1", [&] { return ZEV_CAMSDK_GetDNS(a, nullptr, b2); }, 2},
        {"GetDNS dns2", [&] { return ZEV_CAMSDK_GetDNS(a, b1, nullptr); }, 2},
        {"SetDNS address", [&] { return ZEV_CAMSDK_SetDNS(nullptr, "1.1.1.1", nullptr); }, 1},
        {"SetDNS dns1", [&] { return ZEV_CAMSDK_SetDNS(a, nullptr, "1.1.1.1"); }, 2},
        {"SetDNS dns2", [&] { return ZEV_CAMSDK_SetDNS(a, "1.1.1.1", nullptr); }, 2},
        // A text that is no whole address would reach the camera as 255.255.255.255.
        {"SetNetCfg addr1 no address", [&] { return ZEV_CAMSDK_SetNetCfg(a, "no address", "1.1.1.1", "1.1.1.1"); }, 2},
        {"SetNetCfg addr2 empty", [&] { return ZEV_CAMSDK_SetNetCfg(a, "1.1.1.1", "", "1.1.1.1"); }, 2},
        {"SetNetCfg addr3 short form", [&] { return ZEV_CAMSDK_SetNetCfg(a, "1.1.1.1", "1.1.1.1", "10.1"); }, 2},
        {"SetNetCfg addr1 octet 300", [&] { return ZEV_CAMSDK_SetNetCfg(a, "10.1.2.300", "1.1.1.1", "1.1.1.1"); }, 2},
        {"SetDNS dns1 trailing text", [&] { return ZEV_CAMSDK_SetDNS(a, "10.0.0.53 x", "1.1.1.1"); }, 2},
        {"SetDNS dns2 no address", [&] { return ZEV_CAMSDK_SetDNS(a, "1.1.1.1", "dns.example"); }, 2},
        {"GetUID address", [&] { return ZEV_CAMSDK_GetUID(nullptr, uid); }, 1},
        {"GetUID buffer", [&] { return ZEV_CAMSDK_GetUID(a, nullptr); }, 2},
        {"SetVolumeParam address", [&] { return ZEV_CAMSDK_SetVolumeParam(nullptr, nullptr); }, 1},
        {"SetVolumeParam record", [&] { return ZEV_CAMSDK_SetVolumeParam(a, nullptr); }, 2},
        {"GetVolumeParam address", [&] { return ZEV_CAMSDK_GetVolumeParam(nullptr, vol); }, 1},
        {"GetVolumeParam record", [&] { return ZEV_CAMSDK_GetVolumeParam(a, nullptr); }, 2},
        {"ClearAudioDir address", [&] { return ZEV_CAMSDK_ClearAudioDir(nullptr); }, 1},
        {"TransSerialPort address", [&] { return ZEV_CAMSDK_TransSerialPort(nullptr, nullptr, 0, 5); }, 1},
        {"TransSerialPort data", [&] { return ZEV_CAMSDK_TransSerialPort(a, nullptr, 1, 0); }, 2},
        {"TransSerialPort length 0", [&] { return ZEV_CAMSDK_TransSerialPort(a, data, 0, 0); }, 2},
        {"TransSerialPort negative length", [&] { return ZEV_CAMSDK_TransSerialPort(a, data, -1, 0); }, 2},
        {"TransSerialPort channel 2", [&] { return ZEV_CAMSDK_TransSerialPort(a, data, 1, 2); }, 2},
    };
    camtest::LogCapture log;
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(cam_.accepted(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AuxOpsTest, UnreachableCameraGives8) {
    // Now the connection itself fails, which gives a result of its own, different from the
    // ZEV_ERR_CAMERA of a bad reply.
    cam_.set_refusing(true);
    char b1[16], b2[16], b3[16], b4[64];
    EXPECT_EQ(ZEV_CAMSDK_GetNetCfg(ip(), b1, b2, b3, b4), ZEV_ERR_NOT_CONNECTED);
    EXPECT_EQ(ZEV_CAMSDK_ClearAudioDir(ip()), ZEV_ERR_NOT_CONNECTED);
    EXPECT_EQ(ZEV_CAMSDK_SetDNS(ip(), "1.1.1.1", "1.1.1.1"), ZEV_ERR_NOT_CONNECTED);
}

TEST_F(AuxOpsTest, ParallelRequestsEachGetTheirOwnReply) {
    // Set up log4cxx on this thread first, as ZEV_CAMSDK_Init would: its lazy start-up is not
    // visible to the thread sanitizer.
    camtest::LogCapture log;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    // The -1 makes an element that was never written fail the comparison.
    std::vector<int> results(16, -1);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            int v[6];
            int rc = ZEV_CAMSDK_GetVolumeParam(ip(), v);
            // v is not initialised, so it is read only after the call has succeeded. The 5 is the
            // first level the emulated camera holds when no test has set another.
            results[i] = rc == 0 && v[0] == 5 ? 0 : 1;
        });
    // The threads use results and cam_ by reference, so all must have ended before either is
    // checked.
    for (auto &t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(16, 0));
    // One connection for each call: parallel calls do not share one.
    EXPECT_EQ(cam_.accepted(), 16);
    // The 24 bytes in the message are the six four-byte ints of the volume record.
    EXPECT_EQ(log.count(address_ + " GetVolumeParam 接口成功，接收数据大小为: 24", 40000), 16);
    expect_all_closed();
}

}  // namespace
