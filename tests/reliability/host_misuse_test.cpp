// What a careless host does: calls the library from inside every kind of callback, stops the
// library under connected handles or from a callback, races DisConnect against itself and against
// commands, replaces callbacks under a flood, passes NULL and absurd lengths, and blocks in a
// callback while the camera floods and another thread sends commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "common/camera_fixture.h"
#include "common/testing.h"
#include "sm/sm.h"
#include "zev_camsdk.h"

namespace {

using camtest::CameraFixture;
using camtest::wait_until;

const char kGpioReport[] = "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}";
const char kSerialReport[] = "{\"channel\":\"RS485-1\",\"dataLen\":4,\"dataType\":\"hex2string\",\"data\":\"0102\"}";
const char kPlateReport[] = "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\"}}";

int status_of(void *handle) {
    int online = -1;
    return ZEV_CAMSDK_GetStatus(handle, &online) == 0 ? online : -1;
}

// A second emulated camera on an address of its own.
struct SecondCamera {
    std::string addr =
        camtest::address_for(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".second");
    camsim::Camera cam{camsim::Config{addr, 9117, "admin", "pw"}};
    bool start() { return cam.start(); }
    void *connect() {
        int ret = -1;
        return ZEV_CAMSDK_Connect(addr.c_str(), "admin", "pw", 1, 1, 0, &ret);
    }
};

// What the probe did inside a callback, and on which kind of callback.
struct Probe {
    std::function<void(void *handle)> body;
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
    void run(void *handle) {
        if (runs++ != 0) return;
        body(handle);
        done = true;
    }
    static void ZEV_STDCALL io(void *u, void *h, int, int, int, int, int, int) { static_cast<Probe *>(u)->run(h); }
    static void ZEV_STDCALL serial(void *u, void *h, int, unsigned char *, int) { static_cast<Probe *>(u)->run(h); }
    static void ZEV_STDCALL lpr(void *u, void *h, LprResult *, unsigned char *, int, unsigned char *, int) {
        static_cast<Probe *>(u)->run(h);
    }
    static void ZEV_STDCALL status(void *u, void *h, int st, int, int) {
        if (st == ZEV_STATUS_ONLINE) static_cast<Probe *>(u)->run(h);
    }
};

class HostMisuse : public CameraFixture {
  protected:
    // Installs the probe as the callback of one kind and makes the camera call it.
    void provoke(const std::string &kind, Probe *p) {
        if (kind == "io") {
            ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, Probe::io, p), 0);
            ASSERT_TRUE(cam.push_report(50024, kGpioReport));
        } else if (kind == "serial") {
            ASSERT_EQ(ZEV_CAMSDK_SetSerialPortEventCallback(handle, Probe::serial, p), 0);
            ASSERT_TRUE(cam.push_report(50021, kSerialReport));
        } else if (kind == "lpr") {
            ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, Probe::lpr, p), 0);
            ASSERT_TRUE(cam.push_report(50030, kPlateReport));
        } else {
            ASSERT_EQ(ZEV_CAMSDK_SetCamStatusCallback(handle, Probe::status, p), 0);
            cam.drop_connection();
        }
    }
};

const char *const kKinds[] = {"io", "serial", "lpr", "status"};

// A handle kept past its DisConnect stays dead, also once later Connects have taken the memory its
// record had: before, the allocator handed that memory to the next handle, and the old handle
// reached the other camera (a gate opened on the wrong lane).
TEST_F(HostMisuse, AHandleKeptPastItsDisConnectReachesNoLaterCamera) {
    SecondCamera second;
    ASSERT_TRUE(second.start());
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        void *old = connect();
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(ZEV_CAMSDK_DisConnect(old), 0);
        handle = nullptr;
        void *other = second.connect();
        ASSERT_NE(other, nullptr);
        ASSERT_NE(other, old);
        second.cam.clear_received();
        EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(old, 1, 1), 1);
        EXPECT_EQ(ZEV_CAMSDK_DisConnect(old), 1);
        int status = -1;
        EXPECT_EQ(ZEV_CAMSDK_GetStatus(old, &status), 1);
        EXPECT_EQ(second.cam.received().size(), 0u);
        EXPECT_EQ(ZEV_CAMSDK_GetStatus(other, &status), 0);
        EXPECT_EQ(status, 1);
        CamTime t;
        EXPECT_EQ(ZEV_CAMSDK_GetTime(other, &t), 0);
        ASSERT_EQ(ZEV_CAMSDK_DisConnect(other), 0);
    }
}

