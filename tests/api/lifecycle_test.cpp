// Init, Connect, status, reconnect and DisConnect against the emulated camera.
#include <gtest/gtest.h>

#include <climits>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "common/camera_fixture.h"

namespace {

// Follows a connection through its life: argument checks, login and its failures, heartbeats,
// loss, reconnect with growing pauses, and logout. The tests steer the emulated camera (stop
// answering, stop listening, drop the connection) and then watch the library through its status
// callback, its log, its stats and the messages received. Much of this happens in the background,
// so results are mostly polled with wait_until and generous limits, while fixed sleeps are used to
// show that something does not happen. The last test covers the result texts and needs no camera.
class Lifecycle : public camtest::CameraFixture {};
using camtest::StatusLog;
using camtest::wait_until;

// Gives 1 while logged in and 0 while the connection is down. A failing GetStatus is recorded but
// does not stop the test, and the caller then sees -1.
int status_of(void *h) {
    int s = -1;
    EXPECT_EQ(ZEV_CAMSDK_GetStatus(h, &s), 0);
    return s;
}

TEST(ConnectArguments, RefusedBeforeAnyNetworkActivity) {
    ZEV_CAMSDK_Init();
    camtest::LogCapture log;
    // Without a place for the result code, the null return and the log line are all the caller
    // gets.
    EXPECT_EQ(ZEV_CAMSDK_Connect("127.0.0.1", "a", "b", 1, 1, 0, nullptr), nullptr);
    EXPECT_TRUE(log.contains("ZEV_CAMSDK_Connect:NULL == pRet", 40000));
    struct Case {
        const char *ip, *user, *pw;
    } cases[] = {{"0.0.0.0", "u", "p"},        {"255.255.255.255", "u", "p"}, {"camera-1", "u", "p"},
                 {"127.0.0.1 junk", "u", "p"}, {"127.0.0.1\"}", "u", "p"},    {"127.1", "u", "p"},
                 {"127.0.0.1.", "u", "p"},     {" 127.0.0.1", "u", "p"},      {"127.0.0.256", "u", "p"},
                 {nullptr, "u", "p"},          {"127.0.0.1", nullptr, "p"},   {"127.0.0.1", "u", nullptr}};
    for (const auto &c : cases) {
        int ret = -1;
        EXPECT_EQ(ZEV_CAMSDK_Connect(c.ip, c.user, c.pw, 1, 1, 0, &ret), nullptr);
        EXPECT_EQ(ret, 2) << (c.ip ? c.ip : "NULL");
    }
    EXPECT_TRUE(log.contains("ip:camera-1不符合规则"));
    // The output pointer is null too, and the answer is still 1: the handle is checked first.
    EXPECT_EQ(ZEV_CAMSDK_GetStatus(nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetCamStatusCallback(nullptr, nullptr, nullptr), 1);
    ZEV_CAMSDK_Fini();
}

TEST(ConnectFailures, NoListenerGives8) {
    ZEV_CAMSDK_Init();
    // Nothing is started at this address, so the connection attempt itself fails.
    std::string addr = camtest::unique_address();
    int ret = -1;
    EXPECT_EQ(ZEV_CAMSDK_Connect(addr.c_str(), "admin", "pw", 1, 1, 0, &ret), nullptr);
    EXPECT_EQ(ret, 8);
    ZEV_CAMSDK_Fini();
}

TEST_F(Lifecycle, LoginNeverAnsweredGives8AfterTheWait) {
    // The camera still accepts the connection and only the login goes unanswered, so the time
    // measured below is the login wait.
    cam.set_answer_login(false);
    int ret = -1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEV_CAMSDK_Connect(addr.c_str(), "admin", "pw", 1, 1, 0, &ret), nullptr);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(ret, 8);
    EXPECT_GE(ms, 2900);  // the 3000 ms login wait ran out: a lower bound, not a timing target
    // The log keeps the inner reason, 5, while the caller gets 8 as for any other failed connect.
    EXPECT_TRUE(log.contains("连接相机失败，返回值:5"));
    EXPECT_TRUE(wait_until([&] { return !cam.connected(); }, 10000)) << "the connection is closed again";
}

TEST_F(Lifecycle, RefusedLoginGives8AndNoReconnectFollows) {
    cam.set_login_result(3);
    int ret = -1;
    EXPECT_EQ(ZEV_CAMSDK_Connect(addr.c_str(), "admin", "pw", 1, 1, 0, &ret), nullptr);
    EXPECT_EQ(ret, 8);
    EXPECT_TRUE(log.contains("回复连接失败"));
    // A retry in this time would raise the number of connections to 2. A refused first login must
    // end the attempt, as the caller has no handle with which to stop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(cam.connections(), 1);
}

TEST_F(Lifecycle, WrongPasswordIsRefused) {
    int ret = -1;
    EXPECT_EQ(ZEV_CAMSDK_Connect(addr.c_str(), "admin", "wrong", 1, 1, 0, &ret), nullptr);
    EXPECT_EQ(ret, 8);
}

// A failed Connect leaves no handle: the address's last login tells a wrong password from a camera
// that refuses for another reason and from one that does not answer. A success clears it again.
TEST_F(Lifecycle, AFailedConnectTellsWhyTheLoginFailed) {
    // The order of the rows matters: the success in second place must clear the refusal before it,
    // and the last row leaves the wrong-password reason that is checked again at the end.
    struct Case {
        const char *what;
        const char *password;
        int login_result;  // the camera's forced refusal, 0: it checks the password
        bool answer;
        int refusal;
    } cases[] = {
        {"wrong password", "wrong", 0, true, ZEV_LOGIN_BAD_CREDENTIALS},
        {"right password", "pw", 0, true, ZEV_LOGIN_OK},
        {"refused for another reason", "pw", 3, true, ZEV_LOGIN_REFUSED},
        {"no answer", "pw", 0, false, ZEV_LOGIN_NO_ANSWER},
        {"wrong password again", "wrong", 0, true, ZEV_LOGIN_BAD_CREDENTIALS},
    };
    // An address that is null or not valid has no recorded login, which reads the same as no
    // refusal.
    EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal(nullptr), ZEV_LOGIN_OK);
    EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal("camera-1"), ZEV_LOGIN_OK);
    for (const auto &c : cases) {
        cam.set_login_result(c.login_result);
        cam.set_answer_login(c.answer);
        int ret = -1;
        void *h = ZEV_CAMSDK_Connect(addr.c_str(), "admin", c.password, 1, 1, 0, &ret);
        EXPECT_EQ(h != nullptr, c.refusal == ZEV_LOGIN_OK) << c.what;
        // Each kind of failure gives the same 8, so only the last login refusal tells them apart.
        EXPECT_EQ(ret, c.refusal == ZEV_LOGIN_OK ? 0 : 8) << c.what;
        EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal(addr.c_str()), c.refusal) << c.what;
        if (h != nullptr) {
            ZevCamStats st;
            ASSERT_EQ(ZEV_CAMSDK_GetStats(h, &st), 0);
            EXPECT_EQ(st.loginRefusal, static_cast<unsigned long long>(ZEV_LOGIN_OK));
            ZEV_CAMSDK_DisConnect(h);
        }
        // The camera has to be rid of the old connection before the next row connects.
        ASSERT_TRUE(wait_until([&] { return !cam.connected(); }, 5000)) << c.what;
    }
    // Another address is untouched, and no camera at all is no answer.
    std::string other = camtest::address_for("Lifecycle.AFailedConnectTellsWhyTheLoginFailed/nobody");
    EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal(other.c_str()), ZEV_LOGIN_OK);
    int ret = -1;
    EXPECT_EQ(ZEV_CAMSDK_Connect(other.c_str(), "admin", "pw", 1, 1, 0, &ret), nullptr);
    EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal(other.c_str()), ZEV_LOGIN_NO_ANSWER);
    // The failure at the other address has not overwritten this one: reasons are kept per address.
    EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal(addr.c_str()), ZEV_LOGIN_BAD_CREDENTIALS);
}

