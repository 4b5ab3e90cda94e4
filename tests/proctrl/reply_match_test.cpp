// Which call a reply answers: replies carry nothing but their command id, so a late, a duplicate, an
// unsolicited or a wrongly numbered reply must never become another call's success, and calls of one
// command from many threads must each get the camera's answer to their own message.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/camera_fixture.h"

namespace {

using camtest::wait_until;

class ReplyMatch : public camtest::CameraFixture {};

std::string time_reply(int year) {
    return "{\"cmd\":\"getTimeRsp\",\"errMsg\":\"noerror\",\"year\":" + std::to_string(year) +
           ",\"mon\":1,\"day\":1,\"hour\":0,\"min\":0,\"second\":0}";
}

// One reply frame as the camera would send it unasked.
bool send_reply(camsim::Camera &cam, uint32_t cmd_id, const std::string &body, uint32_t seq = 1) {
    return cam.send_raw(camsim::encode_frame(2, cmd_id, 3, seq, body));
}

const char kLate[] = "迟到的回复，丢弃";
const char kUnwaited[] = "无人等待的回复，丢弃";

// The camera answers the n-th clock query with the year 2000 + n; each case adds its own fault. A
// call that succeeds must carry the answer to its own query.
TEST_F(ReplyMatch, ALateDuplicateUnsolicitedOrForeignReplyIsNeverAnotherCallsAnswer) {
    enum Fault { kLateFirst, kDuplicated, kUnsolicited, kForeignId, kSecondFrameNumber };
    struct Case {
        const char *what;
        Fault fault;
        bool in_order;     // later replies wait behind a late one (else they overtake it)
        int must_succeed;  // calls of the 12 that must succeed
    } cases[] = {
        {"the first reply comes after its time-out", kLateFirst, true, 10},
        {"the first reply comes after its time-out, overtaken", kLateFirst, false, 10},
        {"every reply comes twice", kDuplicated, true, 12},
        {"a reply nobody asked for before each call", kUnsolicited, true, 12},
        {"a reply of another command first", kForeignId, true, 12},
        {"a reply numbered 2 first", kSecondFrameNumber, true, 12},
    };
    ASSERT_NE(connect(), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cam.set_replies_in_order(c.in_order);
        std::atomic<int> asked{0};
        cam.set_handler(50003, [&, c](const camsim::Message &) {
            int n = ++asked;
            camsim::Reply r{0, time_reply(2000 + n)};
            if (c.fault == kLateFirst && n == 1) r.delay_ms = 3600;
            if (c.fault == kDuplicated) send_reply(cam, 50003, r.body);
            if (c.fault == kForeignId) {
                send_reply(cam, 50005, time_reply(1999));
                r.delay_ms = 50;
            }
            if (c.fault == kSecondFrameNumber) {
                send_reply(cam, 50003, time_reply(1999), 2);
                r.delay_ms = 50;
            }
            return r;
        });
        log.clear();
        int succeeded = 0;
        for (int i = 1; i <= 12; ++i) {
            if (c.fault == kUnsolicited) {
                ASSERT_TRUE(send_reply(cam, 50003, time_reply(1999)));
                ASSERT_TRUE(wait_until([&] { return log.count(kUnwaited) >= i; })) << "call " << i;
            }
            CamTime t = {};
            int r = ZEV_CAMSDK_GetTime(handle, &t);
            if (r == 0) {
                ++succeeded;
                EXPECT_EQ(t.year, 2000 + i) << "call " << i << " took another call's answer";
            } else {
                EXPECT_EQ(r, 5) << "call " << i;
            }
            // The copy goes out right behind the reply: it is dropped before the next call is sent.
            if (c.fault == kDuplicated) {
                ASSERT_TRUE(wait_until([&] { return log.count(kUnwaited) >= i; })) << "call " << i;
            }
        }
        EXPECT_GE(succeeded, c.must_succeed);
        if (c.fault == kLateFirst) {
            EXPECT_EQ(log.count(kLate), 1);
        }
        cam.set_handler(50003, nullptr);
    }
}

// A hundred threads set the clock at once; the camera accepts and refuses in turn. Each call gets
// exactly the camera's answer to its own message.
TEST_F(ReplyMatch, AHundredThreadsSettingTheClockGetTheirOwnAnswers) {
    ASSERT_NE(connect(), nullptr);
    std::mutex mu;
    std::map<std::string, int> answered;  // message body -> result the camera sent
    int n = 0;
    cam.set_handler(50004, [&](const camsim::Message &m) {
        std::lock_guard<std::mutex> lk(mu);
        int result = n++ % 2;
        answered[m.body] = result;
        return camsim::Reply{result, result == 0 ? "{\"cmd\":\"setTimeRsp\",\"errMsg\":\"noerror\"}"
                                                 : "{\"cmd\":\"setTimeRsp\",\"errMsg\":\"busy\"}"};
    });
    constexpr int kThreads = 100, kCalls = 5;
    std::vector<std::vector<int>> results(kThreads, std::vector<int>(kCalls, -1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                // A message of its own: minute and second tell the thread, the hour the call.
                CamTime when = {2030, 1, 1, k, t / 60, t % 60};
                results[size_t(t)][size_t(k)] = ZEV_CAMSDK_SetTime(handle, &when);
            }
        });
    for (auto &th : threads) th.join();
    int mismatches = 0, refused = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kCalls; ++k) {
            char body[160];
            snprintf(body, sizeof body,
                     "{\"cmd\":\"setTime\",\"year\":2030,\"mon\":01,\"day\":01,\"hour\":%02d,\"min\":%02d,"
                     "\"second\":%02d}",
                     k, t / 60, t % 60);
            std::lock_guard<std::mutex> lk(mu);
            auto it = answered.find(body);
            ASSERT_NE(it, answered.end()) << body;
            int expect = it->second == 0 ? 0 : 6;
            if (results[size_t(t)][size_t(k)] != expect) ++mismatches;
            if (expect == 6) ++refused;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(refused, kThreads * kCalls / 2);
}

// A command that timed out on a dropped connection owes nothing on the next one: the first call
// after the re-login is answered at once, not taken for the late reply of the old socket.
TEST_F(ReplyMatch, RepliesOwedOnADroppedConnectionAreForgottenAtReLogin) {
    ASSERT_NE(connect(), nullptr);
    cam.set_answer_heartbeat(false);
    cam.set_answer_commands(false);
    CamTime t = {};
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 5);
    cam.set_answer_commands(true);
    int before = cam.connections();
    cam.drop_connection();
    ASSERT_TRUE(wait_until(
        [&] {
            int online = 0;
            return cam.connections() > before && cam.logged_in() && ZEV_CAMSDK_GetStatus(handle, &online) == 0 &&
                   online == 1;
        },
        10000));
    log.clear();
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 0);
    EXPECT_EQ(log.count(kLate), 0);
}

}  // namespace
