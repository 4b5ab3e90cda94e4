// The platform layer's server side, the same on every system (also built into the Windows
// platform tests): the listening socket's binding rules, accept, the reset close, the wait over
// several sockets with its wake-up, and the directory and file calls the emulated camera uses.
// Each test binds its own 127.0.23.11x address.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr int kLongMs = 10000;  // a wait that only runs out when something is broken

struct Net {
    Net() { plat::net_startup(); }
    ~Net() { plat::net_cleanup(); }
};

// Accepts one connection on listener, waiting for it.
plat::socket_t accept_one(plat::socket_t listener) {
    plat::socket_t s = plat::kInvalidSocket;
    for (int i = 0; i < 100; ++i) {
        plat::WaitItem w{listener, false, false};
        if (plat::wait_any(&w, 1, kLongMs) <= 0) break;
        plat::IoStatus st = plat::tcp_accept(listener, &s);
        if (st == plat::IoStatus::ok) return s;
        if (st == plat::IoStatus::error) break;
    }
    return plat::kInvalidSocket;
}

// What recv_some says once s has something to say (data, its end or a failure).
plat::IoStatus next_read(plat::socket_t s) {
    char c;
    size_t n = 0;
    if (!plat::wait_readable(s, kLongMs)) return plat::IoStatus::would_block;
    return plat::recv_some(s, &c, 1, &n);
}

TEST(PlatformServer, ListenerIsExclusiveYetRebindsAtOnceAfterItsConnections) {
    Net net;
    uint32_t a = plat::inet_addr("127.0.23.111");
    plat::socket_t l = plat::tcp_listen(a, 9117, 16, 0);
    ASSERT_NE(l, plat::kInvalidSocket) << plat::last_error_text();
    EXPECT_EQ(plat::local_port(l), 9117);
    // A second listener on the same address and port would take connections meant for the first.
    plat::socket_t twin = plat::tcp_listen(a, 9117, 16, 0);
    EXPECT_EQ(twin, plat::kInvalidSocket);
    plat::close_socket(twin);

    // Nothing waiting: accept says so at once.
    plat::socket_t none = plat::kInvalidSocket;
    EXPECT_EQ(plat::tcp_accept(l, &none), plat::IoStatus::would_block);

    // A connection the server side ends first leaves that side's port in TIME_WAIT.
    plat::socket_t c = plat::tcp_connect(a, 9117, kLongMs);
    ASSERT_NE(c, plat::kInvalidSocket);
    plat::socket_t s = accept_one(l);
    ASSERT_NE(s, plat::kInvalidSocket);
    size_t n = 0;
    ASSERT_EQ(plat::send_some(s, "x", 1, &n), plat::IoStatus::ok);
    plat::close_socket(s);
    char buf[4];
    ASSERT_TRUE(plat::wait_readable(c, kLongMs));
    EXPECT_EQ(plat::recv_some(c, buf, sizeof buf, &n), plat::IoStatus::ok);
    EXPECT_EQ(next_read(c), plat::IoStatus::closed);
    plat::close_socket(c);
    plat::close_socket(l);

    // A camera started again on the same address listens at once.
    l = plat::tcp_listen(a, 9117, 16, 0);
    EXPECT_NE(l, plat::kInvalidSocket) << plat::last_error_text();
    plat::close_socket(l);

    // Port 0: a free port, which local_port reads back.
    l = plat::tcp_listen(a, 0, 16, 0);
    ASSERT_NE(l, plat::kInvalidSocket);
    uint16_t port = plat::local_port(l);
    EXPECT_NE(port, 0);
    c = plat::tcp_connect(a, port, kLongMs);
    EXPECT_NE(c, plat::kInvalidSocket);
    plat::close_socket(c);
    plat::close_socket(l);
}

