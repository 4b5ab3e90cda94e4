// zevcam --json and the bridge speak one vocabulary: the same plate comes out of `zevcam watch`
// and out of the bridge's plate payload with the same keys, the same capture time text and the
// same values.
#include <stdlib.h>
#include <time.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "bridge/fixture.h"
#include "common/process.h"
#include "records/records.h"

namespace bridgetest {
namespace {

using camtest::wait_until;

class Vocabulary : public BridgeFixture {
  protected:
    std::string old_tz;
    bool had_tz = false;
    void SetUp() override {
        // A zone with an offset, without tzdata: the bridge (in this process) and zevcam (a child
        // that inherits the environment) both write +08:00.
        const char *tz = getenv("TZ");
        had_tz = tz != nullptr;
        if (had_tz) old_tz = tz;
        setenv("TZ", "CST-8", 1);
        tzset();
        BridgeFixture::SetUp();
    }
    void TearDown() override {
        BridgeFixture::TearDown();
        if (had_tz)
            setenv("TZ", old_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// Every key, nested ones as "rect.left", of a JSON object.
void keys_of(const cJSON *o, const std::string &prefix, std::set<std::string> *out) {
    for (const cJSON *m = o->child; m != nullptr; m = m->next) {
        out->insert(prefix + m->string);
        if (cJSON_IsObject(m)) keys_of(m, prefix + m->string + ".", out);
    }
}

std::string text_of(const cJSON *v) {
    char *s = cJSON_PrintUnformatted(v);
    std::string t = s ? s : "<absent>";
    cJSON_free(s);
    return t;
}

TEST_F(Vocabulary, ZevcamWatchAndTheBridgeDescribeAPlateAlike) {
    std::string zevcam = camtest::tool_path("zevcam");
    if (zevcam.empty()) GTEST_SKIP() << "zevcam was not built";
    camsim::PlateRecord r;
    r.plate_num = "B7H2Q9";
    r.plate_color = "yellow";
    r.confidence = 0.91;
    r.left = 5, r.top = 6, r.right = 70, r.bottom = 80;
    r.vehicle_type = 2, r.vehicle_dir = 1;
    r.log_name = "Brand";
    r.trigger_type = "swTrigger";
    r.cap_time = "2026/12/25 08:30:05";
    r.full_pic = std::string("\xFF\xD8", 2) + std::string(5000, 'F') + "\xFF\xD9";
    r.plate_pic = std::string("\xFF\xD8", 2) + std::string(300, 'P') + "\xFF\xD9";
    camsim::PlateRecord no_time = r;
    no_time.cap_time = "0000/00/00 00:00:00";  // a camera whose clock gives no date

    // The emulated camera serves one host at a time: zevcam first, then the bridge.
    std::vector<std::string> from_zevcam;
    {
        camtest::Background watch(
            zevcam, {"--user", "admin", "--password", kCameraSecret, "--json", addr, "watch", "--count", "2"});
        ASSERT_TRUE(watch.started());
        ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed(); }, 10000));
        ASSERT_GT(dev.push_plate(r), 0);
        ASSERT_GT(dev.push_plate(no_time), 0);
        ASSERT_TRUE(wait_until([&] { return cam.count(50001) == 1; }, 10000)) << watch.out();  // logged out
        EXPECT_EQ(watch.stop(), 0);
        std::string out = watch.out();
        for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = out.substr(start, nl - start);
            if (line.find("\"event\":\"plate\"") != std::string::npos) from_zevcam.push_back(line);
        }
    }
    ASSERT_EQ(from_zevcam.size(), 2u);

    start_bridge(yaml());
    ASSERT_TRUE(wait_until([&] { return cam.count(50035) == 2; }, 10000)) << "the bridge subscribed";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_GT(dev.push_plate(no_time), 0);
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate", 2));
    auto from_bridge = sub.on("zevcam/lane1/plate");

