// Numbers the camera's protocol fixes, each checked against a count or a literal of its own rather
// than against the library's constants: the event queue's cap, the logout wait, the login digest.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/camera_fixture.h"

namespace {

class ProtocolNumbers : public camtest::CameraFixture {};

// A GPIO callback that holds the event thread in its first call until released, and records the
// value of input 1 of every report it is given.
struct HeldCallback {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    bool entered = false, released = false;
    std::vector<int> values;

    static void ZEV_STDCALL on_io(void *user, void *, int, int, int in1, int, int, int) {
        auto *self = static_cast<HeldCallback *>(user);
        std::unique_lock<std::mutex> lk(self->mu);
        self->values.push_back(in1);
        self->entered = true;
        self->cv.notify_all();
        // Bounded: a test that fails before it releases the callback must not hang.
        self->cv.wait_for(lk, std::chrono::seconds(60), [self] { return self->released; });
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(5), [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lk(mu);
        released = true;
        cv.notify_all();
    }
    std::vector<int> got() {
        std::lock_guard<std::mutex> lk(mu);
        return values;
    }
};

std::string gpio_report(int value) {
    return "{\"cmd\":\"recvGpioData\",\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":" +
           std::to_string(value) + "}]}";
}

// While the host's callback holds one report, 21 more wait in the queue and later ones are
// dropped (each acknowledged all the same, with one WARN line): 22 reach the host, in order.
TEST_F(ProtocolNumbers, TwentyOneReportsWaitWhileOneIsHandled) {
    ASSERT_NE(connect(), nullptr);
    HeldCallback held;
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, HeldCallback::on_io, &held), 0);
    // However the test ends, the callback is released and the handle closed while held still exists.
    camtest::OnExit let_go([&] {
        held.release();
        ZEV_CAMSDK_DisConnect(handle);
        handle = nullptr;
    });
    ASSERT_TRUE(cam.push_report(50024, gpio_report(0)));
    ASSERT_TRUE(held.wait_entered());
    const int pushed = 30;
    for (int i = 1; i < pushed; ++i) ASSERT_TRUE(cam.push_report(50024, gpio_report(i)));
    ASSERT_TRUE(cam.wait_for_count(50024, size_t(pushed), 5000)) << "every report is acknowledged";
    const int dropped = pushed - 1 - 21;
    ASSERT_TRUE(camtest::wait_until([&] { return log.count("回调数据队列满，丢弃", 30000) >= dropped; }));
    held.release();
    std::vector<int> want;
    for (int i = 0; i <= 21; ++i) want.push_back(i);
    ASSERT_TRUE(camtest::wait_until([&] { return held.got().size() >= want.size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more follows
    EXPECT_EQ(held.got(), want);
    EXPECT_EQ(log.count("回调数据队列满，丢弃", 30000), dropped);
}

// A logout the camera never answers is waited for 500 ms (never the 3000 ms of other commands),
// and then DisConnect returns. Bounds loose enough for a busy machine.
TEST_F(ProtocolNumbers, AnUnansweredLogoutIsWaitedForHalfASecond) {
    ASSERT_NE(connect(), nullptr);
    cam.set_handler(camsim::kLogoutId, [](const camsim::Message &) {
        camsim::Reply r;
        r.send = false;
        return r;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEV_CAMSDK_DisConnect(handle), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    handle = nullptr;
    EXPECT_EQ(cam.count(camsim::kLogoutId), 1u);
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 2500);
}

// The login carries the Base64 text of the MD5 digest of the password. The expected texts were
// computed apart from the library (Python's hashlib and base64); the emulated camera checks with
// OpenSSL's digest.
TEST_F(ProtocolNumbers, TheLoginCarriesTheDigestOfThePassword) {
    const struct {
        std::string password;
        const char *digest;
    } cases[] = {
        {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
        {"pw", "j+TBFFEoHAlKZXjm3b9e7Q=="},
        {"admin", "ISMvKXpXpadDiUoOSoAfww=="},
        {"Secret-123!", "hPxMGdUlhry+hXxJu0uhBg=="},
        {"abcdefghijklmnopqrstuvwxyz0123", "cdoNuBHUyUhHlk7O8eKPTg=="},
        {"密码", "qBBSBGBKCxHpFvOHmq47Cw=="},  // the UTF-8 bytes
        {std::string(127, 'a'), "AgQG4dBc3Cqih2QfeuLMOQ=="},
    };
    cam.stop();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        camsim::Camera other(camsim::Config{addr, 9117, "admin", c.password});
        ASSERT_TRUE(other.start());
        int ret = -1;
        void *h = ZEV_CAMSDK_Connect(addr.c_str(), "admin", c.password.c_str(), 1, 1, 0, &ret);
        EXPECT_NE(h, nullptr) << ret;
        auto logins = other.received(camsim::kLoginId);
        ASSERT_EQ(logins.size(), 1u);
        const std::string key = "\"passwd\":\"";
        size_t at = logins[0].body.find(key);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(logins[0].body.substr(at + key.size(), 25), std::string(c.digest) + "\"");
        if (h != nullptr) ZEV_CAMSDK_DisConnect(h);
        other.stop();
    }
}

}  // namespace
