// Plate reports fed to the dispatcher as the event thread hands them on: the record, the pictures,
// the length checks and the parsers' treatment of odd members.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "events/plate.h"
#include "events/report_sink.h"
#include "common/testing.h"

namespace {

using camtest::LoneHandle;
using camtest::LprCall;
using camtest::PicCall;
using camtest::ReportSink;

// Sends plate reports through a handle's dispatcher and checks the record, the picture pointers,
// the refusals and the log. A body is JSON text, a NUL, then the full picture and the plate
// picture back to back, with their lengths given in the JSON. Report 50030 carries record and
// pictures together, 50031 the record alone and 50032 the pictures alone, and each has its own
// callback. All of them share the handle's one picture buffer, which the next report clears, so
// much of the checking is about where bytes lie and how long they last. The parser tests skip the
// dispatcher and call the parsers directly.
std::string with_pictures(const std::string &json, const std::string &pictures) {
    return json + std::string(1, '\0') + pictures;
}

// Neighbouring bytes differ by 31 modulo 256 and the seed shifts the whole run, so a picture
// copied to the wrong offset does not compare equal. Seed 3 starts 3, 34, 65.
std::string pattern_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

// Every byte of the record outside the fields named must be zero.
bool reserved_zero(const LprResult &r) {
    auto zero = [](const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != 0) return false;
        return true;
    };
    // The sizes come from sizeof on the members themselves, so this works while they are arrays;
    // as pointers they would be checked for the pointer's size alone.
    return zero(r.reserved1, sizeof r.reserved1) && zero(r.reserved2, sizeof r.reserved2) &&
           zero(r.reserved3, sizeof r.reserved3);
}

class PlateReports : public ::testing::Test {
  protected:
    LoneHandle lone;
    ReportSink sink;
    camtest::LogCapture log;
    // A fresh handle and sink per test, with the callbacks connected: counts such as calls.size()
    // == 1 rely on starting from nothing.
    void SetUp() override { lone.connect_all(&sink); }
};

// The plate number's literal is split after \xac because the following A is itself a hexadecimal
// digit and would be read as part of the escape. The lengths 5 and 3 must match the picture bytes
// that the tests append.
const char kFullJson[] =
    "{\"cmd\":\"lprResult\",\"triggerType\":\"hwTrigger\",\"capTime\":\"2024/05/06 07:08:09\",\"id\":9,"
    "\"fullPicLen\":5,\"platePicLen\":3,"
    "\"plateInfo\":{\"plateNum\":\"\xe4\xba\xac"
    "A12345\",\"plateColor\":\"blue\",\"isFlasePlate\":1,"
    "\"confidence\":0.875,\"plateType\":3,\"plateRect\":{\"left\":10,\"top\":20,\"right\":30,\"bottom\":40}},"
    "\"vehicleInfo\":{\"vehicleType\":4,\"vehicleColor\":5,\"vehicleDir\":6,\"logName\":\"ZEV\","
    "\"subLogName\":\"S\",\"productYear\":\"2021\"}}";