// A handle whose re-login after a reconnect is refused keeps the reason in its stats (and the
// address's last login says the same).
TEST_F(Lifecycle, ARefusedReLoginIsInTheStats) {
    struct Case {
        const char *err_msg;
        int refusal;
    } cases[] = {{"userOrPasswdError", ZEV_LOGIN_BAD_CREDENTIALS}, {"deviceBusy", ZEV_LOGIN_REFUSED}};
    for (const auto &c : cases) {
        ASSERT_NE(connect(), nullptr) << c.err_msg;
        std::string err_msg = c.err_msg;
        // Installed only after the first login has succeeded, so just the login after the drop is
        // refused. The text is captured by value, so the handler does not depend on the loop's
        // variables. Both rows use the same code 1; the errMsg alone decides between bad
        // credentials and another refusal.
        cam.set_handler(50000, [err_msg](const camsim::Message &) {
            return camsim::Reply{1, "{\"cmd\":\"connDevRsp\",\"errMsg\":\"" + err_msg + "\"}"};
        });
        int before = cam.connections();
        cam.drop_connection();
        ZevCamStats st = {};
        EXPECT_TRUE(wait_until(
            [&] {
                ZEV_CAMSDK_GetStats(handle, &st);
                return st.loginRefusal == static_cast<unsigned long long>(c.refusal);
            },
            10000))
            << c.err_msg << ": " << st.loginRefusal;
        // Shows that the refusal came over a new connection and was not left from the first one.
        EXPECT_GT(cam.connections(), before);
        EXPECT_EQ(ZEV_CAMSDK_GetLastLoginRefusal(addr.c_str()), c.refusal);
        // The normal login has to be back before the next round connects.
        cam.set_handler(50000, nullptr);
        ZEV_CAMSDK_DisConnect(handle);
        handle = nullptr;
        ASSERT_TRUE(wait_until([&] { return !cam.connected(); }, 5000));
    }
}

