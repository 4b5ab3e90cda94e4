// Faults of lifetimes and connection states that a careless host, a hostile camera or the network
// make: a flood that stalls the acknowledgements, re-opened sockets, a connect that fails at once,
// disconnecting from callbacks and under waiting threads, a host that exits without Fini.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "platform/platform.h"
#include "sm/sm.h"
#include "common/camera_fixture.h"
#ifndef _WIN32
#include "common/private_net.h"
#endif
#include "common/testing.h"
#include "zev_camsdk.h"

namespace {

using camtest::CameraFixture;
using camtest::wait_until;

const char kGpioReport[] = "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}";

int status_of(void *handle) {
    int online = -1;
    return ZEV_CAMSDK_GetStatus(handle, &online) == 0 ? online : -1;
}

// The reconnect period shortened for the test, restored afterwards.
struct ShortTicks {
    explicit ShortTicks(int ms) { zev::sm_set_tick_ms(ms); }
    ~ShortTicks() { zev::sm_set_tick_ms(1000); }
};

class Soundness : public CameraFixture {};

// The camera stops reading and floods reports: the acknowledgements stall until the connection
// drops. Whatever the order in which the drop and the re-open reach the event thread, the handle
// ends online, logged in, and answering commands. On a loaded machine the library may read the
// flood slowly enough that its acknowledgements never fill the socket: it then has no reason to
// drop, must answer once the camera reads again, and the camera drops the connection itself with
// the flood still queued.
TEST_F(Soundness, AFloodThatStallsAcknowledgementsEndsOnlineAndLoggedIn) {
    ShortTicks ticks(50);
    cam.stop();
    cam.set_receive_buffer(4096);
    ASSERT_TRUE(cam.start());
    ASSERT_NE(connect(), nullptr);
    const std::string report = kGpioReport + std::string(200, ' ');
    for (int round = 0; round < 3; ++round) {
        int before = cam.connections();
        cam.set_reading(false);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; cam.connections() == before && std::chrono::steady_clock::now() < give_up; ++i) {
            if (!cam.push_report(50024, report)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (i % 1000 == 999 && cam.wait_connected(0, before + 1)) break;
        }
        const bool dropped = cam.wait_connected(0, before + 1);
        cam.set_reading(true);
        if (!dropped) {
            CamTime t;
            ASSERT_TRUE(wait_until([&] { return ZEV_CAMSDK_GetTime(handle, &t) == 0; }, 20000))
                << "round " << round << ": no drop, and the handle does not answer once the camera reads again";
            cam.drop_connection();
        }
        ASSERT_TRUE(cam.wait_connected(10000, before + 1)) << "round " << round << ": no re-opened connection";
        ASSERT_TRUE(wait_until([&] { return cam.logged_in() && status_of(handle) == 1; }, 10000)) << "round " << round;
        CamTime t;
        EXPECT_TRUE(wait_until([&] { return ZEV_CAMSDK_GetTime(handle, &t) == 0; }, 5000)) << "round " << round;
    }
    // Nothing stays wrong later: the heartbeat keeps going on the last socket.
    size_t beats = cam.count(50002);
    EXPECT_TRUE(cam.wait_for_count(50002, beats + 5, 5000));
    EXPECT_EQ(status_of(handle), 1);
}

// Over many re-opened sockets the login is the first thing on each, and after a logout nothing
// follows it on its socket.
TEST_F(Soundness, TheLoginIsFirstOnEveryReopenedSocket) {
    ShortTicks ticks(20);
    ASSERT_NE(connect(), nullptr);
    for (int i = 0; i < 25; ++i) {
        int before = cam.connections();
        ASSERT_TRUE(wait_until([&] { return cam.logged_in(); }, 5000));
        cam.drop_connection();
        ASSERT_TRUE(cam.wait_connected(5000, before + 1));
    }
    ASSERT_TRUE(wait_until([&] { return cam.logged_in(); }, 5000));
    ASSERT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
    handle = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<int, std::vector<uint32_t>> by_connection;
    for (const auto &m : cam.received()) by_connection[m.connection].push_back(m.cmd_id);
    ASSERT_GE(by_connection.size(), 20u);
    for (const auto &c : by_connection) {
        EXPECT_EQ(c.second.front(), camsim::kLoginId) << "connection " << c.first;
        bool out = false;
        for (uint32_t id : c.second) {
            EXPECT_FALSE(out) << "message " << id << " after the logout on connection " << c.first;
            if (id == camsim::kLogoutId) out = true;
        }
    }
}

// A host callback that blocks while the camera drops and comes back: the new socket gets nothing,
// no host command and no heartbeat, before its login; commands meanwhile get 8.
TEST_F(Soundness, ABusyEventThreadKeepsTheNewSocketQuietUntilItsLogin) {
    ShortTicks ticks(20);
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool blocked = false, open = false;
    } gate;
    ASSERT_NE(connect(), nullptr);
    auto cb = [](void *user, void *, int, int, int, int, int, int) ZEV_STDCALL {
        auto *g = static_cast<Gate *>(user);
        std::unique_lock<std::mutex> lk(g->mu);
        g->blocked = true;
        g->cv.notify_all();
        g->cv.wait(lk, [&] { return g->open; });
    };
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, cb, &gate), 0);
    ASSERT_TRUE(cam.push_report(50024, kGpioReport));
    {
        std::unique_lock<std::mutex> lk(gate.mu);
        ASSERT_TRUE(gate.cv.wait_for(lk, std::chrono::seconds(5), [&] { return gate.blocked; }));
    }
    cam.drop_connection();
    ASSERT_TRUE(cam.wait_connected(5000, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten ticks on the new socket
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 8);
    for (const auto &m : cam.received())
        EXPECT_NE(m.connection, 2) << "message " << m.cmd_id << " before the login on the new socket";
    {
        std::lock_guard<std::mutex> lk(gate.mu);
        gate.open = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return cam.logged_in() && status_of(handle) == 1; }, 5000));
    for (const auto &m : cam.received())
        if (m.connection == 2) {
            EXPECT_EQ(m.cmd_id, camsim::kLoginId);
            break;
        }
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 0);
}