// Every kind of callback may use its own handle, connect and disconnect another camera, and set or
// clear callbacks, its own and others'.
TEST_F(HostMisuse, EveryCallbackMayCallTheLibrary) {
    SecondCamera second;
    ASSERT_TRUE(second.start());
    for (const char *kind : kKinds) {
        SCOPED_TRACE(kind);
        ASSERT_NE(connect(), nullptr);
        struct Seen {
            int get_time = -1, set_time = -1, status = -1, stats = -1, set_cb = -1, clear_cb = -1, other = -1,
                other_disc = -1;
        } seen;
        Probe p;
        p.body = [&](void *h) {
            CamTime t;
            seen.get_time = ZEV_CAMSDK_GetTime(h, &t);
            CamTime now = {2026, 12, 24, 8, 30, 0};
            seen.set_time = ZEV_CAMSDK_SetTime(h, &now);
            seen.status = status_of(h);
            ZevCamStats st;
            seen.stats = ZEV_CAMSDK_GetStats(h, &st);
            seen.set_cb = ZEV_CAMSDK_SetLprInfoEventCallback(h, nullptr, nullptr);
            void *other = second.connect();
            if (other != nullptr) {
                seen.other = ZEV_CAMSDK_GetTime(other, &t);
                ZEV_CAMSDK_SetCamStatusCallback(other, Probe::status, nullptr);
                seen.other_disc = ZEV_CAMSDK_DisConnect(other);
            }
            seen.clear_cb = ZEV_CAMSDK_SetCamStatusCallback(h, nullptr, nullptr);
        };
        provoke(kind, &p);
        ASSERT_TRUE(wait_until([&] { return p.done.load(); }, 10000));
        EXPECT_EQ(seen.get_time, 0);
        EXPECT_EQ(seen.set_time, 0);
        EXPECT_EQ(seen.status, 1);
        EXPECT_EQ(seen.stats, 0);
        EXPECT_EQ(seen.set_cb, 0);
        EXPECT_EQ(seen.clear_cb, 0);
        EXPECT_EQ(seen.other, 0);
        EXPECT_EQ(seen.other_disc, 0);
        EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
        handle = nullptr;
        ASSERT_TRUE(cam.wait_disconnected(5000));
    }
}

// A callback disconnects ANOTHER handle whose own callback is running at the same time and
// disconnects the first: neither waits for the other for ever.
TEST_F(HostMisuse, TwoCallbacksDisconnectEachOther) {
    SecondCamera second;
    ASSERT_TRUE(second.start());
    ASSERT_NE(connect(), nullptr);
    void *b = second.connect();
    ASSERT_NE(b, nullptr);
    struct Cross {
        void *peer = nullptr;
        std::atomic<int> *arrived;
        std::atomic<int> result{-1};
        std::atomic<int> runs{0};
    };
    std::atomic<int> arrived{0};
    Cross ca, cb;
    ca.peer = b;
    cb.peer = handle;
    ca.arrived = cb.arrived = &arrived;
    auto fn = [](void *u, void *, int, int, int, int, int, int) ZEV_STDCALL {
        auto *c = static_cast<Cross *>(u);
        if (c->runs++ != 0) return;
        ++*c->arrived;
        // Both callbacks are running before either disconnects the other.
        for (int i = 0; i < 2000 && c->arrived->load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c->result = ZEV_CAMSDK_DisConnect(c->peer);
    };
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, fn, &ca), 0);
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(b, fn, &cb), 0);
    ASSERT_TRUE(cam.push_report(50024, kGpioReport));
    ASSERT_TRUE(second.cam.push_report(50024, kGpioReport));
    ASSERT_TRUE(wait_until([&] { return ca.result != -1 && cb.result != -1; }, 10000))
        << "the two callbacks deadlocked";
    EXPECT_EQ(ca.result.load(), 0);
    EXPECT_EQ(cb.result.load(), 0);
    handle = nullptr;
    // Both channels end: each camera sees its logout and the connection close.
    EXPECT_TRUE(cam.wait_for_count(camsim::kLogoutId, 1, 5000));
    EXPECT_TRUE(second.cam.wait_for_count(camsim::kLogoutId, 1, 5000));
    EXPECT_TRUE(cam.wait_disconnected(5000));
    EXPECT_TRUE(second.cam.wait_disconnected(5000));
}

