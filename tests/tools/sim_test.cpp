// zevcam-sim: its faults on purpose, its input lines and its screen page.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "camsim/screen_html.h"
#include "common/camera_fixture.h"
#include "common/process.h"
#include "zev_camsdk.h"

namespace {

#ifndef _WIN32  // Windows: left out, zevcam-sim is started with fork and pipes (tests/windows/run.sh runs zevcam-sim.exe)
using camtest::StatusLog;
using camtest::wait_until;

// Runs the simulator as a separate process and connects the library to it at an address of the
// test's own. st is a member, not a local of the test body, so it still exists when TearDown
// disconnects the handle whose callback writes to it.
class Sim : public ::testing::Test {
  protected:
    std::string addr = camtest::unique_address();
    std::string sim = camtest::tool_path("zevcam-sim");
    void *h = nullptr;
    StatusLog st;

    void SetUp() override {
        if (sim.empty()) GTEST_SKIP() << "zevcam-sim was not built (ZEV_BUILD_TOOLS=OFF)";
        ZEV_CAMSDK_Init();
    }
    void TearDown() override {
        // h stays null in tests that never connect and where the connection gave no handle. The
        // handle is closed before the library is shut down.
        if (h != nullptr) ZEV_CAMSDK_DisConnect(h);
        ZEV_CAMSDK_Fini();
    }
    // Returns only after the simulator has printed its ports, so a connect() that follows does not
    // race its start. The test holds the result in a local, which is destroyed before TearDown
    // runs.
    std::unique_ptr<camtest::Background> start(std::vector<std::string> flags) {
        std::vector<std::string> args = {"--address", addr, "--user", "u", "--password", "p"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto b = std::make_unique<camtest::Background>(sim, args);
        EXPECT_TRUE(b->wait_for_output("on ports 9117 and 8117")) << b->out();
        return b;
    }
    // Returns the library's result code, with -1 left standing if the library sets none. The
    // status callback is registered after the connect call, so st records what is reported from
    // then on.
    int connect() {
        int ret = -1;
        h = ZEV_CAMSDK_Connect(addr.c_str(), "u", "p", 1, 1, 0, &ret);
        if (h != nullptr) ZEV_CAMSDK_SetCamStatusCallback(h, StatusLog::cb, &st);
        return ret;
    }
};

TEST_F(Sim, ServesCommandsAndPrintsEveryMessage) {
    auto s = start({});
    ASSERT_EQ(connect(), 0);
    // Six different values, so that the minute read back, 9, cannot be mistaken for a neighbouring
    // field.
    CamTime t = {2025, 6, 7, 8, 9, 10};
    EXPECT_EQ(ZEV_CAMSDK_SetTime(h, &t), 0);
    CamTime back = {};
    EXPECT_EQ(ZEV_CAMSDK_GetTime(h, &back), 0);
    EXPECT_EQ(back.minute, 9);
    char a1[16], a2[16], a3[16], id[64];
    EXPECT_EQ(ZEV_CAMSDK_GetNetCfg(addr.c_str(), a1, a2, a3, id), 0);
    ASSERT_TRUE(s->wait_for_output("recv setTime 50004"));
    EXPECT_NE(s->out().find("\"passwd\":\"***\""), std::string::npos) << "the digest is not printed";
}

TEST_F(Sim, InputLinesPushPlatesAndGpioChanges) {
    auto s = start({});
    ASSERT_EQ(connect(), 0);
    // The callbacks are lambdas without captures, as function pointers require, and reach this
    // through their user pointer. The mutex is needed because the test thread polls the fields
    // while callbacks may write them; gpio starts at -1, a value the check does not accept.
    struct Got {
        std::mutex mu;
        std::string plate;
        int gpio = -1;
    } got;
    ZEV_CAMSDK_SetLprRltEventCallback(
        h,
        [](void *u, void *, LprResult *r, unsigned char *, int, unsigned char *, int) ZEV_STDCALL {
            auto *g = static_cast<Got *>(u);
            std::lock_guard<std::mutex> lk(g->mu);
            g->plate = r->plateNum;
        },
        &got);
    ASSERT_EQ(ZEV_CAMSDK_RegLprResultEvent(h), 0);
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(
                  h,
                  [](void *u, void *, int, int, int in1, int, int, int) ZEV_STDCALL {
                      auto *g = static_cast<Got *>(u);
                      std::lock_guard<std::mutex> lk(g->mu);
                      g->gpio = in1;
                  },
                  &got),
              0);
    s->send("plate ABC123 blue\n");
    s->send("gpio 1 1\n");
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(got.mu);
        return got.plate == "ABC123" && got.gpio == 1;
    })) << s->out();
}

TEST_F(Sim, EndOfInputStopsIt) {
    // The process has to end by itself with status 0 and its closing message, not be ended by the
    // time limit.
    auto r = camtest::run_process(sim, {"--address", addr}, "", 10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("zevcam-sim: stopped"), std::string::npos);
}

TEST_F(Sim, RefuseLogin) {
    auto s = start({"--refuse-login"});
    // The same code, 8, is expected in SlowReplyOutlastsTheWait, where the login reply comes too
    // late.
    EXPECT_EQ(connect(), 8);
}