// The reconnect back-off, counted in periods: the attempts after a drop come 1, 2, 4, 8, 16 and
// then every 32 periods, each failure saying so, and no attempt is taken for a success.
TEST_F(Soundness, TheBackOffDoublesToThirtyTwoPeriods) {
    ShortTicks ticks(20);
    ASSERT_NE(connect(), nullptr);
    camtest::LogCapture failures;
    std::vector<uint64_t> at;  // the period in which each failed attempt was logged
    cam.set_listening(false);
    cam.drop_connection();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (at.size() < 8 && std::chrono::steady_clock::now() < end) {
        int n = failures.count("重连失败");
        while (static_cast<int>(at.size()) < n) at.push_back(zev::sm_tick_count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(at.size(), 8u);
    // The line carries the interval that follows its attempt.
    std::vector<int> intervals;
    for (const auto &l : failures.lines()) {
        size_t pos = l.text.find("重连失败，");
        if (pos != std::string::npos) intervals.push_back(std::atoi(l.text.c_str() + pos + strlen("重连失败，")));
    }
    ASSERT_GE(intervals.size(), 8u);
    std::vector<int> expect = {2, 4, 8, 16, 32, 32, 32, 32};
    EXPECT_EQ(std::vector<int>(intervals.begin(), intervals.begin() + 8), expect);
    // The periods between attempts (seen by polling: one period either way on a busy machine).
    for (size_t i = 1; i < at.size(); ++i) {
        long gap = static_cast<long>(at[i] - at[i - 1]);
        EXPECT_NEAR(gap, expect[i - 1], 1) << "between attempts " << i << " and " << i + 1;
    }
    EXPECT_FALSE(failures.contains("重连成功"));
}

// A camera that answers every heartbeat stays online well past fifteen periods.
TEST_F(Soundness, AnsweredHeartbeatsKeepTheCameraOnline) {
    ShortTicks ticks(20);
    ASSERT_NE(connect(), nullptr);
    cam.clear_received();
    ASSERT_TRUE(cam.wait_for_count(camsim::kHeartbeatId, 45, 10000));
    EXPECT_EQ(cam.connections(), 1);
    EXPECT_EQ(status_of(handle), 1);
    EXPECT_FALSE(log.contains("心跳检测失败"));
}

// Calls waiting for replies in other threads while the handle is disconnected return at once with
// a failure, and the handle is freed only after they have left (the sanitizers check the reads).
TEST_F(Soundness, DisConnectUnderWaitingThreads) {
    ASSERT_NE(connect(), nullptr);
    cam.set_answer_commands(false);
    std::vector<std::thread> threads;
    std::atomic<int> waiting{0};
    // Six different commands: calls of one command take turns, so each of these is on the wire.
    const uint32_t ids[] = {50003, 50004, 50005, 50007, 50013, 50019};
    std::vector<int> results(6, -1);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            ++waiting;
            CamTime t = {2024, 1, 1, 0, 0, 0};
            CamNtp ntp;
            char zone[64];
            unsigned char data[64];
            int n = 0;
            switch (i) {
                case 0: results[size_t(i)] = ZEV_CAMSDK_GetTime(handle, &t); break;
                case 1: results[size_t(i)] = ZEV_CAMSDK_SetTime(handle, &t); break;
                case 2: results[size_t(i)] = ZEV_CAMSDK_GetTimeZone(handle, zone); break;
                case 3: results[size_t(i)] = ZEV_CAMSDK_GetNTP(handle, &ntp); break;
                case 4: results[size_t(i)] = ZEV_CAMSDK_GetGpioVal(handle, 1, &n); break;
                default: results[size_t(i)] = ZEV_CAMSDK_ReadUserData(handle, data, sizeof data, &n); break;
            }
        });
    ASSERT_TRUE(wait_until(
        [&] { return waiting == 6 && std::all_of(std::begin(ids), std::end(ids), [&](uint32_t id) { return cam.count(id) == 1; }); },
        5000));
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
    for (auto &t : threads) t.join();
    // A waiter that sat out its time-out gets 5 and says so in the log, however busy the machine.
    for (int r : results) EXPECT_EQ(r, 8) << "a waiter sat out its time-out";
    for (uint32_t id : ids)  // the logout, unanswered too, is the only one allowed to time out
        EXPECT_FALSE(log.contains("cmdid:" + std::to_string(id) + ",seq:1,超时未得到回复")) << id;
    // The handle is gone: every call with it gets 1, none reads the freed record.
    int online;
    EXPECT_EQ(ZEV_CAMSDK_GetStatus(handle, &online), 1);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 1);
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 1);
    handle = nullptr;
    int bogus = 0;
    EXPECT_EQ(ZEV_CAMSDK_GetStatus(&bogus, &online), 1);
}