TEST_F(Lifecycle, LoginMessageCarriesTheDigestAndTheDeliverySettings) {
    // The camera checks the digest itself: a right password logs in, and the message is exact. The
    // digests (Base64 of MD5) were computed apart from the library, with OpenSSL and Python.
    struct Case {
        const char *password;
        const char *digest;
        int full, plate, type;
        const char *type_text;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz0123", "cdoNuBHUyUhHlk7O8eKPTg==", 1, 0, 0, "together"},
        {"", "1B2M2Y8AsgTpgAmY7PhCfg==", 0, 1, 2, "apart"},
        // Longer than one 64-byte block; a UTF-8 password.
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "V+30oivjyVWsSdouIQe2eg==", 1, 1, 0, "together"},
        {"密码", "qBBSBGBKCxHpFvOHmq47Cw==", 0, 0, 0, "together"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        // The second camera takes over the same address, so the fixture's own camera has to stop
        // first.
        cam.stop();
        // The user name contains a quote, which must arrive escaped in the JSON text instead of
        // ending the string early.
        camsim::Camera other(camsim::Config{addr, 9117, "op\"er", c.password});
        ASSERT_TRUE(other.start());
        int ret = -1;
        void *h = ZEV_CAMSDK_Connect(addr.c_str(), "op\"er", c.password, c.full, c.plate, c.type, &ret);
        ASSERT_NE(h, nullptr) << ret;
        char expect[512];
        // Compared byte for byte, so the three tabs and the spelling "keeepaliveTimeout" are part
        // of the message and must not be tidied. Delivery type 0 is sent as "together" and 2 as
        // "apart".
        snprintf(
            expect, sizeof expect,
            "{\"cmd\":\"connDev\",\"userName\":\"op\\\"er\",\"passwd\":\"%s\",\"fullPic\":%d,\"platePic\":%d,\t\t\t"
            "\"resultSendType\":\"%s\",\"keeepaliveTimeout\":15,\"version\":\"1.0\"}",
            c.digest, c.full, c.plate, c.type_text);
        auto login = other.received(50000).at(0);
        EXPECT_EQ(login.body, expect);
        EXPECT_EQ(login.type, 1u);
        // Searching for an empty text finds it at position 0 in any string, so the check that the
        // plain password is absent makes sense only for the other rows.
        if (c.password[0] != '\0') {
            EXPECT_EQ(login.body.find(c.password), std::string::npos);
        }
        EXPECT_EQ(status_of(h), 1);
        ZEV_CAMSDK_DisConnect(h);
        other.stop();
    }
}