TEST(PlatformServer, ResetAndCloseEndTheConnectionForThePeer) {
    Net net;
    uint32_t a = plat::inet_addr("127.0.23.112");
    plat::socket_t l = plat::tcp_listen(a, 8117, 16, 0);
    ASSERT_NE(l, plat::kInvalidSocket) << plat::last_error_text();
    // As the camera hangs up on a request: its body is left unread. Linux then answers with a
    // reset (a failed read); Wine ends the connection in order either way (the read sees its end).
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        plat::socket_t c = plat::tcp_connect(a, 8117, kLongMs);
        ASSERT_NE(c, plat::kInvalidSocket);
        plat::socket_t s = accept_one(l);
        ASSERT_NE(s, plat::kInvalidSocket);
        size_t n = 0;
        ASSERT_EQ(plat::send_some(c, "request", 7, &n), plat::IoStatus::ok);
        ASSERT_TRUE(plat::wait_readable(s, kLongMs));
        if (reset)
            plat::reset_socket(s);
        else
            plat::close_socket(s);
        plat::IoStatus seen = next_read(c);
        EXPECT_TRUE(seen == plat::IoStatus::error || seen == plat::IoStatus::closed) << static_cast<int>(seen);
        plat::close_socket(c);
    }
    // The listener is not disturbed by either: the next client is served.
    plat::socket_t c = plat::tcp_connect(a, 8117, kLongMs);
    ASSERT_NE(c, plat::kInvalidSocket);
    plat::socket_t s = accept_one(l);
    EXPECT_NE(s, plat::kInvalidSocket);
    plat::close_socket(s);
    plat::close_socket(c);
    plat::close_socket(l);
}

TEST(PlatformServer, WakeupWakesEveryWaiterUntilCleared) {
    Net net;
    plat::Wakeup w;
    ASSERT_TRUE(w.ok());
    plat::WaitItem item{w.socket(), false, false};
    EXPECT_EQ(plat::wait_any(&item, 1, 0), 0);
    EXPECT_FALSE(item.ready);

    // A signal given before the wait begins is not lost.
    w.signal();
    w.signal();
    EXPECT_EQ(plat::wait_any(&item, 1, kLongMs), 1);
    EXPECT_TRUE(item.ready);
    // Still there for a second look (and for other threads) ...
    EXPECT_EQ(plat::wait_any(&item, 1, 0), 1);
    // ... until cleared, which takes every signal given.
    w.clear();
    EXPECT_EQ(plat::wait_any(&item, 1, 0), 0);

    // Waiters in other threads, on the wake-up beside a socket that never becomes ready.
    uint32_t a = plat::inet_addr("127.0.23.113");
    plat::socket_t l = plat::tcp_listen(a, 9117, 16, 0);
    ASSERT_NE(l, plat::kInvalidSocket) << plat::last_error_text();
    std::atomic<int> woken{0};
    std::atomic<int> waiting{0};
    std::thread t[3];
    for (auto &th : t) {
        th = std::thread([&] {
            plat::WaitItem items[2] = {{l, false, false}, {w.socket(), false, false}};
            ++waiting;
            if (plat::wait_any(items, 2, kLongMs) == 1 && items[1].ready && !items[0].ready) ++woken;
        });
    }
    while (waiting.load() < 3) std::this_thread::yield();
    w.signal();
    for (auto &th : t) th.join();
    EXPECT_EQ(woken.load(), 3);
    plat::close_socket(l);
}

TEST(PlatformServer, DirectoryListingAndReplacingAFile) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("zev_platform_" + std::to_string(plat::process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.jpg") << "old";
    std::ofstream(dir / "b.JPG") << "b";
    std::vector<std::string> names;
    ASSERT_TRUE(plat::list_directory(dir.string().c_str(), &names));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a.jpg", "b.JPG", "sub"}));
    names.clear();
    ASSERT_TRUE(plat::list_directory((dir / "sub").string().c_str(), &names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(plat::list_directory((dir / "missing").string().c_str(), &names));
    EXPECT_FALSE(plat::list_directory(nullptr, &names));

    // The page a browser reloads: the new text replaces the file that is there.
    std::ofstream(dir / "a.jpg.tmp") << "new";
    ASSERT_TRUE(plat::replace_file((dir / "a.jpg.tmp").string().c_str(), (dir / "a.jpg").string().c_str()));
    std::ifstream f(dir / "a.jpg");
    std::string text;
    f >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(dir / "a.jpg.tmp"));
    EXPECT_FALSE(plat::replace_file((dir / "missing").string().c_str(), (dir / "c").string().c_str()));
    f.close();
    fs::remove_all(dir);
}

}  // namespace