struct SelfDisconnect {
    std::atomic<int> calls{0};
    std::atomic<int> result{-1};
    std::atomic<int> status_after{-1};
};

void ZEV_STDCALL disconnect_from_io(void *user, void *handle, int, int, int, int, int, int) {
    auto *s = static_cast<SelfDisconnect *>(user);
    if (s->calls++ != 0) return;
    s->result = ZEV_CAMSDK_DisConnect(handle);
    int online;
    s->status_after = ZEV_CAMSDK_GetStatus(handle, &online);
}

// A callback disconnects its own handle: the call returns 0, no later callback of the handle runs,
// and the library goes on (another handle, Fini) as usual.
TEST_F(Soundness, DisConnectFromItsOwnCallback) {
    ASSERT_NE(connect(), nullptr);
    SelfDisconnect s;
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, disconnect_from_io, &s), 0);
    // More reports behind the first: those pushed once its callback has disconnected find no
    // connection any more, which is fine.
    ASSERT_TRUE(cam.push_report(50024, kGpioReport));
    for (int i = 1; i < 5; ++i) cam.push_report(50024, kGpioReport);
    ASSERT_TRUE(wait_until([&] { return s.result != -1; }));
    EXPECT_EQ(s.result.load(), 0);
    EXPECT_EQ(s.status_after.load(), 1);
    handle = nullptr;
    ASSERT_TRUE(cam.wait_for_count(camsim::kLogoutId, 1, 20000));
    ASSERT_TRUE(cam.wait_disconnected(20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.calls.load(), 1);
    // The camera takes a new connection as usual.
    ASSERT_NE(connect(), nullptr);
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 0);
}

// Many threads starting and stopping the library at once: nothing aborts.
TEST(SoundnessLifecycle, InitAndFiniFromManyThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            for (int k = 0; k < 20; ++k) {
                if ((i + k) % 2 == 0)
                    ZEV_CAMSDK_Init();
                else
                    ZEV_CAMSDK_Fini();
            }
        });
    for (auto &t : threads) t.join();
    ZEV_CAMSDK_Init();
    ZEV_CAMSDK_Fini();
}

#ifndef _WIN32  // Windows: left out, the hosts are children made with fork, one in a network namespace of its own
// Forks a child that runs body and exits with its return through exit(), as returning from main
// does; the child's exit status (or 128 + signal).
int in_child(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) std::exit(body());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// In a child: an emulated camera of its own, still running when the child exits (as a host's own
// threads would be), the library started and connected to it. 0, or the step that failed.
// Reachable at the exit, so no leak is reported: volatile, or the compiler drops the store to a
// global nothing reads (and the leak check then finds the camera unreferenced).
camsim::Camera *volatile g_child_camera = nullptr;