TEST_F(Lifecycle, HeartbeatEverySecondAndDropAfterFifteenSilentTicks) {
    ASSERT_NE(connect(), nullptr);
    StatusLog st;
    ZEV_CAMSDK_SetCamStatusCallback(handle, StatusLog::cb, &st);
    ASSERT_TRUE(cam.wait_for_count(50002, 3, 5000));
    auto beats = cam.received(50002);
    EXPECT_EQ(beats[0].type, 1u);
    EXPECT_EQ(beats[0].body.find("{\"cmd\":\"keepalive\",\"datetime\":\""), 0u);
    // The opening part is 31 characters, the time 19 and the closing quote and brace 2, which
    // makes 52.
    EXPECT_EQ(beats[0].body.size(), 52u);  // "YYYY/MM/DD HH:MM:SS"
    int64_t gap = beats[2].at_ms - beats[1].at_ms;
    // About a second apart (not the reply-wait polls, not the 15 s keep-alive): a loose band, so that
    // a busy machine cannot make it flaky.
    EXPECT_GT(gap, 400);
    EXPECT_LT(gap, 2500);

    // Answers stop before the record is cleared, so the count below covers the silent stretch. The
    // limit of 20 s leaves room for about 15 beats of one second.
    cam.set_answer_heartbeat(false);
    cam.clear_received();
    ASSERT_TRUE(wait_until([&] { return st.get().size() >= 1; }, 20000));
    EXPECT_EQ(st.get()[0], 0);
    EXPECT_EQ(cam.count(50002), 14u);
    // Said as the connection is dropped: the offline report may reach the host first.
    EXPECT_TRUE(wait_until([&] { return log.contains("心跳检测失败，断开连接", 40000); }, 10000));
    // The connection is re-opened, logged in again and reported online.
    cam.set_answer_heartbeat(true);
    ASSERT_TRUE(wait_until([&] { return st.get().size() >= 2; }));
    EXPECT_EQ(st.get()[1], 1);
    EXPECT_EQ(status_of(handle), 1);
}

TEST_F(Lifecycle, ACameraThatClosesIsReconnectedAndLoggedInAgain) {
    ASSERT_NE(connect(), nullptr);
    StatusLog st;
    ZEV_CAMSDK_SetCamStatusCallback(handle, StatusLog::cb, &st);
    EXPECT_EQ(status_of(handle), 1);
    cam.drop_connection();
    ASSERT_TRUE(wait_until([&] { return st.get().size() >= 1; }));
    // The first report comes before the reconnect is done, so the status still has to read 0 at
    // this point.
    EXPECT_EQ(status_of(handle), 0);
    ASSERT_TRUE(wait_until([&] { return st.get().size() >= 2; }, 5000));
    // Exactly one offline and one online report, in this order: a repeated report would fail here.
    EXPECT_EQ(st.get(), (std::vector<int>{0, 1}));
    EXPECT_EQ(status_of(handle), 1);
    // One login from connect() and one after the reconnect: a re-opened connection has to log in
    // again before it counts as online.
    EXPECT_EQ(cam.count(50000), 2u);
    EXPECT_EQ(log.count("连接已断开"), 1);
    EXPECT_TRUE(wait_until([&] { return log.contains("重连成功"); }, 10000));  // said after the re-open is handed on
}

TEST_F(Lifecycle, UnreachableCameraIsRetriedWithBackOff) {
    ASSERT_NE(connect(), nullptr);
    cam.set_listening(false);
    cam.drop_connection();
    // The line naming 8 seconds appears after the pauses of 2 and 4 seconds have passed, hence the
    // limit of 12 s.
    ASSERT_TRUE(wait_until([&] { return log.contains("8 秒后尝试重连"); }, 12000));
    std::vector<std::string> seconds;
    // Keeps what follows the full-width comma. strlen gives its length in bytes, which find and
    // substr count in, and not as one character.
    for (const auto &l : log.lines())
        if (l.text.find("重连失败") != std::string::npos)
            seconds.push_back(l.text.substr(l.text.find("，") + strlen("，")));
    // Read right after the third failure was logged; the next attempt is 8 seconds away, so the
    // count cannot grow in the meantime.
    ASSERT_EQ(seconds.size(), 3u);
    EXPECT_EQ(seconds[0], "2 秒后尝试重连");
    EXPECT_EQ(seconds[1], "4 秒后尝试重连");
    EXPECT_EQ(seconds[2], "8 秒后尝试重连");
    cam.set_listening(true);
    // The pause already running is not cut short when the camera returns, so the limit has to be
    // longer than 8 seconds.
    ASSERT_TRUE(wait_until([&] { return status_of(handle) == 1; }, 10000));
}