// Fini from inside a callback, alone and after the callback disconnected its own handle.
TEST_F(HostMisuse, FiniFromACallback) {
    for (bool disconnect_first : {false, true}) {
        SCOPED_TRACE(disconnect_first ? "after DisConnect" : "alone");
        ASSERT_NE(connect(), nullptr);
        Probe p;
        p.body = [&](void *h) {
            if (disconnect_first) ZEV_CAMSDK_DisConnect(h);
            ZEV_CAMSDK_Fini();
        };
        provoke("io", &p);
        ASSERT_TRUE(wait_until([&] { return p.done.load(); }, 5000)) << "Fini never returned";
        if (disconnect_first) {
            handle = nullptr;
        } else {
            EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
            handle = nullptr;
        }
        ZEV_CAMSDK_Init();
        log.attach();
    }
    ASSERT_NE(connect(), nullptr);
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 0);
}

// Fini with handles still connected: commands on them fail instead of hanging, DisConnect frees
// them, and after Init again a handle that survived the gap works again, as does a new one.
TEST_F(HostMisuse, FiniUnderConnectedHandles) {
    ASSERT_NE(connect(), nullptr);
    void *kept = handle;
    SecondCamera second;
    ASSERT_TRUE(second.start());
    void *b = second.connect();
    ASSERT_NE(b, nullptr);
    ZEV_CAMSDK_Fini();
    ZEV_CAMSDK_Fini();  // twice
    CamTime t;
    EXPECT_NE(ZEV_CAMSDK_GetTime(b, &t), 0);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(b), 0);
    ZEV_CAMSDK_Init();
    log.attach();
    EXPECT_TRUE(wait_until([&] { return ZEV_CAMSDK_GetTime(kept, &t) == 0; }, 10000))
        << "a handle kept over Fini and Init never answered again";
    b = second.connect();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ZEV_CAMSDK_GetTime(b, &t), 0);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(b), 0);
}

// Before any Init: Connect fails with 8, handle calls get 1, Fini does nothing.
TEST(HostMisuseNoInit, CallsBeforeInit) {
    ZEV_CAMSDK_Fini();
    std::string a = camtest::unique_address();
    camsim::Camera cam{camsim::Config{a, 9117, "admin", "pw"}};
    ASSERT_TRUE(cam.start());
    int ret = -1;
    void *h = ZEV_CAMSDK_Connect(a.c_str(), "admin", "pw", 1, 1, 0, &ret);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ret, 8);
    if (h != nullptr) ZEV_CAMSDK_DisConnect(h);
    int bogus = 0;
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(&bogus, &t), 1);
    ZEV_CAMSDK_Fini();
    ZEV_CAMSDK_Fini();
    ZEV_CAMSDK_Init();
    h = ZEV_CAMSDK_Connect(a.c_str(), "admin", "pw", 1, 1, 0, &ret);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ZEV_CAMSDK_GetTime(h, &t), 0);
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(h), 0);
    ZEV_CAMSDK_Fini();
}

// The same handle disconnected by several threads at once, while others send commands on it:
// exactly one DisConnect gets 0, the rest 1; commands get 0, 8 or 1, and nothing reads freed memory.
TEST_F(HostMisuse, DisConnectRacesItselfAndCommands) {
    for (int round = 0; round < 10; ++round) {
        ASSERT_NE(connect(), nullptr);
        void *h = handle;
        std::atomic<bool> go{false};
        std::atomic<int> zeros{0}, bad{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                int r = ZEV_CAMSDK_DisConnect(h);
                if (r == 0) ++zeros;
                if (r != 0 && r != 1) ++bad;
            });
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int k = 0; k < 20; ++k) {
                    CamTime t;
                    int r = ZEV_CAMSDK_GetTime(h, &t);
                    if (r != 0 && r != 1 && r != 8) ++bad;
                    ZevCamStats st;
                    ZEV_CAMSDK_GetStats(h, &st);
                    ZEV_CAMSDK_SetCamStatusCallback(h, nullptr, nullptr);
                }
            });
        go = true;
        for (auto &t : threads) t.join();
        EXPECT_EQ(zeros.load(), 1) << "round " << round;
        EXPECT_EQ(bad.load(), 0) << "round " << round;
        handle = nullptr;
        ASSERT_TRUE(cam.wait_disconnected(5000));
    }
}

