// A connection whose worker falls behind: its camera is held back, nothing it sent is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sm/sm.h"
#include "common/socket.h"
#include "common/testing.h"

namespace {

struct Received {
    std::mutex mu;  // guards bytes
    std::string bytes;
    std::atomic<bool> hold{true};
    static void cb(const unsigned char *b, int len, void *ctx) {
        auto *self = static_cast<Received *>(ctx);
        if (b == nullptr) return;
        while (self->hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lk(self->mu);
        self->bytes.append(reinterpret_cast<const char *>(b), static_cast<size_t>(len));
    }
    size_t size() {
        std::lock_guard<std::mutex> lk(mu);
        return bytes.size();
    }
};

TEST(Backpressure, AWorkerThatFallsBehindLosesNoBytes) {
    camtest::LogCapture log;
    ASSERT_TRUE(zev::sm_init());
    std::string addr = camtest::unique_address();
    camtest::Listener listener(addr, 9117);
    ASSERT_TRUE(listener.ok());

    Received got;
    zev::SmConnection *conn = zev::sm_connect(addr.c_str(), 9117, Received::cb, &got);
    ASSERT_NE(conn, nullptr);
    camtest::TestSocket peer = listener.accept_one();
    ASSERT_TRUE(peer.valid());

    // Many small writes, read one by one, while the worker is stuck in its first call: far more
    // reads than the data queue holds.
    std::string sent;
    for (int i = 0; i < 4000; ++i) {
        char c[3] = {static_cast<char>(i & 0xFF), static_cast<char>((i >> 8) & 0xFF), '.'};
        ASSERT_TRUE(peer.send_all(c, sizeof c));
        sent.append(c, sizeof c);
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    got.hold = false;
    ASSERT_TRUE(camtest::wait_until([&] { return got.size() >= sent.size(); }, 20000)) << got.size();
    {
        std::lock_guard<std::mutex> lk(got.mu);
        EXPECT_TRUE(got.bytes == sent) << "bytes lost or out of order";
    }
    EXPECT_EQ(log.count("数据队列满，丢弃"), 0);
    peer.close();
    zev::sm_close(conn);
    zev::sm_fini();
}

}  // namespace