TEST_F(Lifecycle, DisConnectLogsOutWithoutAStatusReport) {
    ASSERT_NE(connect(), nullptr);
    StatusLog st;
    ZEV_CAMSDK_SetCamStatusCallback(handle, StatusLog::cb, &st);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
    handle = nullptr;
    auto logout = cam.received(50001);
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body.find("{\"cmd\":\"disconnDev\",\"datetime\":\""), 0u);
    // Leaves time for a late report. A disconnect the host asked for must not be reported as a
    // loss.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(st.get().empty());
}

TEST_F(Lifecycle, DisConnectWhileDownSendsNothingAndReturnsAtOnce) {
    ASSERT_NE(connect(), nullptr);
    cam.set_listening(false);
    cam.drop_connection();
    // The library has to know of the loss first; otherwise DisConnect would still try to send the
    // logout.
    ASSERT_TRUE(wait_until([&] { return status_of(handle) == 0; }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
    handle = nullptr;
    // Nothing is sent, so nothing is waited for; the bound only catches a hang.
    EXPECT_EQ(cam.count(50001), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
}

TEST_F(Lifecycle, InitFiniInitWorksAgain) {
    // Starts with Fini because the library is already running under the fixture. The second round
    // catches state that survives a single restart.
    ZEV_CAMSDK_Fini();
    ZEV_CAMSDK_Init();
    ZEV_CAMSDK_Fini();
    ZEV_CAMSDK_Init();
    log.attach();
    ASSERT_NE(connect(), nullptr);
    StatusLog st;
    ZEV_CAMSDK_SetCamStatusCallback(handle, StatusLog::cb, &st);
    // Heartbeats and reconnects both run in the background, so each is checked for itself after
    // the restart.
    ASSERT_TRUE(cam.wait_for_count(50002, 1, 10000)) << "heartbeats run again";
    cam.drop_connection();
    ASSERT_TRUE(wait_until([&] { return st.get().size() >= 2; }, 5000)) << "reconnects run again";
}

}  // namespace

TEST(ResultText, EveryCodeHasItsOwnTextAndOtherValuesOneForUnknown) {
    // Needs no Init: a host may describe a failed Init or a code read after Fini.
    const int codes[] = {ZEV_OK,          ZEV_ERR_HANDLE,        ZEV_ERR_PARAM,        ZEV_ERR_NOMEM,
                         ZEV_ERR_SEND,    ZEV_ERR_TIMEOUT,       ZEV_ERR_CAMERA,       ZEV_ERR_NOT_CONNECTED,
                         ZEV_ERR_PARSE,   ZEV_ERR_FILE_MISSING,  ZEV_ERR_FILE_OPEN,    ZEV_ERR_FILE_REFUSED,
                         ZEV_ERR_UNSUPPORTED};
    // 7 lies between the codes in use but belongs to none, so it supplies the text for unknown
    // values.
    const std::string unknown = ZEV_CAMSDK_ResultText(7);
    EXPECT_EQ(unknown, "unknown result code");
    std::set<std::string> seen;
    for (int c : codes) {
        const char *t = ZEV_CAMSDK_ResultText(c);
        ASSERT_NE(t, nullptr) << c;
        EXPECT_NE(t, unknown) << c;
        EXPECT_TRUE(seen.insert(t).second) << "two codes share \"" << t << "\"";
        // Both sides are plain pointers, so this compares addresses and not characters.
        EXPECT_EQ(t, ZEV_CAMSDK_ResultText(c)) << "static storage, the same text each time";
    }
    EXPECT_EQ(std::string(ZEV_CAMSDK_ResultText(ZEV_ERR_TIMEOUT)), "no reply arrived within the time-out (3 s)");
    // -1 and 14 lie just outside the range of codes, and the extremes would expose a table lookup
    // without a bounds check.
    for (int c : {-1, 14, 1000, INT_MIN, INT_MAX}) EXPECT_EQ(ZEV_CAMSDK_ResultText(c), unknown) << c;
}