// Callbacks replaced and cleared from another thread while reports arrive fast: each call gets the
// user data registered together with its callback.
TEST_F(HostMisuse, CallbacksReplacedUnderAFlood) {
    ASSERT_NE(connect(), nullptr);
    struct Tag {
        int id;
        std::atomic<int> *mismatch;
        std::atomic<int> *calls;
    };
    std::atomic<int> mismatch{0}, calls{0};
    Tag a{1, &mismatch, &calls}, b{2, &mismatch, &calls};
    auto fa = [](void *u, void *, int, int, int, int, int, int) ZEV_STDCALL {
        auto *t = static_cast<Tag *>(u);
        if (t->id != 1) ++*t->mismatch;
        ++*t->calls;
    };
    auto fb = [](void *u, void *, int, int, int, int, int, int) ZEV_STDCALL {
        auto *t = static_cast<Tag *>(u);
        if (t->id != 2) ++*t->mismatch;
        ++*t->calls;
    };
    std::atomic<bool> stop{false};
    std::thread flip([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 3 == 0) ZEV_CAMSDK_RegIOEvent(handle, fa, &a);
            if (i % 3 == 1) ZEV_CAMSDK_RegIOEvent(handle, fb, &b);
            if (i % 3 == 2) ZEV_CAMSDK_UnregIOEvent(handle);
        }
    });
    for (int i = 0; i < 2000; ++i)
        if (!cam.push_report(50024, kGpioReport)) break;
    // The flood may be over before the other thread first registers a callback: reports go on
    // until one has reached a callback.
    EXPECT_TRUE(wait_until([&] {
        if (calls.load() > 0) return true;
        cam.push_report(50024, kGpioReport);
        return false;
    }));
    stop = true;
    flip.join();
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 0);
    // A call begun with a pair may still run after a setter returns: only DisConnect waits for it,
    // so the pairs stay alive until then.
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
    handle = nullptr;
    EXPECT_EQ(mismatch.load(), 0);
}

}  // namespace

