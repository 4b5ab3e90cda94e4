// Clock, time zone and NTP against the emulated camera: exact messages, range checks, reply walks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/device_fixture.h"

namespace {

// Checks the text each setter sends, the values it refuses, and how each getter turns a reply into
// the caller's record. Setters are judged by the message body or by a count that stays put.
// Getters read back what was set before, or a reply planted with `answer`. The same codes recur
// throughout: 1 for a null handle, 2 for a bad argument, 6 for an error or empty reply from the
// camera, and 9 for a reply that is not JSON.
class TimeApi : public camtest::DeviceFixture {};

// The values fill CamTime by position, so the parameters must stay in the order of its members.
// Leaving out the time means midnight.
CamTime make_time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return CamTime{y, mo, d, h, mi, s}; }

// The handle is checked before anything else. A null record would give 2, and so would the zeroed
// ones, with their year 0 and sync period 0, yet 1 is returned.
TEST(TimeArguments, NullHandleThenNullRecord) {
    CamTime t{};
    CamNtp n{};
    char tz[512];
    EXPECT_EQ(ZEV_CAMSDK_GetTime(nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetTime(nullptr, &t), 1);
    EXPECT_EQ(ZEV_CAMSDK_GetTimeZone(nullptr, tz), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetTimeZone(nullptr, "UTC"), 1);
    EXPECT_EQ(ZEV_CAMSDK_GetNTP(nullptr, &n), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetNTP(nullptr, &n), 1);
}

TEST_F(TimeApi, NullArgumentsGive2AndSendNothing) {
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetTime(handle, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_GetTimeZone(handle, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetTimeZone(handle, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_GetNTP(handle, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetNTP(handle, nullptr), 2);
    // These ids cover the get and set messages of the clock, the time zone and NTP.
    for (uint32_t id = 50003; id <= 50008; ++id) EXPECT_EQ(cam.count(id), 0u) << id;
}

// Refused cases break one rule each, so a failure points at its check. February 29 passes in 2000
// and 2024 but not in 1900, a century year not divisible by 400. Years are padded to four digits
// and longer ones go out whole: 999 becomes 0999, 12345 stays. The comparison is on text because
// parsed numbers would lose the zeros.
TEST_F(TimeApi, SetTimeChecksEveryFieldAndPadsTheNumbers) {
    struct Case {
        CamTime t;
        int result;
        const char *fields;  // what follows "setTime", for the accepted ones
    } cases[] = {
        {make_time(2000, 2, 29), 0, "\"year\":2000,\"mon\":02,\"day\":29,\"hour\":00,\"min\":00,\"second\":00"},
        {make_time(2024, 2, 29), 0, "\"year\":2024,\"mon\":02,\"day\":29,\"hour\":00,\"min\":00,\"second\":00"},
        {make_time(1900, 2, 29), 2, nullptr},
        {make_time(2023, 2, 29), 2, nullptr},
        {make_time(2023, 2, 28, 23, 59, 59), 0,
         "\"year\":2023,\"mon\":02,\"day\":28,\"hour\":23,\"min\":59,\"second\":59"},
        {make_time(2024, 4, 31), 2, nullptr},
        {make_time(2024, 4, 30), 0, "\"year\":2024,\"mon\":04,\"day\":30,\"hour\":00,\"min\":00,\"second\":00"},
        {make_time(2024, 12, 31), 0, "\"year\":2024,\"mon\":12,\"day\":31,\"hour\":00,\"min\":00,\"second\":00"},
        {make_time(2024, 1, 32), 2, nullptr},
        {make_time(2024, 1, 0), 2, nullptr},
        {make_time(2024, 0, 1), 2, nullptr},
        {make_time(2024, 13, 1), 2, nullptr},
        {make_time(2024, 1, 1, 24), 2, nullptr},
        {make_time(2024, 1, 1, 0, 60), 2, nullptr},
        {make_time(2024, 1, 1, 0, 0, 60), 2, nullptr},
        {make_time(2024, 1, 1, -1), 2, nullptr},
        {make_time(2024, 1, 1, 0, -1), 2, nullptr},
        {make_time(0, 1, 1), 2, nullptr},
        {make_time(-2024, 1, 1), 2, nullptr},
        {make_time(12345, 1, 1), 0, "\"year\":12345,\"mon\":01,\"day\":01,\"hour\":00,\"min\":00,\"second\":00"},
        {make_time(999, 3, 4, 5, 6, 7), 0, "\"year\":0999,\"mon\":03,\"day\":04,\"hour\":05,\"min\":06,\"second\":07"},
    };
    for (const auto &c : cases) {
        // Messages from earlier cases are still counted, so each case compares with its own
        // starting point.
        size_t before = cam.count(50004);
        SCOPED_TRACE(testing::Message() << c.t.year << "/" << c.t.month << "/" << c.t.day << " " << c.t.hour << ":"
                                        << c.t.minute << ":" << c.t.second);
        EXPECT_EQ(ZEV_CAMSDK_SetTime(handle, &c.t), c.result);
        if (c.result != 0) {
            EXPECT_EQ(cam.count(50004), before);
            // Must skip the rest: refused cases have a null `fields`, which cannot be appended to
            // a string.
            continue;
        }
        EXPECT_EQ(sent(50004, 1), std::string("{\"cmd\":\"setTime\",") + c.fields + "}");
    }
}

TEST_F(TimeApi, SetThenGetReturnsTheClock) {
    CamTime t = make_time(2025, 7, 8, 9, 10, 11);
    ASSERT_EQ(ZEV_CAMSDK_SetTime(handle, &t), 0);
    CamTime got{};
    ASSERT_EQ(ZEV_CAMSDK_GetTime(handle, &got), 0);
    EXPECT_EQ(sent(50003, 3), "{\"cmd\":\"getTime\"}");
    EXPECT_EQ(memcmp(&got, &t, sizeof t), 0);
    // Asks the device directly, since a set and a get that were wrong in the same way would still
    // agree with each other.
    camsim::Clock c = dev.clock();
    EXPECT_EQ(c.year, 2025);
    EXPECT_EQ(c.second, 11);
}

// A field is written only when its key matches in exact case and its value is a number; the order
// of keys does not matter. With only "year":2031 in the reply, 1/1/2 3:04:05 becomes 2031/1/2
// 3:04:05. An array is valid JSON without any keys, so the call succeeds and changes nothing.
TEST_F(TimeApi, GetTimeWalksExactKeysAndLeavesTheRestAlone) {
    struct Case {
        const char *reply;
        int result;
        CamTime expect;
    } cases[] = {
        {"{\"cmd\":\"getTimeRsp\",\"year\":2031}", 0, make_time(2031, 1, 2, 3, 4, 5)},
        {"{\"Year\":2031,\"MON\":9,\"Second\":9}", 0, make_time(1, 1, 2, 3, 4, 5)},
        {"{\"year\":\"2031\",\"mon\":null,\"day\":[7],\"hour\":{},\"min\":true}", 0, make_time(1, 1, 2, 3, 4, 5)},
        {"{\"second\":59,\"min\":58,\"hour\":23,\"day\":31,\"mon\":12,\"year\":1999}", 0,
         make_time(1999, 12, 31, 23, 58, 59)},
        {"[2031,12]", 0, make_time(1, 1, 2, 3, 4, 5)},
        {"year=2031", 9, make_time(1, 1, 2, 3, 4, 5)},
        {"", 6, make_time(1, 1, 2, 3, 4, 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        answer(50003, c.reply);
        // Refilled for every case, so that a field the reply should not touch can be told from one
        // that was overwritten.
        CamTime t = make_time(1, 1, 2, 3, 4, 5);
        EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), c.result);
        EXPECT_EQ(memcmp(&t, &c.expect, sizeof t), 0);
    }
}

TEST_F(TimeApi, ACameraErrorIsReturnedUnchanged) {
    answer(50004, "{\"cmd\":\"setTimeRsp\",\"errMsg\":\"busy\"}", 1);
    // The date is valid, so the 6 can only come from the reply.
    CamTime t = make_time(2024, 1, 1);
    EXPECT_EQ(ZEV_CAMSDK_SetTime(handle, &t), 6);
}

TEST_F(TimeApi, TimeZoneIsEscapedAndReadBack) {
    // Holds quotation marks, a backslash and a tab, which each need an escape in JSON.
    const char *zone = "Asia/\"Sh\\ang\"\thai";
    ASSERT_EQ(ZEV_CAMSDK_SetTimeZone(handle, zone), 0);
    EXPECT_EQ(sent(50006, 1), "{\"cmd\":\"setTimezone\",\"timezone\":\"Asia/\\\"Sh\\\\ang\\\"\\thai\"}");
    EXPECT_EQ(dev.timezone(), zone);
    char got[512];
    // Filled with 'x' so that a missing terminator would show as extra characters after the zone.
    memset(got, 'x', sizeof got);
    ASSERT_EQ(ZEV_CAMSDK_GetTimeZone(handle, got), 0);
    EXPECT_EQ(sent(50005, 3), "{\"cmd\":\"getTimezone\"}");
    EXPECT_STREQ(got, zone);

    answer(50005, "{\"cmd\":\"getTimezoneRsp\",\"timezone\":8}");
    // The buffer still holds the zone read above. A value of the wrong type empties it, whereas
    // GetTime leaves such fields alone.
    ASSERT_EQ(ZEV_CAMSDK_GetTimeZone(handle, got), 0);
    EXPECT_STREQ(got, "");  // a number is no zone text
    answer(50005, "<html>");
    EXPECT_EQ(ZEV_CAMSDK_GetTimeZone(handle, got), 9);
}

TEST_F(TimeApi, ATimeZoneTooLongForItsMessageIsRefused) {
    // {"cmd":"setTimezone","timezone":""} takes 35 of the 511 characters the message may have.
    std::string fits(476, 'z'), too_long(477, 'z');
    // 476 characters and the 35 around them make exactly 511; one more is refused.
    EXPECT_EQ(ZEV_CAMSDK_SetTimeZone(handle, fits.c_str()), 0);
    EXPECT_EQ(cam.count(50006), 1u);
    EXPECT_EQ(ZEV_CAMSDK_SetTimeZone(handle, too_long.c_str()), 2);
    // Escapes count: 239 quotation marks become 478 characters.
    EXPECT_EQ(ZEV_CAMSDK_SetTimeZone(handle, std::string(239, '"').c_str()), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetTimeZone(handle, std::string(5000, 'z').c_str()), 2);
    // Still the one message from the text that fitted: a zone that is too long is refused whole,
    // not cut and sent.
    EXPECT_EQ(cam.count(50006), 1u);
}

CamNtp make_ntp(int enable, int period, int diff, int port, const std::string &server) {
    CamNtp n{};
    n.enable = enable;
    n.syncPeriod = period;
    n.syncDiff = diff;
    n.port = port;
    // Cuts the name to the field and always terminates it, so a test that needs a full field
    // without a NUL has to overwrite it afterwards.
    snprintf(n.server, sizeof n.server, "%s", server.c_str());
    return n;
}

// The pairs sit on either side of each limit: period 10 to 3600, difference at least 2, enable 0
// or 1, port 0 to 65535, and a server name of up to 120 characters, fewer than its field could
// hold.
TEST_F(TimeApi, SetNtpChecksItsRanges) {
    struct Case {
        CamNtp n;
        int result;
    } cases[] = {
        {make_ntp(1, 9, 2, 123, "ntp"), 2},
        {make_ntp(1, 10, 2, 123, "ntp"), 0},
        {make_ntp(1, 3600, 2, 123, "ntp"), 0},
        {make_ntp(1, 3601, 2, 123, "ntp"), 2},
        {make_ntp(1, 60, 1, 123, "ntp"), 2},
        {make_ntp(0, 60, 2, 123, "ntp"), 0},
        {make_ntp(2, 60, 2, 123, "ntp"), 2},
        {make_ntp(-1, 60, 2, 123, "ntp"), 2},
        {make_ntp(1, 60, 2, -1, "ntp"), 2},
        {make_ntp(1, 60, 2, 65536, "ntp"), 2},
        {make_ntp(1, 60, 2, 0, "ntp"), 0},
        {make_ntp(1, 60, 2, 65535, "ntp"), 0},
        {make_ntp(1, 60, 2, 123, std::string(120, 's')), 0},
        {make_ntp(1, 60, 2, 123, std::string(121, 's')), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n.enable << " " << c.n.syncPeriod << " " << c.n.syncDiff << " " << c.n.port
                                        << " " << strlen(c.n.server));
        size_t before = cam.count(50008);
        EXPECT_EQ(ZEV_CAMSDK_SetNTP(handle, &c.n), c.result);
        // An accepted record adds exactly one message, a refused one none.
        EXPECT_EQ(cam.count(50008), before + (c.result == 0 ? 1 : 0));
    }
    // A server field without its NUL is read no further than its 128 bytes.
    CamNtp unterminated = make_ntp(1, 60, 2, 123, "");
    memset(unterminated.server, 's', sizeof unterminated.server);
    EXPECT_EQ(ZEV_CAMSDK_SetNTP(handle, &unterminated), 2);
}

TEST_F(TimeApi, NtpSettingsTravelEscapedAndComeBack) {
    CamNtp n = make_ntp(1, 600, 5, 1123, "time.\"lan\"\\x");
    ASSERT_EQ(ZEV_CAMSDK_SetNTP(handle, &n), 0);
    EXPECT_EQ(sent(50008, 1),
              "{\"cmd\":\"setNtp\",\"enable\":1,\"syncPeriod\":600,\"syncDiff\":5,\"port\":1123,"
              "\"server\":\"time.\\\"lan\\\"\\\\x\"}");
    CamNtp got{};
    ASSERT_EQ(ZEV_CAMSDK_GetNTP(handle, &got), 0);
    EXPECT_EQ(sent(50007, 3), "{\"cmd\":\"getNtp\"}");
    EXPECT_EQ(got.enable, 1);
    EXPECT_EQ(got.syncPeriod, 600);
    EXPECT_EQ(got.syncDiff, 5);
    EXPECT_EQ(got.port, 1123);
    EXPECT_STREQ(got.server, n.server);
    // 120 control characters take 720 once escaped: more than the message holds.
    CamNtp controls = make_ntp(1, 600, 5, 123, std::string(120, '\x01'));
    // The 120 characters pass the length check on the name, so this refusal comes from the size of
    // the finished message.
    EXPECT_EQ(ZEV_CAMSDK_SetNTP(handle, &controls), 2);
    EXPECT_EQ(cam.count(50008), 1u);
}

TEST_F(TimeApi, GetNtpWalksExactKeysCutsTheServerAndSkipsOtherTypes) {
    answer(50007, "{\"enable\":1,\"SyncPeriod\":77,\"syncDiff\":\"9\",\"port\":8123,\"server\":\"" +
                      std::string(200, 'n') + "\"}");
    // Starting values differ from those in the reply, which shows for each field whether it was
    // written.
    CamNtp n = make_ntp(0, 11, 3, 4, "old");
    ASSERT_EQ(ZEV_CAMSDK_GetNTP(handle, &n), 0);
    EXPECT_EQ(n.enable, 1);
    EXPECT_EQ(n.syncPeriod, 11);  // "SyncPeriod" is another key
    EXPECT_EQ(n.syncDiff, 3);     // a text where a number belongs is skipped
    EXPECT_EQ(n.port, 8123);
    // The 200 characters are cut to 127, leaving the last of the 128 bytes for the terminator.
    EXPECT_EQ(std::string(n.server), std::string(127, 'n'));

    answer(50007, "{\"server\":42}");
    ASSERT_EQ(ZEV_CAMSDK_GetNTP(handle, &n), 0);
    // A server of the wrong type keeps the previous text, unlike the time zone, which is emptied.
    EXPECT_EQ(std::string(n.server), std::string(127, 'n'));
    // Broken off in the middle, this is not complete JSON and gives 9 rather than a partly read
    // record.
    answer(50007, "{\"server\":");
    EXPECT_EQ(ZEV_CAMSDK_GetNTP(handle, &n), 9);
}

}  // namespace
