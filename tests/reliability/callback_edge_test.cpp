// The edge between the library and the host's callbacks: a setter that replaces a callback returns
// only once no call of the old one runs (the host frees the old user data at once), without ever
// deadlocking from inside callbacks; an exception a callback throws ends at the library's edge; a
// handle kept over Fini reads offline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/camera_fixture.h"

namespace {

using camtest::wait_until;

class CallbackEdge : public camtest::CameraFixture {};

const char kGpio[] = "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}";
const char kSerial[] = "{\"channel\":\"RS485-1\",\"dataLen\":2,\"dataType\":\"hex2string\",\"data\":\"0A\"}";
const char kPlate[] = "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\"}}";

// The host's data behind a callback: freed by the host right after it cleared the callback.
struct HostData {
    std::atomic<int> touched{0};
};
std::atomic<int> g_running{0};
std::atomic<bool> g_setter_returned{false};

// Enters, then lingers until the setter has returned (at most a little while), then reads its data.
void linger(void *user) {
    ++g_running;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!g_setter_returned && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ++static_cast<HostData *>(user)->touched;
    --g_running;
}
void ZEV_STDCALL io_cb(void *u, void *, int, int, int, int, int, int) { linger(u); }
void ZEV_STDCALL serial_cb(void *u, void *, int, unsigned char *, int) { linger(u); }
void ZEV_STDCALL lpr_cb(void *u, void *, LprResult *, unsigned char *, int, unsigned char *, int) { linger(u); }

// The host clears each callback while it runs and frees its data at once: the setter has waited for
// the running call (the address sanitizer checks the read), and no call of it begins afterwards.
TEST_F(CallbackEdge, AClearedCallbackHasFinishedWhenTheSetterReturns) {
    ASSERT_NE(connect(), nullptr);
    struct Case {
        const char *what;
        uint32_t id;
        const char *body;
        std::function<int(void *, HostData *)> set;  // nullptr data: clear
    } cases[] = {
        {"RS485", 50021, kSerial,
         [](void *h, HostData *d) { return ZEV_CAMSDK_SetSerialPortEventCallback(h, d ? serial_cb : nullptr, d); }},
        {"plate", 50030, kPlate,
         [](void *h, HostData *d) { return ZEV_CAMSDK_SetLprRltEventCallback(h, d ? lpr_cb : nullptr, d); }},
        {"GPIO, replaced", 50024, kGpio,
         [](void *h, HostData *d) { return ZEV_CAMSDK_RegIOEvent(h, io_cb, d); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 3; ++round) {
            auto *data = new HostData;
            ASSERT_EQ(c.set(handle, data), 0);
            g_setter_returned = false;
            ASSERT_TRUE(cam.push_report(c.id, c.body));
            ASSERT_TRUE(wait_until([&] { return g_running == 1; }));
            // The GPIO case replaces the pair with one whose data the host keeps.
            static HostData kept;
            ASSERT_EQ(c.set(handle, c.id == 50024 ? &kept : nullptr), 0);
            EXPECT_EQ(g_running, 0) << "the setter returned while the old callback ran";
            g_setter_returned = true;
            EXPECT_EQ(data->touched, 1);
            delete data;
            ASSERT_TRUE(wait_until([&] { return g_running == 0; }));
        }
    }
}

struct SelfReplace {
    void *handle = nullptr;
    std::atomic<int> first{0}, second{0};
    static void ZEV_STDCALL first_cb(void *u, void *h, int, int, int, int, int, int);
    static void ZEV_STDCALL second_cb(void *u, void *, int, int, int, int, int, int) {
        ++static_cast<SelfReplace *>(u)->second;
    }
};
void ZEV_STDCALL SelfReplace::first_cb(void *u, void *h, int, int, int, int, int, int) {
    auto *s = static_cast<SelfReplace *>(u);
    ++s->first;
    // From inside the callback it replaces: returns at once, and only the new one runs later.
    ZEV_CAMSDK_SetLprRltEventCallback(h, nullptr, nullptr);
    ZEV_CAMSDK_RegIOEvent(h, second_cb, u);
}

TEST_F(CallbackEdge, ASetterInsideTheCallbackItReplacesReturns) {
    ASSERT_NE(connect(), nullptr);
    SelfReplace s;
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, SelfReplace::first_cb, &s), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cam.push_report(50024, kGpio));
    ASSERT_TRUE(wait_until([&] { return s.first + s.second == 3; }));
    EXPECT_EQ(s.first, 1);
    EXPECT_EQ(s.second, 2);
}

