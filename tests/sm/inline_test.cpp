// Reads the poll thread hands on itself, in place of an idle worker: never while the worker hands
// one on, in the order they arrived, and never the first read of a new socket, which the worker
// frames from a clean state.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sm/sm.h"
#include "common/socket.h"
#include "common/testing.h"

namespace {

struct Recorder {
    std::mutex mu;  // guards seen
    std::string seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> taken_inline{0};

    void enter() {
        if (inside.fetch_add(1) != 0) overlap = true;
    }
    void leave() { inside.fetch_sub(1); }
    void append(const char *b, size_t n) {
        std::lock_guard<std::mutex> lk(mu);
        seen.append(b, n);
    }
    std::string get() {
        std::lock_guard<std::mutex> lk(mu);
        return seen;
    }

    // Worker: bytes and stream starts ("|"). Reads that begin with 'w' take a while, so that reads
    // behind them queue up. Ticks, drops and re-opens come from other threads and are left out.
    static void data(const unsigned char *b, int len, void *ctx) {
        auto *self = static_cast<Recorder *>(ctx);
        if (b == nullptr && len != zev::kSmStreamStart) return;
        self->enter();
        if (b == nullptr) {
            self->append("|", 1);
        } else {
            if (b[0] == 'w') std::this_thread::sleep_for(std::chrono::milliseconds(2));
            self->append(reinterpret_cast<const char *>(b), static_cast<size_t>(len));
        }
        self->leave();
    }
    // Poll thread: takes every read that begins with 'i'.
    static bool offer(const unsigned char *b, int len, void *ctx) {
        auto *self = static_cast<Recorder *>(ctx);
        if (b[0] != 'i') return false;
        self->enter();
        self->append(reinterpret_cast<const char *>(b), static_cast<size_t>(len));
        ++self->taken_inline;
        self->leave();
        return true;
    }
};

// Writes count pieces of four bytes, mostly 'i' with a 'w' now and then, pausing between them.
std::string write_pieces(camtest::TestSocket &peer, int count, int salt) {
    std::string sent;
    for (int i = 0; i < count; ++i) {
        char c[4] = {(i % 7 == 3) ? 'w' : 'i', static_cast<char>(i & 0xFF), static_cast<char>(salt), '.'};
        if (!peer.send_all(c, sizeof c)) return sent + "(write failed)";
        sent.append(c, sizeof c);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return sent;
}

TEST(InlineHandOn, ReadsStayInOrderOneAtATimeAndANewSocketStartsOnTheWorker) {
    ASSERT_TRUE(zev::sm_init());
    zev::sm_reconnect_start();
    std::string addr = camtest::unique_address();
    camtest::Listener listener(addr, 9117);
    ASSERT_TRUE(listener.ok());

    Recorder rec;
    zev::SmConnection *conn = zev::sm_connect(addr.c_str(), 9117, Recorder::data, &rec, Recorder::offer);
    ASSERT_NE(conn, nullptr);
    camtest::TestSocket peer = listener.accept_one();
    ASSERT_TRUE(peer.valid());
    std::string first = write_pieces(peer, 600, 1);
    ASSERT_TRUE(camtest::wait_until([&] { return rec.get().size() >= first.size() + 1; }));

    // The peer hangs up; the connection is re-opened and the first read of the new socket must
    // reach the worker, after a stream start.
    peer.close();
    peer = listener.accept_one();
    ASSERT_TRUE(peer.valid());
    std::string second = write_pieces(peer, 600, 2);
    std::string want = "|" + first + "|" + second;
    ASSERT_TRUE(camtest::wait_until([&] { return rec.get().size() >= want.size(); }, 10000)) << rec.get().size();

    EXPECT_TRUE(rec.get() == want) << "reads lost, out of order or a new socket not started";
    EXPECT_FALSE(rec.overlap) << "the poll thread and the worker handed reads on at once";
    EXPECT_GT(rec.taken_inline.load(), 0);
    peer.close();
    zev::sm_close(conn);
    zev::sm_reconnect_stop();
    zev::sm_fini();
}

}  // namespace