    for (size_t i = 0; i < 2; ++i) {
        Json z(from_zevcam[i]), b(from_bridge[i].payload);
        ASSERT_TRUE(z.ok()) << from_zevcam[i];
        ASSERT_TRUE(b.ok()) << from_bridge[i].payload;
        std::set<std::string> zk, bk;
        keys_of(z.j, "", &zk);
        keys_of(b.j, "", &bk);
        zk.erase("event");     // zevcam's kind of line
        bk.erase("event_id");  // the bridge's journal number
        EXPECT_EQ(zk, bk) << from_zevcam[i] << "\n" << from_bridge[i].payload;
        // The same values, but for where each tool is and when it received the plate.
        for (const std::string &k : bk) {
            if (k == "camera" || k == "received") continue;
            EXPECT_EQ(text_of(z.at(k.c_str())), text_of(b.at(k.c_str()))) << k;
        }
        for (Json *j : {&z, &b}) {
            std::string received = j->str("received");  // the host's own time, in milliseconds
            EXPECT_TRUE(received.size() == 29 && received[19] == '.' && received.substr(23) == "+08:00") << received;
        }
    }
    EXPECT_EQ(Json(from_zevcam[0]).str("time"), "2026-12-25T08:30:05+08:00");
    EXPECT_EQ(Json(from_zevcam[0]).str("trigger_name"), "software");
    EXPECT_TRUE(cJSON_IsNull(Json(from_bridge[1].payload).at("time"))) << from_bridge[1].payload;
    EXPECT_TRUE(cJSON_IsNull(Json(from_zevcam[1]).at("time"))) << from_zevcam[1];
}

// What a careless or hostile camera puts in a record still makes valid JSON: a confidence JSON
// cannot hold, a capture time that is no date.
TEST(Records, WhatJsonCannotHoldBecomesNull) {
    setenv("TZ", "CST-8", 1);
    tzset();
    struct Case {
        CamTime t;
        const char *time;  // nullptr: null
    } cases[] = {
        {{2024, 2, 29, 23, 59, 59}, "2024-02-29T23:59:59+08:00"},
        {{2023, 2, 29, 0, 0, 0}, nullptr},
        {{0, 0, 0, 0, 0, 0}, nullptr},
        {{2026, 13, 1, 0, 0, 0}, nullptr},
        {{2026, 12, 25, 24, 0, 0}, nullptr},
        {{2026, 12, 25, 8, 60, 0}, nullptr},
        {{2026, 4, 31, 8, 0, 0}, nullptr},
    };
    for (float confidence : {0.96f, INFINITY, -INFINITY, NAN}) {
        for (const auto &c : cases) {
            LprResult r;
            memset(&r, 0, sizeof r);
            r.confidence = confidence;
            r.capTime = c.t;
            cJSON *o = records::plate_record("lane1", r, -1, 0, 0);
            char *text = cJSON_PrintUnformatted(o);
            Json j(text);
            ASSERT_TRUE(j.ok()) << text;
            if (std::isfinite(confidence))
                EXPECT_DOUBLE_EQ(j.num("confidence"), 0.96) << text;
            else
                EXPECT_TRUE(cJSON_IsNull(j.at("confidence"))) << text;
            if (c.time != nullptr)
                EXPECT_EQ(j.str("time"), c.time) << text;
            else
                EXPECT_TRUE(cJSON_IsNull(j.at("time"))) << text;
            cJSON_free(text);
            cJSON_Delete(o);
        }
    }
    unsetenv("TZ");
    tzset();
}

// A confidence at the float's extremes (a camera's value beyond the float range arrives as the
// largest float) is written whole: a number JSON reads back as that value, never cut short.
TEST(Records, AConfidenceAtTheFloatsExtremesIsWrittenWhole) {
    for (float confidence : {FLT_MAX, -FLT_MAX, 5e29f, -5e29f, 1e30f, FLT_MIN, -FLT_TRUE_MIN, 100.0f}) {
        LprResult r;
        memset(&r, 0, sizeof r);
        r.confidence = confidence;
        cJSON *o = records::plate_record("lane1", r, -1, 0, 0);
        char *text = cJSON_PrintUnformatted(o);
        Json j(text);
        ASSERT_TRUE(j.ok()) << text;
        ASSERT_TRUE(cJSON_IsNumber(j.at("confidence"))) << text;
        // The number as JSON writes it: cJSON would also read "123." (strtod does), JSON does not.
        EXPECT_TRUE(
            std::regex_search(text, std::regex("\"confidence\":-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?,")))
            << text;
        const double want = std::round(static_cast<double>(confidence) * 100) / 100;
        EXPECT_NEAR(j.num("confidence"), want, std::fabs(want) * 1e-12) << text;
        cJSON_free(text);
        cJSON_Delete(o);
    }
}

}  // namespace
}  // namespace bridgetest

// A capture time carries the offset its zone had at that time, summer time included (zones written
// as rules, so that no time-zone database is needed).
TEST(Records, ACaptureTimeCarriesTheOffsetOfItsZoneAtThatTime) {
    struct Case {
        const char *tz;
        CamTime t;
        const char *text;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 1, 15, 12, 0, 0}, "2026-01-15T12:00:00+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 7, 15, 12, 0, 0}, "2026-07-15T12:00:00+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29, 3, 30, 0}, "2026-03-29T03:30:00+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", {2026, 12, 25, 8, 30, 5}, "2026-12-25T08:30:05-05:00"},
        {"EST5EDT,M3.2.0,M11.1.0", {2026, 6, 1, 23, 59, 59}, "2026-06-01T23:59:59-04:00"},
        {"IST-5:30", {2026, 12, 25, 0, 0, 0}, "2026-12-25T00:00:00+05:30"},
        {"UTC0", {2000, 1, 1, 0, 0, 0}, "2000-01-01T00:00:00+00:00"},
        // The ends of the years a record can name.
        {"UTC0", {1, 1, 1, 0, 0, 0}, "0001-01-01T00:00:00+00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", {9999, 12, 31, 23, 59, 59}, "9999-12-31T23:59:59-05:00"},
        {"IST-5:30", {1, 1, 1, 0, 0, 0}, "0001-01-01T00:00:00+05:30"},
    };
    for (const auto &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(records::iso_time(c.t), c.text) << c.tz;
    }
    // A time the clocks skip (02:30 as they go from 02:00 to 03:00) carries one of the two offsets.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    std::string gap = records::iso_time(CamTime{2026, 3, 29, 2, 30, 0});
    EXPECT_TRUE(gap == "2026-03-29T02:30:00+01:00" || gap == "2026-03-29T02:30:00+02:00") << gap;
    unsetenv("TZ");
    tzset();
}