// Two handles whose running callbacks each clear the other's running callback: both return (each
// would otherwise wait for the other for ever).
struct Crossed {
    void *handles[2] = {nullptr, nullptr};
    std::atomic<int> entered{0}, done{0};
};
Crossed *g_crossed = nullptr;
void cross(int self) {
    Crossed &c = *g_crossed;
    ++c.entered;
    wait_until([&] { return c.entered == 2; }, 10000);
    ZEV_CAMSDK_RegIOEvent(c.handles[1 - self], nullptr, nullptr);
    ++c.done;
}
void ZEV_STDCALL cross0(void *, void *, int, int, int, int, int, int) { cross(0); }
void ZEV_STDCALL cross1(void *, void *, int, int, int, int, int, int) { cross(1); }

TEST_F(CallbackEdge, CallbacksClearingEachOthersCallbacksBothReturn) {
    ASSERT_NE(connect(), nullptr);
    std::string addr2 = camtest::address_for("CallbackEdge.CallbacksClearingEachOthersCallbacksBothReturn/2");
    camsim::Camera cam2(camsim::Config{addr2, 9117, "admin", "pw"});
    ASSERT_TRUE(cam2.start());
    int ret = -1;
    void *h2 = ZEV_CAMSDK_Connect(addr2.c_str(), "admin", "pw", 1, 1, 0, &ret);
    ASSERT_NE(h2, nullptr) << ret;
    Crossed crossed;
    crossed.handles[0] = handle;
    crossed.handles[1] = h2;
    g_crossed = &crossed;
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, cross0, nullptr), 0);
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(h2, cross1, nullptr), 0);
    ASSERT_TRUE(cam.push_report(50024, kGpio));
    ASSERT_TRUE(cam2.push_report(50024, kGpio));
    if (!wait_until([&] { return crossed.done == 2; }, 20000)) {
        ADD_FAILURE() << "the two setters wait for each other";
        std::_Exit(1);  // the event threads are stuck for good: no orderly end is possible
    }
    ZEV_CAMSDK_DisConnect(h2);
    cam2.stop();
}

struct Thrower {
    std::atomic<int> calls{0};
    static void ZEV_STDCALL io(void *u, void *, int, int, int, int, int, int) {
        if (static_cast<Thrower *>(u)->calls++ == 0) throw std::runtime_error("host bug");
    }
    static void ZEV_STDCALL serial(void *u, void *, int, unsigned char *, int) {
        if (static_cast<Thrower *>(u)->calls++ == 0) throw 42;
    }
};

// A callback that throws: the library logs it and goes on with the next report.
TEST_F(CallbackEdge, AnExceptionFromACallbackIsLoggedAndTheNextReportArrives) {
    ASSERT_NE(connect(), nullptr);
    struct Case {
        const char *what;
        uint32_t id;
        const char *body;
        const char *logged;
    } cases[] = {{"std::exception", 50024, kGpio, "回调函数抛出异常: host bug"},
                 {"not a std::exception", 50021, kSerial, "回调函数抛出异常"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Thrower t;
        ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, Thrower::io, &t), 0);
        ASSERT_EQ(ZEV_CAMSDK_SetSerialPortEventCallback(handle, Thrower::serial, &t), 0);
        log.clear();
        ASSERT_TRUE(cam.push_report(c.id, c.body));
        ASSERT_TRUE(cam.push_report(c.id, c.body));
        ASSERT_TRUE(wait_until([&] { return t.calls == 2; }));
        EXPECT_TRUE(log.contains(c.logged, 40000));
        ZEV_CAMSDK_SetSerialPortEventCallback(handle, nullptr, nullptr);
        ZEV_CAMSDK_RegIOEvent(handle, nullptr, nullptr);
    }
    CamTime t;
    EXPECT_EQ(ZEV_CAMSDK_GetTime(handle, &t), 0);
}

// A handle kept over Fini says offline (its threads are gone, every command would time out), and
// online again once a new Init has it logged in again.
TEST_F(CallbackEdge, AHandleKeptOverFiniIsOffline) {
    ASSERT_NE(connect(), nullptr);
    int online = -1;
    ASSERT_EQ(ZEV_CAMSDK_GetStatus(handle, &online), 0);
    EXPECT_EQ(online, 1);
    ZEV_CAMSDK_Fini();
    ASSERT_EQ(ZEV_CAMSDK_GetStatus(handle, &online), 0);
    EXPECT_EQ(online, 0);
    ZEV_CAMSDK_Init();
    log.attach();
    EXPECT_TRUE(wait_until([&] { return ZEV_CAMSDK_GetStatus(handle, &online) == 0 && online == 1; }, 20000));
}

}  // namespace
