// The order in which a connection reports its drops and re-opens: the report of a drop always
// comes before the re-open of the socket that replaces it, however long the report takes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "sm/sm.h"
#include "common/socket.h"
#include "common/testing.h"

namespace {

struct Order {
    std::mutex mu;  // guards seen
    std::string seen;
    std::string get() {
        std::lock_guard<std::mutex> lk(mu);
        return seen;
    }
    // "D" for a drop, "R" for a re-open. The drop's report is slow (as a host's event queue can be
    // behind a lock), long enough for several reconnect periods to pass while it is being made.
    static void data(const unsigned char *b, int len, void *ctx) {
        auto *self = static_cast<Order *>(ctx);
        if (b != nullptr || (len != zev::kSmDropped && len != zev::kSmReopened)) return;
        if (len == zev::kSmDropped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lk(self->mu);
        self->seen += len == zev::kSmDropped ? "D" : "R";
    }
};

TEST(DropOrder, ADropIsReportedBeforeTheReopenThatFollowsIt) {
    zev::sm_set_tick_ms(10);
    ASSERT_TRUE(zev::sm_init());
    zev::sm_reconnect_start();
    std::string addr = camtest::unique_address();
    camtest::Listener listener(addr, 9117);
    ASSERT_TRUE(listener.ok());
    Order order;
    zev::SmConnection *conn = zev::sm_connect(addr.c_str(), 9117, Order::data, &order);
    ASSERT_NE(conn, nullptr);
    camtest::TestSocket peer = listener.accept_one();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.valid());
        zev::sm_drop(conn);  // as a failed send on a host thread or the worker does
        peer.close();
        peer = listener.accept_one();
        ASSERT_TRUE(camtest::wait_until([&] { return order.get().size() == size_t(2 * (i + 1)); }, 5000));
    }
    EXPECT_EQ(order.get(), "DRDRDR");
    peer.close();
    zev::sm_close(conn);
    zev::sm_reconnect_stop();
    zev::sm_fini();
    zev::sm_set_tick_ms(1000);
}

}  // namespace