TEST_F(PlateReports, EveryFieldOfTheRecordAndBothPictures) {
    lone.report(50030, with_pictures(kFullJson, "FFFFFppp"));
    auto calls = sink.lpr();
    ASSERT_EQ(calls.size(), 1u);
    const LprCall &c = calls[0];
    EXPECT_STREQ(c.result.plateNum,
                 "\xe4\xba\xac"
                 "A12345");
    EXPECT_STREQ(c.result.plateColor, "blue");
    EXPECT_EQ(c.result.isFlasePlate, 1);
    EXPECT_FLOAT_EQ(c.result.confidence, 0.875f);
    EXPECT_EQ(c.result.plateType, 3);
    EXPECT_EQ(c.result.left, 10);
    EXPECT_EQ(c.result.top, 20);
    EXPECT_EQ(c.result.right, 30);
    EXPECT_EQ(c.result.bottom, 40);
    EXPECT_EQ(c.result.vehicleType, 4);
    EXPECT_EQ(c.result.vehicleColor, 5);
    EXPECT_EQ(c.result.vehicleDir, 6);
    EXPECT_STREQ(c.result.logName, "ZEV");
    EXPECT_STREQ(c.result.subLogName, "S");
    EXPECT_STREQ(c.result.productYear, "2021");
    EXPECT_EQ(c.result.triggerType, 1);
    CamTime want{2024, 5, 6, 7, 8, 9};
    // One comparison covers all six members of the time, including any that the parser failed to
    // set.
    EXPECT_EQ(memcmp(&c.result.capTime, &want, sizeof want), 0);
    EXPECT_TRUE(reserved_zero(c.result));
    EXPECT_EQ(c.full, lone.h.picture_buffer);
    // The plate picture follows the full one without a gap: 5 bytes in, the length of "FFFFF".
    EXPECT_EQ(c.plate, lone.h.picture_buffer + 5);
    EXPECT_EQ(c.full_bytes, "FFFFF");
    EXPECT_EQ(c.plate_bytes, "ppp");
    // The handle passed to the callback is the host's value, which is kept in the handle
    // structure.
    EXPECT_EQ(sink.last_handle(), lone.h.host_handle);
    EXPECT_TRUE(log.contains("10.1.2.3 LprEvent：收到车牌结果数据", 20000));
    EXPECT_TRUE(log.contains("10.1.2.3 LprEvent：解析车牌结果数据", 20000));
    EXPECT_TRUE(log.contains("10.1.2.3 LprEvent：上报", 20000));
}

TEST_F(PlateReports, PicturePlacementFollowsTheLengths) {
    std::string plate = pattern_bytes(500, 3);
    struct Case {
        std::string body;
        bool full_null, plate_null;
        int full_len, plate_len;
    } cases[] = {
        // No full picture: the plate picture starts the buffer.
        {with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":0,\"platePicLen\":500}", plate), true, false, 0, 500},
        // Both absent: two NULLs whatever follows the text, and no length check.
        {with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":0,\"platePicLen\":0}", "trailing"), true, true, 0, 0},
        {"{\"cmd\":\"lprResult\"}", true, true, 0, 0},
        {with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":2}", "ab"), false, true, 2, 0},
    };
    for (const auto &c : cases) {
        // The trace is cut to 60 bytes to keep the picture bytes after the text out of the failure
        // message.
        SCOPED_TRACE(c.body.substr(0, 60));
        size_t before = sink.lpr().size();
        lone.report(50030, c.body);
        auto calls = sink.lpr();
        ASSERT_EQ(calls.size(), before + 1);
        const LprCall &got = calls.back();
        EXPECT_EQ(got.full == nullptr, c.full_null);
        EXPECT_EQ(got.plate == nullptr, c.plate_null);
        EXPECT_EQ(got.full_len, c.full_len);
        EXPECT_EQ(got.plate_len, c.plate_len);
        if (!c.plate_null) {
            // With no full picture the offset is 0, so the 500 plate bytes start the buffer.
            EXPECT_EQ(got.plate, lone.h.picture_buffer + c.full_len);
        }
    }
    // The sink keeps the calls in order, so index 0 is the first case, the one whose plate picture
    // carries the pattern.
    EXPECT_EQ(sink.lpr()[0].plate_bytes, plate);
}