namespace {

// Every export that takes a pointer, a length or a text, called with NULL, zero, negative and huge
// lengths and texts that are too long or not terminated within their field: each refuses with its
// code and sends nothing (the sanitizers check that nothing is read beyond the host's buffers).
TEST_F(HostMisuse, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    ASSERT_NE(connect(), nullptr);
    void *h = handle;
    const char *ip = addr.c_str();
    unsigned char byte[1] = {0x5A};
    int one = 0;
    char buf[512];
    const std::string huge(100000, 'a');
    CamNtp ntp = {1, 600, 2, 123, {}};
    memset(ntp.server, 'n', sizeof ntp.server);  // not terminated, beyond 120 characters
    LcdShowInfo page;
    memset(&page, 0, sizeof page);
    memset(page.aucPlateText, 'P', sizeof page.aucPlateText);  // not terminated
    LcdShowInfo lines;
    memset(&lines, 0, sizeof lines);
    lines.uiTextType = 1;
    for (auto &l : lines.atLineInfo) memset(l.aucLineText, 'L', sizeof l.aucLineText);  // not terminated
    LcdShowInfo ok_page;
    memset(&ok_page, 0, sizeof ok_page);
    const unsigned char *url = reinterpret_cast<const unsigned char *>("https://pay.example/t/1");
    struct Case {
        const char *what;
        std::function<int()> call;
        int expect;
    } cases[] = {
        {"GetStatus NULL", [&] { return ZEV_CAMSDK_GetStatus(h, nullptr); }, 2},
        {"GetStats NULL", [&] { return ZEV_CAMSDK_GetStats(h, nullptr); }, 2},
        {"GetTime NULL", [&] { return ZEV_CAMSDK_GetTime(h, nullptr); }, 2},
        {"SetTime NULL", [&] { return ZEV_CAMSDK_SetTime(h, nullptr); }, 2},
        {"GetTimeZone NULL", [&] { return ZEV_CAMSDK_GetTimeZone(h, nullptr); }, 2},
        {"SetTimeZone NULL", [&] { return ZEV_CAMSDK_SetTimeZone(h, nullptr); }, 2},
        {"SetTimeZone huge", [&] { return ZEV_CAMSDK_SetTimeZone(h, huge.c_str()); }, 2},
        {"GetNTP NULL", [&] { return ZEV_CAMSDK_GetNTP(h, nullptr); }, 2},
        {"SetNTP NULL", [&] { return ZEV_CAMSDK_SetNTP(h, nullptr); }, 2},
        {"SetNTP server unterminated", [&] { return ZEV_CAMSDK_SetNTP(h, &ntp); }, 2},
        {"GetGpioVal NULL", [&] { return ZEV_CAMSDK_GetGpioVal(h, 1, nullptr); }, 2},
        {"WriteUserData NULL", [&] { return ZEV_CAMSDK_WriteUserData(h, nullptr, 1); }, 2},
        {"WriteUserData 0", [&] { return ZEV_CAMSDK_WriteUserData(h, byte, 0); }, 2},
        {"WriteUserData -1", [&] { return ZEV_CAMSDK_WriteUserData(h, byte, -1); }, 2},
        {"WriteUserData INT_MAX", [&] { return ZEV_CAMSDK_WriteUserData(h, byte, INT_MAX); }, 2},
        {"WriteUserData INT_MIN", [&] { return ZEV_CAMSDK_WriteUserData(h, byte, INT_MIN); }, 2},
        {"ReadUserData NULL buffer", [&] { return ZEV_CAMSDK_ReadUserData(h, nullptr, 1, &one); }, 2},
        {"ReadUserData NULL length", [&] { return ZEV_CAMSDK_ReadUserData(h, byte, 1, nullptr); }, 2},
        {"ReadUserData 0", [&] { return ZEV_CAMSDK_ReadUserData(h, byte, 0, &one); }, 2},
        {"ReadUserData -1", [&] { return ZEV_CAMSDK_ReadUserData(h, byte, -1, &one); }, 2},
        {"RegSerialPortEvent 2", [&] { return ZEV_CAMSDK_RegSerialPortEvent(h, 2); }, 2},
        {"UnregSerialPortEvent huge", [&] { return ZEV_CAMSDK_UnregSerialPortEvent(h, 0xFFFFFFFFu); }, 2},
        {"Broadcast NULL", [&] { return ZEV_CAMSDK_Broadcast(h, nullptr); }, 2},
        {"SetLcdParam NULL", [&] { return ZEV_CAMSDK_SetLcdParam(h, nullptr); }, 2},
        {"UploadAdvertPic NULL", [&] { return ZEV_CAMSDK_UploadAdvertPic(h, 1, nullptr); }, 2},
        {"SetLcdShowInfo NULL", [&] { return ZEV_CAMSDK_SetLcdShowInfo(h, nullptr, 0, nullptr, 0, nullptr); }, 2},
        {"SetLcdShowInfo plate unterminated",
         [&] { return ZEV_CAMSDK_SetLcdShowInfo(h, &page, 0, nullptr, 0, nullptr); }, 2},
        {"SetLcdShowInfo lines unterminated",
         [&] { return ZEV_CAMSDK_SetLcdShowInfo(h, &lines, 0, nullptr, 0, nullptr); }, 2},
        {"SetLcdShowInfo QR NULL", [&] { return ZEV_CAMSDK_SetLcdShowInfo(h, &ok_page, 1, nullptr, 0, nullptr); }, 2},
        {"SetLcdShowInfo voice NULL", [&] { return ZEV_CAMSDK_SetLcdShowInfo(h, &ok_page, 0, nullptr, 1, nullptr); },
         2},
        {"SetLcdShowInfo flag 2", [&] { return ZEV_CAMSDK_SetLcdShowInfo(h, &ok_page, 2, url, 0, nullptr); }, 2},
        // The auxiliary functions: a NULL address is 1, a NULL buffer or bad length 2.
        {"GetNetCfg NULL address", [&] { return ZEV_CAMSDK_GetNetCfg(nullptr, buf, buf, buf, buf); }, 1},
        {"GetNetCfg NULL buffer", [&] { return ZEV_CAMSDK_GetNetCfg(ip, buf, nullptr, buf, buf); }, 2},
        {"SetNetCfg NULL", [&] { return ZEV_CAMSDK_SetNetCfg(ip, "1.2.3.4", nullptr, "1.2.3.4"); }, 2},
        {"GetDNS NULL", [&] { return ZEV_CAMSDK_GetDNS(ip, nullptr, buf); }, 2},
        {"SetDNS NULL", [&] { return ZEV_CAMSDK_SetDNS(ip, "1.2.3.4", nullptr); }, 2},
        {"GetUID NULL", [&] { return ZEV_CAMSDK_GetUID(ip, nullptr); }, 2},
        {"SetVolumeParam NULL", [&] { return ZEV_CAMSDK_SetVolumeParam(ip, nullptr); }, 2},
        {"GetVolumeParam NULL", [&] { return ZEV_CAMSDK_GetVolumeParam(ip, nullptr); }, 2},
        {"ClearAudioDir NULL address", [&] { return ZEV_CAMSDK_ClearAudioDir(nullptr); }, 1},
        {"TransSerialPort NULL", [&] { return ZEV_CAMSDK_TransSerialPort(ip, nullptr, 1, 0); }, 2},
        {"TransSerialPort 0", [&] { return ZEV_CAMSDK_TransSerialPort(ip, byte, 0, 0); }, 2},
        {"TransSerialPort -1", [&] { return ZEV_CAMSDK_TransSerialPort(ip, byte, -1, 0); }, 2},
        {"TransSerialPort INT_MIN", [&] { return ZEV_CAMSDK_TransSerialPort(ip, byte, INT_MIN, 0); }, 2},
        {"TransSerialPort channel 2", [&] { return ZEV_CAMSDK_TransSerialPort(ip, byte, 1, 2); }, 2},
        {"UploadAudioFile NULL", [&] { return ZEV_CAMSDK_UploadAudioFile(ip, nullptr); }, 2},
        {"UploadAudioFile huge path", [&] { return ZEV_CAMSDK_UploadAudioFile(ip, huge.c_str()); }, 10},
        {"UploadAdvertPic huge path", [&] { return ZEV_CAMSDK_UploadAdvertPic(h, 1, huge.c_str()); }, 10},
    };
    cam.clear_received();
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.expect) << c.what;
    EXPECT_EQ(cam.received().size(), cam.count(camsim::kHeartbeatId)) << "a refused call sent something";
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(h, &t), 0);
}

}  // namespace

