// Commands, replies, acknowledgements and the reply queue of a logged-in channel.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <cjson/cJSON.h>

#include "api/command.h"
#include "proctrl/frame.h"
#include "common/camera_fixture.h"
#include "support/json.h"

namespace {

// Adds nothing to the fixture: TEST_F needs a class named after the suite, and connect(), handle,
// cam, log and last() are inherited from CameraFixture.
class Channel : public camtest::CameraFixture {};
using camtest::wait_until;
using zev::sdk_from;

TEST(FrameHeader, HeartbeatHeaderBytes) {
    unsigned char h[32];
    zev::proctrl_build_header(1, 50002, 52, h);
    // Fields are 32-bit little-endian: after the magic come type 1, then 50002 = 0xC352 as 52 c3
    // 00 00, then flags 3 (first and last frame in one). The length 52 = 0x34 takes the last four
    // bytes, at offset 28.
    const unsigned char expect[32] = {0xba, 0xba, 0xba, 0x5a, 1, 0, 0, 0, 0x52, 0xc3, 0, 0, 3,    0, 0, 0,
                                      0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0, 0, 0x34, 0, 0, 0};
    EXPECT_EQ(memcmp(h, expect, 32), 0);
}

TEST(JsonFields, CaseBlindLookupAndTypes) {
    cJSON *o = cJSON_Parse("{\"Year\":2024,\"text\":\"12\",\"name\":\"abcdefghijklm\",\"n\":5}");
    int v = -1;
    EXPECT_EQ(zev::json_get_int_field(o, "year", &v), 0);
    EXPECT_EQ(v, 2024);
    EXPECT_EQ(zev::json_get_int_field(o, "text", &v), 0);
    EXPECT_EQ(v, 0);  // a text is no number
    EXPECT_EQ(zev::json_get_int_field(o, "missing", &v), -1);
    EXPECT_EQ(zev::json_get_int_field(nullptr, "n", &v), -1);
    char buf[8];
    zev::json_get_string_field(o, "name", buf, sizeof buf);
    // Eight bytes hold seven characters and the NUL, so the 13-letter name is cut without
    // overrunning buf.
    EXPECT_STREQ(buf, "abcdefg");
    // A number read as text must also clear buf, which still holds "abcdefg" from the call before.
    zev::json_get_string_field(o, "n", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    cJSON_Delete(o);
    char esc[32];
    EXPECT_EQ(zev::json_escape("a\"b\\c\n\x01", esc, sizeof esc), 15);
    EXPECT_STREQ(esc, "a\\\"b\\\\c\\n\\u0001");
    EXPECT_EQ(zev::json_escape("toolong", esc, 4), -1);
}

TEST_F(Channel, CommandResults) {
    ASSERT_NE(connect(), nullptr);
    auto *h = sdk_from(handle);
    const char body[] = "{\"cmd\":\"swTrigger\"}";
    EXPECT_EQ(zev::sdk_send_command(h, 50015, body, sizeof body - 1, nullptr, nullptr), 0);
    auto m = last(50015);
    EXPECT_EQ(m.type, 1u);
    EXPECT_EQ(m.body, body);

    // The 6 is not simply the camera's own code handed through: in reply_match_test.cpp a clock
    // setting refused with result 1 is expected to return 6 too.
    cam.set_handler(50015, [](const camsim::Message &) { return camsim::Reply{6, "{\"errMsg\":\"busy\"}"}; });
    EXPECT_EQ(zev::sdk_send_command(h, 50015, body, sizeof body - 1, nullptr, nullptr), 6);

    cam.set_handler(50015, [](const camsim::Message &) {
        camsim::Reply r;
        r.send = false;
        return r;
    });
    // With no reply sent, the call waits out its time-out and returns 5.
    EXPECT_EQ(zev::sdk_send_command(h, 50015, body, sizeof body - 1, nullptr, nullptr), 5);
    EXPECT_TRUE(log.contains("超时未得到回复", 30000));
    EXPECT_EQ(zev::sdk_send_command(nullptr, 50015, body, 5, nullptr, nullptr), 1);
    EXPECT_EQ(zev::sdk_send_command(h, 50015, nullptr, 5, nullptr, nullptr), 2);
}

TEST_F(Channel, QueriesCopyTheReplyAndAnEmptyReplyIs6) {
    ASSERT_NE(connect(), nullptr);
    auto *h = sdk_from(handle);
    // The JSON around the z's takes 15 characters, so the reply is exactly 600 bytes, more than
    // buf can take.
    std::string long_reply = "{\"timezone\":\"" + std::string(600 - 15, 'z') + "\"}";
    cam.set_handler(50005, [&](const camsim::Message &) { return camsim::Reply{0, long_reply}; });
    char buf[512] = {};
    // len goes in as the room available and comes out as the bytes copied. Leaving one byte of the
    // zeroed buf out of it keeps the text terminated; an overlong reply is cut to 511 bytes and
    // still returns 0.
    int len = sizeof buf - 1;
    EXPECT_EQ(zev::sdk_send_query(h, "getTimezone", 50005, buf, &len), 0);
    EXPECT_EQ(len, 511);
    EXPECT_EQ(std::string(buf), long_reply.substr(0, 511));
    auto q = last(50005);
    EXPECT_EQ(q.type, 3u);
    EXPECT_EQ(q.body, "{\"cmd\":\"getTimezone\"}");

    cam.set_handler(50005, [](const camsim::Message &) { return camsim::Reply{0, ""}; });
    len = sizeof buf - 1;
    EXPECT_EQ(zev::sdk_send_query(h, "getTimezone", 50005, buf, &len), 6);
    // With handle and name both null the result is 2, whereas a command with a null handle gives
    // 1.
    EXPECT_EQ(zev::sdk_send_query(nullptr, nullptr, 50005, buf, &len), 2);
}

TEST_F(Channel, NotLoggedInSendsNothing) {
    ASSERT_NE(connect(), nullptr);
    // Listening stops before the drop; otherwise the client could log in again and the status
    // would not stay 0.
    cam.set_listening(false);
    cam.drop_connection();
    ASSERT_TRUE(wait_until([&] {
        int s = 1;
        ZEV_CAMSDK_GetStatus(handle, &s);
        return s == 0;
    }));
    size_t before = cam.received().size();
    EXPECT_EQ(zev::sdk_send_command(sdk_from(handle), 50015, "{}", 2, nullptr, nullptr), 8);
    EXPECT_TRUE(log.contains("相机未连接", 40000));
    EXPECT_EQ(cam.received().size(), before);
}

TEST_F(Channel, EveryReportIsAcknowledged) {
    ASSERT_NE(connect(), nullptr);
    struct Case {
        uint32_t id;
        const char *name;
    } cases[] = {{50021, "recvRS485DataRsp"},
                 {50024, "recvGpioDataRsp"},
                 {50030, "lprResultRsp"},
                 {50031, "lprResultInfoRsp"},
                 {50032, "lprResultPicRsp"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(cam.push_report(c.id, "{\"cmd\":\"x\"}"));
        ASSERT_TRUE(cam.wait_for_count(c.id, 1, 10000)) << c.id;
        auto ack = last(c.id);
        EXPECT_EQ(ack.type, 2u);
        EXPECT_EQ(ack.body, std::string("{\"cmd\":\"") + c.name + "\",\"errMsg\":\"noerror\"}");
    }
}

TEST_F(Channel, StaleRepliesNeverBlockTheChannel) {
    ASSERT_NE(connect(), nullptr);
    // Thirty replies nobody waits for, then a command: each is dropped as it comes.
    for (int i = 0; i < 30; ++i) {
        camsim::FrameHeader fh;
        fh.type = 2;
        fh.cmd_id = 50019;
        // Replies carry number 1, so these are dropped because nobody waits, not because of their
        // number.
        fh.seq = 1;
        ASSERT_TRUE(cam.send_frame(fh, "{\"stale\":1}"));
    }
    ASSERT_TRUE(wait_until([&] { return log.count("无人等待的回复，丢弃", 30000) >= 30; }, 10000));
    EXPECT_EQ(zev::sdk_send_command(sdk_from(handle), 50015, "{\"cmd\":\"swTrigger\"}", 19, nullptr, nullptr), 0);
}

TEST_F(Channel, ReplyNumberedOtherThanOneIsNotTaken) {
    ASSERT_NE(connect(), nullptr);
    cam.set_handler(50015, [](const camsim::Message &) {
        camsim::Reply r{0, "{}"};
        // Result 0 would mean success, so the 5 below shows that the number alone made the call
        // pass over this reply until its time-out.
        r.seq = 2;
        return r;
    });
    EXPECT_EQ(zev::sdk_send_command(sdk_from(handle), 50015, "{}", 2, nullptr, nullptr), 5);
}

TEST_F(Channel, ReportsAfterALostFrameWaitForTheNextFirstFrame) {
    ASSERT_NE(connect(), nullptr);
    camsim::FrameHeader a;
    a.type = 4;
    a.cmd_id = 50024;
    a.flags = 2;
    a.seq = 1;
    ASSERT_TRUE(cam.send_frame(a, "{\"gpio"));
    a.flags = 1;
    // Frame 2 is left out. The two pieces would join into valid JSON, {"gpioCnt":1}, so only the
    // frame numbers can reveal the loss.
    a.seq = 3;
    ASSERT_TRUE(cam.send_frame(a, "Cnt\":1}"));
    // A whole report sent behind the broken one serves as a marker: once it is acknowledged, the
    // frames before it have been dealt with, and a count of 0 for 50024 means something.
    ASSERT_TRUE(cam.push_report(50021, "{\"after\":1}"));
    ASSERT_TRUE(cam.wait_for_count(50021, 1, 10000));
    EXPECT_EQ(cam.count(50024), 0u);
    EXPECT_TRUE(log.contains("帧号不连续，网络存在丢包 : 2 - 3", 30000));
}

}  // namespace