TEST_F(PlateReports, ABodyOneByteShortIsRefusedAndTheExactOneDelivered) {
    std::string json = "{\"cmd\":\"lprResult\",\"fullPicLen\":4,\"platePicLen\":2}";
    std::string exact = with_pictures(json, "1234ab");
    // The text has 50 bytes, so the exact body has 50 + 1 + 6 = 57. With 56 the last plate byte is
    // missing, and the log line must name that 56.
    lone.report(50030, exact.substr(0, exact.size() - 1));
    EXPECT_TRUE(sink.lpr().empty());
    EXPECT_TRUE(log.contains(
        "10.1.2.3 LprEvent：获取图片数据，实际收到的数据长度不足,数据长度为" + std::to_string(exact.size() - 1),
        40000));
    EXPECT_FALSE(log.contains("LprEvent：上报"));
    // A body without the NUL after its text is short as well.
    lone.report(50030, json);
    // The first refusal recorded nothing either, so an empty sink here covers both short bodies.
    EXPECT_TRUE(sink.lpr().empty());
    lone.report(50030, exact);
    ASSERT_EQ(sink.lpr().size(), 1u);
    EXPECT_EQ(sink.lpr()[0].full_bytes, "1234");
    EXPECT_EQ(sink.lpr()[0].plate_bytes, "ab");
}

TEST_F(PlateReports, UnusableLengthsAreDroppedBeforeAnythingIsCopied) {
    std::string pictures(64, 'x');
    // The sums are chosen to mislead a check of the total alone: -1 + 10 is 9, which the 64 bytes
    // would cover, 10 - 10 looks like no pictures at all, and 2147483647 + 2 does not fit an int.
    // The lengths have to be judged one by one and added without overflow.
    const char *cases[] = {
        "{\"cmd\":\"lprResult\",\"fullPicLen\":-1,\"platePicLen\":10}",
        "{\"cmd\":\"lprResult\",\"fullPicLen\":10,\"platePicLen\":-10}",
        "{\"cmd\":\"lprResult\",\"fullPicLen\":2147483647,\"platePicLen\":2}",
        "{\"cmd\":\"lprResult\",\"fullPicLen\":-2147483648,\"platePicLen\":0}",
    };
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        log.clear();
        lone.report(50030, with_pictures(json, pictures));
        EXPECT_TRUE(log.contains("LprEvent：图片长度不合法", 30000));
        EXPECT_EQ(lone.h.picture_used, 0u);
    }
    log.clear();
    // The pictures branch must refuse in the same way: -8 + 16 gives a plausible 8, yet the first
    // length is negative.
    lone.report(50032, with_pictures("{\"fullPicLen\":-8,\"platePicLen\":16,\"id\":1}", pictures));
    EXPECT_TRUE(log.contains("LprPic:图片长度不合法", 30000));
    EXPECT_EQ(sink.total(), 0u);
    // The pictures are all 'x', so zeros across these 64 bytes show that none of the refused
    // reports copied anything.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(lone.h.picture_buffer[i], 0) << i;
}

TEST_F(PlateReports, TheResultBranchTakesOnlyItsOwnCmd) {
    // The cmd must match whole and in case: a longer word, another capital, a number, a missing
    // member, an array, bare text and an empty text all fail. None of them counts as an error, so
    // nothing beyond the receipt is logged.
    const char *cases[] = {"{\"cmd\":\"lprResultInfo\"}",
                           "{\"cmd\":\"LprResult\"}",
                           "{\"plateInfo\":{}}",
                           "{\"cmd\":5}",
                           "[\"lprResult\"]",
                           "lprResult",
                           ""};
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        log.clear();
        lone.report(50030, with_pictures(json, ""));
        EXPECT_TRUE(sink.lpr().empty());
        EXPECT_EQ(log.lines().size(), 1u);  // the receive line only
    }
}