int connect_in_child(const std::string &address, camsim::Camera **cam, void **handle) {
    g_child_camera = *cam = new camsim::Camera(camsim::Config{address, 9117, "admin", "pw"});
    if (!(*cam)->start()) return 9;
    ZEV_CAMSDK_Init();
    int ret = 0;
    *handle = ZEV_CAMSDK_Connect(address.c_str(), "admin", "pw", 1, 1, 0, &ret);
    return *handle != nullptr ? 0 : 10 + ret;
}

// A child forked while the library's threads run has none of them, so the leak check at its exit
// (sanitizer builds) would take the blocks that only their stacks point to for leaks: such
// children skip it.
bool g_forked_from_running_library = false;
extern "C" int __lsan_is_turned_off() { return g_forked_from_running_library ? 1 : 0; }

// A host with the library running and a camera connected forks a child (to run a helper, say)
// that exits normally, or calls Fini first: the child must not touch the parent's threads, and the
// parent's camera stays online. (The child's exit used to join the parent's poll thread: SIGSEGV.)
TEST(SoundnessExit, AForkedChildExitsNormally) {
    std::string a = camtest::unique_address();
    camsim::Camera cam(camsim::Config{a, 9117, "admin", "pw"});
    ASSERT_TRUE(cam.start());
    ZEV_CAMSDK_Init();
    int ret = 0;
    void *h = ZEV_CAMSDK_Connect(a.c_str(), "admin", "pw", 1, 1, 0, &ret);
    ASSERT_NE(h, nullptr) << ret;
    EXPECT_EQ(in_child([] {
                  g_forked_from_running_library = true;
                  return 0;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  g_forked_from_running_library = true;
                  ZEV_CAMSDK_Fini();
                  return 0;
              }),
              0);
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(h, &t), 0);
    EXPECT_EQ(cam.connections(), 1);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(h), 0);
    ZEV_CAMSDK_Fini();
}