namespace {

// The reconnect period shortened for the test, restored afterwards.
struct ShortTicks {
    explicit ShortTicks(int ms) { zev::sm_set_tick_ms(ms); }
    ~ShortTicks() { zev::sm_set_tick_ms(1000); }
};

// A callback blocks for many heartbeat periods while the camera floods reports and another thread
// sends commands: the commands are answered, the connection stays up, and every report is either
// delivered or counted as dropped.
TEST_F(HostMisuse, ABlockedCallbackUnderAFloodCostsOnlyItsReports) {
    ShortTicks ticks(50);
    ASSERT_NE(connect(), nullptr);
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        int calls = 0;
    } gate;
    auto cb = [](void *user, void *, int, int, int, int, int, int) ZEV_STDCALL {
        auto *g = static_cast<Gate *>(user);
        std::unique_lock<std::mutex> lk(g->mu);
        ++g->calls;
        g->cv.wait(lk, [&] { return g->open; });
    };
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, cb, &gate), 0);
    constexpr int kReports = 300;
    std::atomic<int> failed{0};
    std::thread commands([&] {
        for (int i = 0; i < 30; ++i) {
            CamTime t;
            if (ZEV_CAMSDK_GetTime(handle, &t) != 0) ++failed;
        }
    });
    for (int i = 0; i < kReports; ++i) ASSERT_TRUE(cam.push_report(50024, kGpioReport));
    commands.join();
    // Blocked for well over the 15 periods after which an unanswered heartbeat drops a camera.
    size_t beats = cam.count(camsim::kHeartbeatId);
    ASSERT_TRUE(cam.wait_for_count(camsim::kHeartbeatId, beats + 30, 10000));
    {
        std::lock_guard<std::mutex> lk(gate.mu);
        gate.open = true;
    }
    gate.cv.notify_all();
    ZevCamStats st;
    ASSERT_TRUE(wait_until([&] {
        ZEV_CAMSDK_GetStats(handle, &st);
        return st.ioDelivered + st.ioDropped == kReports;
    }));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(st.ioDropped, 0u);
    EXPECT_EQ(st.commandsTimedOut, 0u);
    EXPECT_EQ(st.reconnects, 0u);
    EXPECT_EQ(cam.connections(), 1);
    EXPECT_EQ(status_of(handle), 1);
    std::lock_guard<std::mutex> lk(gate.mu);
    EXPECT_EQ(static_cast<unsigned long long>(gate.calls), st.ioDelivered);
}

}  // namespace