TEST_F(PlateReports, TriggerTypesMapExactly) {
    struct Case {
        const char *member;
        // 0 is both the video trigger and the answer for anything unknown, missing or not a
        // string. Values are matched with their case, member names without it: "HwTrigger" gives
        // 0, but "TRIGGERTYPE" is found.
        int type;
    } cases[] = {{"\"triggerType\":\"videoTrigger\"", 0},
                 {"\"triggerType\":\"hwTrigger\"", 1},
                 {"\"triggerType\":\"swTrigger\"", 2},
                 {"\"triggerType\":\"swSnap\"", 3},
                 {"\"triggerType\":\"HwTrigger\"", 0},
                 {"\"triggerType\":\"hwtrigger\"", 0},
                 {"\"TRIGGERTYPE\":\"swSnap\"", 3},
                 {"\"triggerType\":2", 0},
                 {"\"other\":1", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        std::string json = std::string("{\"cmd\":\"lprResult\",") + c.member + "}";
        LprResult r;
        // The parser gets the text's length without a NUL, and accepts null for the two lengths
        // and the id when the caller does not want them.
        ASSERT_EQ(zev::plate_parse_result(reinterpret_cast<const unsigned char *>(json.data()), int(json.size()),
                                          "lprResult", &r, nullptr, nullptr, nullptr),
                  1);
        EXPECT_EQ(r.triggerType, c.type);
    }
}

TEST(PlateParsers, CaptureTimeTexts) {
    // Reading stops at the first separator that does not fit and leaves the rest 0. "2024-05-06"
    // yields the year alone, and without the blank "0607" is read as day 607, after which the
    // colon ends it. Leading blanks and signs are taken as part of a number, and no value is
    // checked against the calendar.
    struct Case {
        const char *text;
        CamTime t;
    } cases[] = {
        {"2024/05/06 07:08:09", {2024, 5, 6, 7, 8, 9}},
        {"2024/5/6 7:8:9", {2024, 5, 6, 7, 8, 9}},
        {"2024/12/31 23:05:00", {2024, 12, 31, 23, 5, 0}},
        {"2024/05", {2024, 5, 0, 0, 0, 0}},
        {"2024-05-06 07:08:09", {2024, 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0}},
        {"2024/05/06\t07:08:09", {2024, 5, 6, 7, 8, 9}},
        {"2024/05/0607:08:09", {2024, 5, 607, 0, 0, 0}},
        {" +2024/ -5/6 7:8:9", {2024, -5, 6, 7, 8, 9}},
        {"2024/05/06 07:08:", {2024, 5, 6, 7, 8, 0}},
        // Numbers beyond the int range saturate instead of overflowing; the rest is still read.
        {"99999999999/05/06 07:08:09", {INT_MAX, 5, 6, 7, 8, 9}},
        {"2024/-99999999999/06 07:08:99999999999999999999999", {2024, INT_MIN, 6, 7, 8, INT_MAX}},
        {"2147483647/-2147483648/06 07:08:09", {INT_MAX, INT_MIN, 6, 7, 8, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        cJSON *obj = cJSON_CreateObject();
        cJSON_AddStringToObject(obj, "capTime", c.text);
        CamTime t{};
        zev::plate_parse_pictures(obj, nullptr, nullptr, nullptr, &t);
        // The time is held by value in t, so the object can be freed before the comparison, and a
        // failed check does not leak it.
        cJSON_Delete(obj);
        EXPECT_EQ(memcmp(&t, &c.t, sizeof t), 0)
            << t.year << "/" << t.month << "/" << t.day << " " << t.hour << ":" << t.minute << ":" << t.second;
    }
}

// A confidence beyond the float range has no float value: it is clamped to the largest float of
// its sign. What cameras send passes unchanged.
TEST(PlateParsers, ConfidenceIsClampedToTheFloatRange) {
    // 1e999 is too large even for a double, so the clamp has to cope with an infinite value as
    // well as with a finite one such as 1e300. At the other end 1e-300 is too small for a float
    // and becomes 0.
    struct Case {
        const char *number;
        float confidence;
    } cases[] = {
        {"0.97", 0.97f},
        {"97", 97.0f},
        {"0", 0.0f},
        {"-0.5", -0.5f},
        {"3.4028234663852886e38", FLT_MAX},
        {"1e300", FLT_MAX},
        {"-1e300", -FLT_MAX},
        {"1e999", FLT_MAX},
        {"-1e999", -FLT_MAX},
        {"1e-300", 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        std::string json = std::string("{\"cmd\":\"lprResult\",\"plateInfo\":{\"confidence\":") + c.number + "}}";
        LprResult r;
        ASSERT_EQ(zev::plate_parse_result(reinterpret_cast<const unsigned char *>(json.data()), int(json.size()),
                                          "lprResult", &r, nullptr, nullptr, nullptr),
                  1);
        // An exact comparison, without tolerance: values in range must be plain conversions to
        // float, and clamped ones exactly the largest float.
        EXPECT_EQ(r.confidence, c.confidence);
    }
}

TEST(PlateParsers, TextsAreCutAndOddMembersCountAsAbsent) {
    std::string json = "{\"cmd\":\"lprResult\",\"capTime\":7,\"fullPicLen\":\"12\",\"plateInfo\":{\"plateNum\":\"" +
                       std::string(200, 'P') +
                       "\",\"plateColor\":17,\"confidence\":\"high\",\"plateType\":\"3\","
                       "\"plateRect\":{\"left\":70000,\"top\":-1,\"right\":65535,\"bottom\":131071}},"
                       "\"vehicleInfo\":\"car\",\"id\":\"9\"}";
    LprResult r;
    // The record is filled with a nonzero byte first, so each zero expected below must come from
    // the parser and not from fresh memory.
    memset(&r, 0x55, sizeof r);
    int full = -1, plate = -1, id = -1;
    ASSERT_EQ(zev::plate_parse_result(reinterpret_cast<const unsigned char *>(json.data()), int(json.size()),
                                      "lprResult", &r, &full, &plate, &id),
              1);
    // 200 characters are cut to 127, with the terminating NUL after them.
    EXPECT_EQ(std::string(r.plateNum), std::string(127, 'P'));
    EXPECT_STREQ(r.plateColor, "");
    EXPECT_EQ(r.confidence, 0.0f);
    EXPECT_EQ(r.plateType, 0);
    // Rectangle members keep their low 16 bits: 70000 becomes 4464, -1 becomes 65535, and 131071,
    // which is 0x1FFFF, becomes 65535 too.
    EXPECT_EQ(r.left, 70000 - 65536);
    EXPECT_EQ(r.top, 0xFFFF);
    EXPECT_EQ(r.right, 0xFFFF);
    EXPECT_EQ(r.bottom, 0xFFFF);
    EXPECT_EQ(r.vehicleType, 0);  // "vehicleInfo" is no object
    EXPECT_STREQ(r.logName, "");
    // The length came as the text "12" and counts as absent. The -1 set beforehand shows that the
    // parser writes 0 in that case and does not skip the output.
    EXPECT_EQ(full, 0);
    EXPECT_EQ(plate, 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(r.capTime.year, 0);
    EXPECT_TRUE(reserved_zero(r));
}

TEST_F(PlateReports, WithoutItsCallbackEachBranchWarns) {
    // A second handle without callbacks; the fixture's own has them connected and would deliver
    // these reports.
    LoneHandle bare;
    bare.report(50030, with_pictures(kFullJson, "FFFFFppp"));
    bare.report(50031, "{\"cmd\":\"lprResultInfo\"}");
    bare.report(50032, with_pictures("{\"fullPicLen\":1}", "F"));
    EXPECT_TRUE(log.contains("10.1.2.3 NULL == handle->pfLprEvent", 30000));
    EXPECT_TRUE(log.contains("10.1.2.3 NULL == handle->pfLprInfoEvent", 30000));
    EXPECT_TRUE(log.contains("10.1.2.3 NULL == handle->pfLprPicEvent", 30000));
    // The first and third bodies carried complete pictures, so 0 means that the missing callback
    // is noticed before any copying.
    EXPECT_EQ(bare.h.picture_used, 0u);
}

TEST_F(PlateReports, ApartTheInformationAndThePicturesShareTheRecordId) {
    // The length of 3 is announced but no picture bytes follow: the information branch does not
    // hold the body to it and delivers the record.
    lone.report(50031,
                "{\"cmd\":\"lprResultInfo\",\"id\":41,\"capTime\":\"2023/01/02 03:04:05\","
                "\"fullPicLen\":3,\"plateInfo\":{\"plateNum\":\"B777\"}}");
    lone.report(50032, with_pictures("{\"cmd\":\"anything\",\"id\":41,\"capTime\":\"2023/01/02 03:04:05\","
                                     "\"fullPicLen\":3,\"platePicLen\":2}",
                                     "FULpl"));
    ASSERT_EQ(sink.info().size(), 1u);
    // The id is what lets a host join this record to the pictures, which arrive in a separate call
    // with the same 41.
    EXPECT_EQ(sink.info()[0].id, 41);
    EXPECT_STREQ(sink.info()[0].result.plateNum, "B777");
    EXPECT_EQ(sink.info()[0].result.capTime.second, 5);
    ASSERT_EQ(sink.pic().size(), 1u);
    PicCall p = sink.pic()[0];
    EXPECT_EQ(p.id, 41);
    CamTime want{2023, 1, 2, 3, 4, 5};
    EXPECT_EQ(memcmp(&p.cap, &want, sizeof want), 0);
    EXPECT_EQ(p.full_bytes, "FUL");
    EXPECT_EQ(p.plate_bytes, "pl");
    EXPECT_TRUE(log.contains("解析车牌信息数据", 20000));
    EXPECT_TRUE(log.contains("LprPic:上报", 20000));

    // The information branch checks its own cmd; the pictures branch does not.
    lone.report(50031, "{\"cmd\":\"lprResult\",\"id\":42}");
    // The count stays at 1 because 50031 wants "lprResultInfo", and "lprResult" belongs to 50030.
    EXPECT_EQ(sink.info().size(), 1u);
}

TEST_F(PlateReports, PictureReportsThatCarryNothingOrNoJson) {
    // Two zero lengths end a pictures report with a warning, whereas 50030 still delivers its
    // record with two null pictures.
    lone.report(50032, with_pictures("{\"id\":5,\"fullPicLen\":0,\"platePicLen\":0}", "xyz"));
    EXPECT_TRUE(log.contains("LprPic:全图数据和车牌数据长度为0", 30000));
    lone.report(50032, with_pictures("{\"id\":5", "xyz"));
    EXPECT_TRUE(log.contains("LprPic:json数据解析失败，NULL == root", 40000));
    lone.report(50032, with_pictures("{\"platePicLen\":3}", "abc"));
    EXPECT_TRUE(sink.info().empty());
    // One call after three reports: the empty one and the one whose text does not parse reached no
    // callback.
    ASSERT_EQ(sink.pic().size(), 1u);
    EXPECT_EQ(sink.pic()[0].id, 0);  // no "id": record 0
    EXPECT_EQ(sink.pic()[0].full, nullptr);
    EXPECT_EQ(sink.pic()[0].plate, lone.h.picture_buffer);
    CamTime zero{};
    EXPECT_EQ(memcmp(&sink.pic()[0].cap, &zero, sizeof zero), 0);
}

// While a callback runs, the buffer holds its own pictures and zeros where an earlier, larger
// report's bytes were: a result with fewer pictures, one without any, and a picture report.
struct BufferSeen {
    static const zev::SdkHandle *handle;
    static std::vector<std::string> seen;  // the buffer's first 4000 bytes at each call
    // The buffer is copied while the callback runs, because the next report overwrites it. The
    // explicit length of 4000 keeps zeros in the copy, where a plain C string would end at the
    // first one.
    static void snap() { seen.emplace_back(reinterpret_cast<const char *>(handle->picture_buffer), 4000); }
    static void ZEV_STDCALL on_lpr(void *, void *, LprResult *, unsigned char *, int, unsigned char *, int) { snap(); }
    static void ZEV_STDCALL on_pic(void *, void *, unsigned char *, int, unsigned char *, int, int, CamTime *) {
        snap();
    }
};
const zev::SdkHandle *BufferSeen::handle = nullptr;
// Being static, the list outlives a test, so the test clears it before its first report.
std::vector<std::string> BufferSeen::seen;

TEST_F(PlateReports, ACallbackSeesNothingOfALargerEarlierReport) {
    BufferSeen::handle = &lone.h;
    BufferSeen::seen.clear();
    // These two writes replace the sink's callbacks for results and pictures, so the sink records
    // none of the reports below.
    zev::sink_write_slot(&lone.h, &zev::SdkHandle::lpr, LprEventCallback(BufferSeen::on_lpr), nullptr);
    zev::sink_write_slot(&lone.h, &zev::SdkHandle::lpr_pic, LprPicEventCallback(BufferSeen::on_pic), nullptr);
    const std::string big = pattern_bytes(4000, 1), small = pattern_bytes(1000, 7);
    lone.report(50030, with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":3000,\"platePicLen\":1000}", big));
    lone.report(50030, with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":600,\"platePicLen\":400}", small));
    lone.report(50030, "{\"cmd\":\"lprResult\"}");
    // Fills the 4000 bytes again, so that the shorter pictures report after it has something to
    // clear.
    lone.report(50030, with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":4000}", big));
    lone.report(50032, with_pictures("{\"id\":1,\"fullPicLen\":1000}", small));
    ASSERT_EQ(BufferSeen::seen.size(), 5u);
    EXPECT_TRUE(BufferSeen::seen[0] == big);
    // 600 + 400 new bytes come first; the 3000 behind them belonged to the larger report and must
    // be zero by the time the callback runs.
    EXPECT_TRUE(BufferSeen::seen[1] == small + std::string(3000, '\0'));
    // A result without pictures still calls back, and the buffer must already be cleared although
    // nothing is copied into it.
    EXPECT_TRUE(BufferSeen::seen[2] == std::string(4000, '\0'));
    EXPECT_TRUE(BufferSeen::seen[4] == small + std::string(3000, '\0'));
    // A picture report that is refused leaves the buffer cleared all the same.
    lone.report(50032, with_pictures("{\"id\":2,\"fullPicLen\":5000}", small));
    // The report announced 5000 bytes but brought 1000, and those must not be found in the buffer
    // either.
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(lone.h.picture_buffer[i], 0) << i;
    EXPECT_EQ(lone.h.picture_used, 0u);
}

TEST_F(PlateReports, TheNextReportClearsWhatTheLastOneLeftInTheBuffer) {
    lone.report(50030, with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":3000,\"platePicLen\":1000}",
                                     pattern_bytes(4000, 1)));
    ASSERT_EQ(sink.lpr().size(), 1u);
    // Both pointers lead into the handle's buffer, the second 3000 bytes after the first, and are
    // kept past the callback on purpose to watch the bytes go.
    const unsigned char *full = sink.lpr()[0].full, *plate = sink.lpr()[0].plate;
    EXPECT_EQ(lone.h.picture_used, 4000u);
    log.clear();
    lone.report(50000, "{\"cmd\":\"whatever\"}");  // not routed: nothing is called, nothing logged
    EXPECT_EQ(sink.total(), 1u);
    EXPECT_TRUE(log.lines().empty());
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(full[i], 0) << i;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(plate[i], 0) << i;
    // The fill count returns to 0 together with the bytes, even though the report that caused it
    // was not routed to a callback.
    EXPECT_EQ(lone.h.picture_used, 0u);
    // A report of another kind clears as well and calls nothing.
    lone.report(50030, with_pictures("{\"cmd\":\"lprResult\",\"fullPicLen\":8}", "12345678"));
    // Called directly to pass 2 as the second argument. The code is still 50030, so it is this
    // argument that keeps the report from being treated as a plate result.
    zev::dispatcher(&lone.h, 2, 50030, 0, reinterpret_cast<const unsigned char *>("{}"), 2);
    // Two calls in all: the first report of the test and the one with eight bytes.
    EXPECT_EQ(sink.lpr().size(), 2u);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(lone.h.picture_buffer[i], 0) << i;
}

}  // namespace