// A host that returns from main after Init, with and without a connected camera, exits normally.
// (Plain tests: the parent process starts no thread, so the child starts from nothing.)
TEST(SoundnessExit, ExitWithoutFini) {
    EXPECT_EQ(in_child([] {
                  ZEV_CAMSDK_Init();
                  return 0;
              }),
              0);
    std::string a = camtest::unique_address();
    EXPECT_EQ(in_child([a] {
                  camsim::Camera *cam = nullptr;
                  void *h = nullptr;
                  if (int failed = connect_in_child(a, &cam, &h)) return failed;
                  if (!cam->wait_for_count(camsim::kHeartbeatId, 1, 10000)) return 30;
                  return 0;
              }),
              0);
    // The same with the library's log writer thread running and lines queued at the exit: they are
    // written first.
    std::string dir = camtest::temp_dir() + "/exit";
    EXPECT_EQ(in_child([a, dir] {
                  if (system(("mkdir -p '" + dir + "'").c_str()) != 0 || chdir(dir.c_str()) != 0) return 40;
                  FILE *p = fopen("log4cxx.properties", "w");
                  if (p == nullptr) return 41;
                  fprintf(
                      p,
                      "log4j.rootLogger=INFO, file\nlog4j.appender.file=org.apache.log4j.FileAppender\n"
                      "log4j.appender.file.File=zev.log\nlog4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                      "log4j.appender.file.layout.ConversionPattern=%%m%%n\nzev_camsdk.async=true\n");
                  fclose(p);
                  camsim::Camera *cam = nullptr;
                  void *h = nullptr;
                  if (int failed = connect_in_child(a, &cam, &h)) return failed;
                  CamTime t;
                  for (int i = 0; i < 20; ++i) ZEV_CAMSDK_GetTime(h, &t);
                  return 0;
              }),
              0);
    std::ifstream log(dir + "/zev.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_GE(std::count(all.begin(), all.end(), '\n'), 20) << "the queued lines were not written at the exit";
}

using camtest::only_loopback;
using camtest::set_loopback;

// A connect that fails at once (no route: the loopback of a private network namespace is down)
// is a failure everywhere: the platform's connect, an auxiliary call, and the reconnect, which
// backs off and never reports success.
TEST(SoundnessNetwork, AConnectThatFailsAtOnceIsAFailure) {
    int r = in_child([] {
        if (unshare(CLONE_NEWNET) != 0) return 77;
        if (!only_loopback()) return 78;
        uint32_t a = plat::inet_addr("127.0.0.1");
        plat::socket_t s = plat::tcp_connect(a, 9117, 40);
        if (s != plat::kInvalidSocket) return 20;
        ZEV_CAMSDK_Init();
        char a1[16], a2[16], a3[16], id[64];
        if (ZEV_CAMSDK_GetNetCfg("127.0.0.1", a1, a2, a3, id) != 8) return 21;
        // A camera reached while the link is up, then the link goes.
        if (!set_loopback(true)) return 22;
        camsim::Camera cam{camsim::Config{"127.0.0.1", 9117, "admin", "pw"}};
        if (!cam.start()) return 23;
        zev::sm_set_tick_ms(10);
        int ret = 0;
        void *h = ZEV_CAMSDK_Connect("127.0.0.1", "admin", "pw", 1, 1, 0, &ret);
        if (h == nullptr) return 24;
        camtest::LogCapture log;
        if (!set_loopback(false)) return 25;
        if (!wait_until([&] { return log.count("重连失败") >= 5; }, 20000)) return 26;
        if (log.contains("重连成功")) return 27;
        int online = -1;
        ZEV_CAMSDK_GetStatus(h, &online);
        if (online != 0) return 28;
        ZEV_CAMSDK_DisConnect(h);
        cam.stop();
        ZEV_CAMSDK_Fini();
        return 0;
    });
    if (r == 77) GTEST_SKIP() << "cannot make a network namespace here (needs root)";
    EXPECT_EQ(r, 0) << "child step " << r << " failed";
}
#endif  // _WIN32

// The statistics follow what happened: commands sent and timed out, reports delivered and dropped
// behind a blocked callback, reconnects, bytes received.
TEST_F(Soundness, StatisticsCountWhatHappened) {
    ASSERT_NE(connect(), nullptr);
    ZevCamStats st;
    EXPECT_EQ(ZEV_CAMSDK_GetStats(handle, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_GetStats(nullptr, &st), 1);
    ASSERT_EQ(ZEV_CAMSDK_GetStats(handle, &st), 0);
    const unsigned long long sent0 = st.commandsSent;
    struct Hold {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        int calls = 0;
    } hold;
    auto cb = [](void *user, void *, int, int, int, int, int, int) ZEV_STDCALL {
        auto *h = static_cast<Hold *>(user);
        std::unique_lock<std::mutex> lk(h->mu);
        ++h->calls;
        // Bounded: a test that fails before it opens the hold must not hang.
        h->cv.wait_for(lk, std::chrono::seconds(60), [&] { return h->open; });
    };
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, cb, &hold), 0);
    // However the test ends, the callback is let go and the handle closed while hold still exists.
    camtest::OnExit let_go([&] {
        {
            std::lock_guard<std::mutex> lk(hold.mu);
            hold.open = true;
        }
        hold.cv.notify_all();
        ZEV_CAMSDK_DisConnect(handle);
        handle = nullptr;
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(cam.push_report(50024, kGpioReport));
    ASSERT_TRUE(wait_until([&] {
        ZEV_CAMSDK_GetStats(handle, &st);
        return st.ioDelivered + st.ioDropped + 21 >= 40 && st.ioDropped > 0;
    }));
    {
        std::lock_guard<std::mutex> lk(hold.mu);
        hold.open = true;
    }
    hold.cv.notify_all();
    ASSERT_TRUE(wait_until([&] {
        ZEV_CAMSDK_GetStats(handle, &st);
        return st.ioDelivered + st.ioDropped == 40;
    }));
    {
        std::lock_guard<std::mutex> lk(hold.mu);
        EXPECT_EQ(static_cast<unsigned long long>(hold.calls), st.ioDelivered);
    }
    // At most the one being handled and the 21 waiting.
    EXPECT_GE(st.ioDelivered, 21u);
    EXPECT_LE(st.ioDelivered, 22u);
    EXPECT_EQ(st.lprDelivered + st.serialDelivered, 0u);
    cam.set_answer_commands(false);
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 5);
    ZEV_CAMSDK_GetStats(handle, &st);
    EXPECT_EQ(st.commandsSent, sent0 + 2);  // the subscription and the clock
    EXPECT_EQ(st.commandsTimedOut, 1u);
    EXPECT_GT(st.bytesReceived, 40u * sizeof kGpioReport);
    cam.set_answer_commands(true);
    cam.drop_connection();
    ASSERT_TRUE(wait_until(
        [&] {
            ZEV_CAMSDK_GetStats(handle, &st);
            // Online is counted once the re-login is answered; GetStatus says 1 from the re-open on.
            return st.reconnects == 1 && st.statusChanges >= 2 && status_of(handle) == 1;
        },
        5000));
    EXPECT_EQ(st.loginFailures, 0u);
    EXPECT_GE(st.statusChanges, 2u);
}

}  // namespace