TEST_F(Sim, SilentAfterLeadsToTheHeartbeatDropAndAReconnect) {
    auto s = start({"--silent-after", "2"});
    ASSERT_EQ(connect(), 0);
    // Has to be an ASSERT: the next lines index the first two statuses, 0 for offline and 1 for
    // online again.
    ASSERT_TRUE(wait_until([&] { return st.get().size() >= 2; }, 30000)) << s->out();
    EXPECT_EQ(st.get()[0], 0);
    EXPECT_EQ(st.get()[1], 1);
}

TEST_F(Sim, DropEveryReconnects) {
    auto s = start({"--drop-every", "1"});
    ASSERT_EQ(connect(), 0);
    // Offline first, then online again; a drop that comes in the middle of a re-login (likelier
    // on a busy machine) reports offline once more before that.
    ASSERT_TRUE(wait_until([&] {
        // One copy, so that begin() and end() belong to the same vector. Searching for the 1
        // accepts 0, 0, 1 as well as 0, 1, which a check of the second entry would not.
        auto v = st.get();
        return std::find(v.begin(), v.end(), 1) != v.end();
    })) << s->out();
    EXPECT_EQ(st.get()[0], 0);
}

TEST_F(Sim, SplitFramesAndGarbageDoNotDisturbTheLibrary) {
    auto s = start({"--split-frames", "--garbage-every", "1"});
    ASSERT_EQ(connect(), 0);
    // Commands go on while stray bytes come, until the camera has sent them twice.
    auto strays = [&] {
        // Searches a copy, since the simulator may print more during the count.
        std::string out = s->out();
        int n = 0;
        for (size_t at = out.find("fault: stray bytes sent"); at != std::string::npos;
             at = out.find("fault: stray bytes sent", at + 1))
            ++n;
        return n;
    };
    // Adds up failures over all polls. wait_until only looks at the count of stray bytes, so
    // without this sum a failed command would go unnoticed once a later one succeeded.
    int failed = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            CamTime t = {};
            failed += ZEV_CAMSDK_GetTime(h, &t) != 0;
            return strays() >= 2;
        },
        30000))
        << s->out();
    EXPECT_EQ(failed, 0);
    // One more command after the stray bytes shows that the connection is still usable.
    CamTime t = {};
    EXPECT_EQ(ZEV_CAMSDK_GetTime(h, &t), 0);
}

TEST_F(Sim, SlowReplyOutlastsTheWait) {
    // 3500 ms is half a second more than the library waits for the login reply.
    auto s = start({"--slow-reply", "3500"});
    int ret = -1;
    h = ZEV_CAMSDK_Connect(addr.c_str(), "u", "p", 1, 1, 0, &ret);
    EXPECT_EQ(ret, 8) << "the login reply comes after the 3 s wait";
}

TEST_F(Sim, ScreenPageIsWrittenAfterEveryChange) {
    std::string html = camtest::temp_dir() + "/screen.html";
    auto s = start({"--screen", html});
    ASSERT_EQ(connect(), 0);
    LcdShowInfo info;
    memset(&info, 0, sizeof info);
    // Holds the four characters <, >, & and ", so the page shows whether each one is escaped.
    snprintf(info.aucPlateText, sizeof info.aucPlateText, "<b>&\"");
    ASSERT_EQ(ZEV_CAMSDK_SetLcdShowInfo(h, &info, 0, nullptr, 0, nullptr), 0);
    // The page is read afresh at each poll, because it may be written after the call has returned.
    // A file that does not exist yet reads as empty text and the wait goes on.
    ASSERT_TRUE(wait_until([&] {
        std::ifstream f(html);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str().find("&lt;b&gt;&amp;&quot;") != std::string::npos;
    }));
    ASSERT_TRUE(s->wait_for_output("screen:"));
}
#endif  // _WIN32

// Renders a Screen in memory without starting the simulator, so it stands outside the _WIN32
// condition. Each text field carries a character that HTML must have escaped, and the picture name
// does too.
TEST(ScreenHtml, EveryCameraTextIsEscaped) {
    camsim::Screen s;
    s.page.shown = true;
    s.page.has_plate = true;
    s.page.plate_text = "<b>&\"";
    // Two digits short on purpose: the page is expected to fill it up on the left to #00FF00.
    s.page.plate_color = "FF00";
    s.page.lines.push_back(camsim::ScreenLine{"<script>x</script>", "large", "\"red"});
    s.page.has_qr = true;
    s.page.qr_text = "https://a/?q=<1>";
    s.page.has_voice = true;
    s.page.voice_text = "it's";
    s.pictures["full"].push_back(camsim::AdvertPicture{"a\"b.jpg", 3, 1, 1, "abc"});
    std::string h = camsim::render_screen_html(s);
    EXPECT_NE(h.find("&lt;b&gt;&amp;&quot;"), std::string::npos);
    EXPECT_NE(h.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    // Finding the escaped form is not enough, as the raw tag could still stand elsewhere in the
    // page.
    EXPECT_EQ(h.find("<script>"), std::string::npos);
    EXPECT_NE(h.find("?q=&lt;1&gt;"), std::string::npos);
    EXPECT_NE(h.find("it&#39;s"), std::string::npos);
    EXPECT_NE(h.find("a&quot;b.jpg"), std::string::npos);
    EXPECT_NE(h.find("color:#00FF00"), std::string::npos);
    // YWJj is the Base64 of the picture's bytes "abc"; the picture is embedded in the page itself,
    // not linked.
    EXPECT_NE(h.find("data:image/jpeg;base64,YWJj"), std::string::npos);
    EXPECT_EQ(h.find("\"red"), std::string::npos) << "a bad colour is not inserted";
}

}  // namespace
