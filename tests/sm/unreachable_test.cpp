// Cameras that cannot be reached, that are far away or that read slowly: none of them holds up
// another camera, a slow handshake still connects and reconnects, an upload over a slow link goes
// through, and the reconnect back-off starts over after every new drop.
//
// The unreachable and far cameras live in a private network namespace of a child process (its own
// loopback, nothing else), where nftables drops their handshakes: a blackhole for some, the first
// handshake packet of every connection for the far one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "common/camera_fixture.h"
#ifndef _WIN32
#include "common/private_net.h"
#endif
#include "common/testing.h"
#include "platform/platform.h"
#include "sm/sm.h"
#include "zev_camsdk.h"

namespace {

using camtest::wait_until;

int status_of(void *handle) {
    int online = -1;
    return ZEV_CAMSDK_GetStatus(handle, &online) == 0 ? online : -1;
}

#ifndef _WIN32  // Windows: left out, the cameras live in a network namespace of a forked child, behind nftables
using camtest::only_loopback;
using camtest::padded_jpeg;

bool nft(const std::string &rules) {
    FILE *p = popen("nft -f - 2>&1", "w");
    if (p == nullptr) return false;
    fputs(rules.c_str(), p);
    return pclose(p) == 0;
}

// Runs body in a forked child inside a private network namespace with nothing but its loopback
// (up): every address of 127.0.0.0/8 there is the child's alone. The child's exit status: body's,
// 77 when this machine cannot make the namespace or has no nftables.
constexpr int kCannot = 77;
int in_private_net(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) std::_Exit(kCannot);
        if (!only_loopback()) std::_Exit(78);
        if (!camtest::set_loopback(true)) std::_Exit(79);
        if (system("nft list ruleset >/dev/null 2>&1") != 0) std::_Exit(kCannot);
        std::exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void *connect_to(const std::string &address, int *ret) {
    return ZEV_CAMSDK_Connect(address.c_str(), "admin", "pw", 1, 1, 0, ret);
}

// 150 connected cameras become unreachable at once (their handshakes vanish, as behind a failed
// switch) and stay so while each is attempted twice. Their first attempts are under way (a
// handshake is given 3 s) before any of them can fail: in that time the healthy camera keeps its
// heartbeat and another camera connects, and every command answers. A walk that waited for the
// unreachable handshakes held all of that up until their failures were in.
TEST(Unreachable, UnreachableCamerasHoldUpNoHealthyCamera) {
    int r = in_private_net([] {
        constexpr int kUnreachable = 150;
        ZEV_CAMSDK_Init();
        zev::sm_set_tick_ms(100);
        // Before the cameras: the healthy one's observer uses them until it stops.
        camtest::LogCapture log;
        std::atomic<bool> cut{false};
        std::atomic<int> beats_before_failures{0};  // heartbeats after the cut, before any attempt failed
        camsim::Camera healthy(camsim::Config{"127.0.1.1", 9117, "admin", "pw"});
        camsim::Camera late(camsim::Config{"127.0.1.2", 9117, "admin", "pw"});
        if (!healthy.start() || !late.start()) return 2;
        std::vector<std::unique_ptr<camsim::Camera>> cams;
        std::vector<void *> handles;
        for (int i = 0; i < kUnreachable; ++i) {
            cams.emplace_back(new camsim::Camera(
                camsim::Config{"127.0.2." + std::to_string(1 + i), 9117, "admin", "pw"}));
            if (!cams.back()->start()) return 3;
        }
        int ret = 0;
        void *h = connect_to("127.0.1.1", &ret);
        if (h == nullptr) return 4;
        for (int i = 0; i < kUnreachable; ++i) {
            handles.push_back(connect_to("127.0.2." + std::to_string(1 + i), &ret));
            if (handles.back() == nullptr) return 5;
        }
        if (!nft("table ip blackhole {\n chain out {\n  type filter hook output priority 0;\n"
                 "  ip daddr 127.0.2.0/24 tcp flags & (syn|ack) == syn drop\n }\n}\n"))
            return 6;
        healthy.set_observer([&](const camsim::Message &m) {
            if (m.cmd_id != camsim::kHeartbeatId || !cut) return;
            if (log.count("重连失败") == 0) ++beats_before_failures;
        });
        for (auto &c : cams) c->stop();  // the connections close; every reconnect finds the blackhole
        cut = true;
        // Connects and commands while the attempts are under way.
        bool first_connect_before_failures = false;
        int commands = 0, failed_commands = 0;
        bool failed_twice = false;
        int64_t t0 = plat::now_ms();
        while (!failed_twice && plat::now_ms() - t0 < 60000) {
            bool none_failed = log.count("重连失败") == 0;
            void *l = connect_to("127.0.1.2", &ret);
            if (l == nullptr) return 7;
            if (commands == 0) first_connect_before_failures = none_failed && log.count("重连失败") == 0;
            ZEV_CAMSDK_DisConnect(l);
            CamTime t;
            ++commands;
            if (ZEV_CAMSDK_GetTime(h, &t) != 0) ++failed_commands;
            failed_twice = log.count("重连失败") >= 2 * kUnreachable;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!failed_twice) return 8;
        fprintf(stderr, "%d unreachable: %d heartbeats of the healthy camera before the first failed attempt, "
                "%d/%d commands failed\n", kUnreachable, beats_before_failures.load(), failed_commands, commands);
        if (!first_connect_before_failures) return 10;
        // One tick is 100 ms and a handshake may take 3 s: a walk that waits sees one beat at most.
        if (beats_before_failures < 3) return 11;
        if (failed_commands != 0) return 12;
        if (status_of(h) != 1) return 13;
        if (log.contains("重连成功")) return 14;
        for (void *u : handles)
            if (status_of(u) != 0) return 15;
        for (void *u : handles) ZEV_CAMSDK_DisConnect(u);
        ZEV_CAMSDK_DisConnect(h);
        ZEV_CAMSDK_Fini();
        return 0;
    });
    if (r == kCannot) GTEST_SKIP() << "cannot make a network namespace with nftables here (needs root)";
    EXPECT_EQ(r, 0) << "child step " << r << " failed";
}

// A camera whose every first handshake packet is lost answers the handshake only after about 1 s
// (the retransmission), as a camera far away or behind a slow radio link does: Connect succeeds,
// and so does the reconnect after a drop. A camera that refuses still fails at once.
TEST(Unreachable, AFarCameraConnectsAndReconnects) {
    int r = in_private_net([] {
        ZEV_CAMSDK_Init();
        zev::sm_set_tick_ms(100);
        camsim::Camera cam(camsim::Config{"127.0.3.1", 9117, "admin", "pw"});
        if (!cam.start()) return 2;
        if (!nft("table ip far {\n"
                 " set seen { type ipv4_addr . inet_service; flags dynamic, timeout; timeout 1m; }\n"
                 " chain out {\n  type filter hook output priority 0;\n"
                 "  ip daddr 127.0.3.1 tcp dport 9117 tcp flags & (syn|ack) == syn ip saddr . tcp sport @seen accept\n"
                 "  ip daddr 127.0.3.1 tcp dport 9117 tcp flags & (syn|ack) == syn add @seen { ip saddr . tcp sport } "
                 "drop\n }\n}\n"))
            return 3;
        int ret = -1;
        void *h = connect_to("127.0.3.1", &ret);
        if (h == nullptr) {
            fprintf(stderr, "Connect gave %d\n", ret);
            return 4;
        }
        cam.drop_connection();
        if (!cam.wait_connected(20000, 2)) return 5;
        if (!wait_until([&] { return cam.logged_in() && status_of(h) == 1; }, 20000)) return 6;
        CamTime t;
        if (ZEV_CAMSDK_GetTime(h, &t) != 0) return 7;
        ZEV_CAMSDK_DisConnect(h);
        // Nobody listens here: refused on the spot.
        ret = -1;
        if (connect_to("127.0.3.2", &ret) != nullptr || ret != 8) return 8;
        ZEV_CAMSDK_Fini();
        return 0;
    });
    if (r == kCannot) GTEST_SKIP() << "cannot make a network namespace with nftables here (needs root)";
    EXPECT_EQ(r, 0) << "child step " << r << " failed";
}
#endif  // _WIN32

struct ShortTicks {
    explicit ShortTicks(int ms) { zev::sm_set_tick_ms(ms); }
    ~ShortTicks() { zev::sm_set_tick_ms(1000); }
};

class Reconnects : public camtest::CameraFixture {};

// The intervals that the failure lines announce, in order.
std::vector<int> announced(const camtest::LogCapture &log) {
    std::vector<int> out;
    for (const auto &l : log.lines()) {
        size_t pos = l.text.find("重连失败，");
        if (pos != std::string::npos) out.push_back(std::atoi(l.text.c_str() + pos + strlen("重连失败，")));
    }
    return out;
}

// A handle that backed off, reconnected and drops again starts over: its first attempts after the
// new drop come after 1 and 2 periods, not at the long interval reached before.
TEST_F(Reconnects, TheBackOffStartsOverAfterEveryNewDrop) {
    ShortTicks ticks(20);
    ASSERT_NE(connect(), nullptr);
    for (int round = 0; round < 2; ++round) {
        camtest::LogCapture failures;
        cam.set_listening(false);
        cam.drop_connection();
        ASSERT_TRUE(wait_until([&] { return failures.count("重连失败") >= 4; }, 20000)) << "round " << round;
        std::vector<int> seen = announced(failures);
        seen.resize(4);
        EXPECT_EQ(seen, (std::vector<int>{2, 4, 8, 16})) << "round " << round;
        int before = cam.connections();
        cam.set_listening(true);
        ASSERT_TRUE(cam.wait_connected(20000, before + 1)) << "round " << round;
        ASSERT_TRUE(wait_until([&] { return cam.logged_in() && status_of(handle) == 1; }, 10000)) << "round " << round;
    }
}

#ifndef _WIN32  // Windows: left out, the cameras live in a network namespace of a forked child, behind nftables
bool write_file(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (f == nullptr) return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

// The camera stops reading for 2 s in the middle of a 1 MiB upload (a slow link whose buffers are
// full: the namespace's send buffers are held to 64 KiB), then reads on: the upload is one frame
// with time for its size, so it goes through, and the connection stays up. Waiting at most 1 s for
// each write, it failed and cost the connection.
TEST(SlowLink, AnUploadThatStallsForSecondsGoesThrough) {
    std::string path = camtest::write_temp_file("stall.jpg", padded_jpeg(1 << 20));
    int r = in_private_net([path] {
        if (!write_file("/proc/sys/net/ipv4/tcp_wmem", "4096 16384 65536")) return 2;
        ZEV_CAMSDK_Init();
        camsim::Camera cam(camsim::Config{"127.0.4.1", 9117, "admin", "pw"});
        cam.set_receive_buffer(4096);
        if (!cam.start()) return 3;
        int ret = 0;
        void *h = connect_to("127.0.4.1", &ret);
        if (h == nullptr) return 4;
        cam.set_reading(false);
        int result = -1;
        std::thread upload([&] { result = ZEV_CAMSDK_UploadAdvertPic(h, 1, path.c_str()); });
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the stall: the fault, not a wait for a result
        cam.set_reading(true);
        upload.join();
        if (result != 0) {
            fprintf(stderr, "the upload gave %d\n", result);
            return 5;
        }
        auto got = cam.received(50059);
        if (got.size() != 1 || got[0].body.size() < (1u << 20)) return 6;
        if (cam.connections() != 1 || status_of(h) != 1) return 7;
        ZEV_CAMSDK_DisConnect(h);
        ZEV_CAMSDK_Fini();
        return 0;
    });
    if (r == kCannot) GTEST_SKIP() << "cannot make a network namespace with nftables here (needs root)";
    EXPECT_EQ(r, 0) << "child step " << r << " failed";
}

// While a 1 MiB upload to a camera that has stopped reading waits for room (it cannot end before
// the camera reads again), every other camera goes on: a Connect, the reconnect of a camera that
// drops meanwhile, and a healthy camera's heartbeat. Written under a lock that the reconnect walk
// also takes, the upload held them all up for as long as it waited.
TEST(SlowLink, AnUploadInFlightHoldsUpNoOtherCamera) {
    std::string path = camtest::write_temp_file("inflight.jpg", padded_jpeg(1 << 20));
    int r = in_private_net([path] {
        if (!write_file("/proc/sys/net/ipv4/tcp_wmem", "4096 16384 65536")) return 2;
        ZEV_CAMSDK_Init();
        zev::sm_set_tick_ms(100);
        std::atomic<int> beats{0};  // before the cameras: the healthy one's observer counts here
        camsim::Camera slow(camsim::Config{"127.0.5.1", 9117, "admin", "pw"});
        camsim::Camera healthy(camsim::Config{"127.0.5.2", 9117, "admin", "pw"});
        camsim::Camera later(camsim::Config{"127.0.5.3", 9117, "admin", "pw"});
        camsim::Camera dropping(camsim::Config{"127.0.5.4", 9117, "admin", "pw"});
        slow.set_receive_buffer(4096);
        if (!slow.start() || !healthy.start() || !later.start() || !dropping.start()) return 3;
        int ret = 0;
        void *hs = connect_to("127.0.5.1", &ret);
        void *hh = connect_to("127.0.5.2", &ret);
        void *hd = connect_to("127.0.5.4", &ret);
        if (hs == nullptr || hh == nullptr || hd == nullptr) return 4;
        healthy.set_observer([&](const camsim::Message &m) {
            if (m.cmd_id == camsim::kHeartbeatId) ++beats;
        });
        slow.set_reading(false);
        std::atomic<int> result{-1};
        std::atomic<bool> upload_done{false};
        std::thread upload([&] {
            result = ZEV_CAMSDK_UploadAdvertPic(hs, 1, path.c_str());
            upload_done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the buffers fill: the fault, not a wait
        // Each of these must happen while the upload is still waiting for the camera to read.
        std::atomic<void *> hl{nullptr};
        std::thread later_connect([&] {
            int later_ret = 0;
            hl = connect_to("127.0.5.3", &later_ret);
        });
        bool connected = wait_until([&] { return hl.load() != nullptr; }, 20000);
        bool connected_during = connected && !upload_done;
        dropping.drop_connection();
        bool back = wait_until([&] { return dropping.connections() >= 2 && dropping.logged_in() && status_of(hd) == 1; },
                               20000);
        bool back_during = back && !upload_done;
        int beats0 = beats;
        bool beating = wait_until([&] { return beats >= beats0 + 3; }, 20000);
        bool beating_during = beating && !upload_done;
        slow.set_reading(true);
        upload.join();
        later_connect.join();
        fprintf(stderr, "upload %d; while it waited: connect %d, reconnect %d, 3 heartbeats %d\n", result.load(),
                connected_during, back_during, beating_during);
        if (result != 0) return 6;
        if (!back) return 7;
        if (!connected_during) return 8;
        if (!back_during) return 9;
        if (!beating_during) return 10;
        if (hl.load() == nullptr) return 11;
        ZEV_CAMSDK_DisConnect(hl.load());
        ZEV_CAMSDK_DisConnect(hd);
        ZEV_CAMSDK_DisConnect(hh);
        ZEV_CAMSDK_DisConnect(hs);
        ZEV_CAMSDK_Fini();
        return 0;
    });
    if (r == kCannot) GTEST_SKIP() << "cannot make a network namespace with nftables here (needs root)";
    EXPECT_EQ(r, 0) << "child step " << r << " failed";
}
#endif  // _WIN32

// A frame is given 3 s and 1 s for every 16 KiB of it, as a whole: what an upload of that size
// may take over a slow but moving link before it counts as failed.
TEST(SendAllowance, ThreeSecondsAndOneSecondPerSixteenKibibytes) {
    struct Case {
        int64_t bytes, ms;
    } cases[] = {
        {0, 3000}, {32 + 40, 3004}, {16384, 4000}, {65536, 7000}, {2097152, 131000},
    };
    for (const Case &c : cases) EXPECT_EQ(zev::sm_send_allowance_ms(c.bytes), c.ms) << c.bytes << " bytes";
}

}  // namespace
