// The Windows platform layer on its own, run under Wine: Winsock waits and the poller, the ANSI
// code page conversion, files and the guarded pages. Each test binds its own 127.0.23.x address.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

struct Winsock {
    Winsock() { plat::net_startup(); }
    ~Winsock() { plat::net_cleanup(); }
};

// A listening socket on addr:port, or INVALID_SOCKET.
SOCKET listen_on(const char *addr, uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = plat::inet_addr(addr);
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof one);
    if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(s, 256) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

TEST(WinPlatform, NarrowNamesConvertFromTheAnsiCodePageWithinTheirLimit) {
    // Wine's default ANSI code page is 1252, where 0xE9 is "é".
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
    char out[256];
    ASSERT_TRUE(plat::narrow_to_utf8("caf\xE9.jpg", out, sizeof out, 128));
    EXPECT_STREQ(out, "caf\xC3\xA9.jpg");
    // 127 characters and the NUL fill the 128 UTF-16 units; one more does not fit.
    std::string name(127, 'a');
    EXPECT_TRUE(plat::narrow_to_utf8(name.c_str(), out, sizeof out, 128));
    name += 'a';
    EXPECT_FALSE(plat::narrow_to_utf8(name.c_str(), out, sizeof out, 128));
    // The UTF-8 form must fit as well: 100 "é" are 200 bytes.
    std::string accents(100, '\xE9');
    EXPECT_FALSE(plat::narrow_to_utf8(accents.c_str(), out, 150, 128));
    EXPECT_TRUE(plat::narrow_to_utf8(accents.c_str(), out, sizeof out, 128));
    EXPECT_EQ(strlen(out), 200u);
}

TEST(WinPlatform, GbkNamesConvertUnderCodePage936) {
    if (GetACP() != 936) GTEST_SKIP() << "ANSI code page " << GetACP() << " (run with LANG=zh_CN.UTF-8)";
    char out[256];
    ASSERT_TRUE(plat::narrow_to_utf8("\xB9\xE3\xB8\xE6.jpg", out, sizeof out, 128));
    EXPECT_STREQ(out, "\xE5\xB9\xBF\xE5\x91\x8A.jpg");  // "广告.jpg"
    // A lead byte without its second byte is no GBK text: refused, not sent garbled.
    EXPECT_FALSE(plat::narrow_to_utf8("\xB9.jpg\xB9", out, sizeof out, 128));
    // 127 Chinese characters take 127 units (and 381 UTF-8 bytes): the units fit, the bytes do not.
    std::string many;
    for (int i = 0; i < 127; ++i) many += "\xB9\xE3";
    EXPECT_FALSE(plat::narrow_to_utf8(many.c_str(), out, sizeof out, 128));
    char big[400];
    EXPECT_TRUE(plat::narrow_to_utf8(many.c_str(), big, sizeof big, 128));
}

TEST(WinPlatform, OnlyRegularFilesOpen) {
    char dir[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
    std::string file = std::string(dir) + "zev_platform_test.bin";
    FILE *w = fopen(file.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    fputs("\r\n\x1a", w);  // a text-mode read would change these bytes
    fclose(w);
    bool irregular = true;
    FILE *f = plat::open_regular_file(file.c_str(), &irregular);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(irregular);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_EQ(std::string(buf, 3), "\r\n\x1a");
    fclose(f);
    EXPECT_TRUE(plat::file_exists(file.c_str()));
    remove(file.c_str());
    EXPECT_FALSE(plat::file_exists(file.c_str()));
    for (const char *odd : {static_cast<const char *>(dir), "NUL"}) {
        irregular = false;
        EXPECT_EQ(plat::open_regular_file(odd, &irregular), nullptr) << odd;
        EXPECT_TRUE(irregular) << odd;
    }
    EXPECT_EQ(plat::open_regular_file((std::string(dir) + "no such file").c_str(), &irregular), nullptr);
    EXPECT_FALSE(irregular);
}

TEST(WinPlatform, ZeroedPagesAreZeroAndGuarded) {
    const size_t size = 2 * 1024 * 1024;
    plat::ZeroedPages pages(size);
    ASSERT_NE(pages.get(), nullptr);
    unsigned char *p = pages.get();
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    memset(p, 0xAB, size);
    EXPECT_DEATH({ p[size] = 1; }, "");
}

TEST(WinPlatform, ConnectReadWriteAndClose) {
    Winsock ws;
    SOCKET l = listen_on("127.0.23.101", 9117);
    ASSERT_NE(l, INVALID_SOCKET);
    plat::socket_t c = plat::tcp_connect(plat::inet_addr("127.0.23.101"), 9117, 3000);
    ASSERT_NE(c, plat::kInvalidSocket);
    SOCKET a = accept(l, nullptr, nullptr);
    ASSERT_NE(a, INVALID_SOCKET);
    size_t n = 0;
    ASSERT_EQ(plat::send_some_pair(c, "head", 4, "body", 4, &n), plat::IoStatus::ok);
    EXPECT_EQ(n, 8u);
    char buf[16] = {};
    int got = 0;
    while (got < 8) {
        int r = recv(a, buf + got, sizeof buf - static_cast<size_t>(got), 0);
        ASSERT_GT(r, 0);
        got += r;
    }
    EXPECT_EQ(std::string(buf, 8), "headbody");
    // Nothing to read yet: would block, not an error.
    EXPECT_EQ(plat::recv_some(c, buf, sizeof buf, &n), plat::IoStatus::would_block);
    EXPECT_FALSE(plat::wait_readable(c, 0));
    closesocket(a);
    ASSERT_TRUE(plat::wait_readable(c, 5000));
    EXPECT_EQ(plat::recv_some(c, buf, sizeof buf, &n), plat::IoStatus::closed);
    plat::close_socket(c);
    // Nobody listens any more: the connect fails.
    closesocket(l);
    EXPECT_EQ(plat::tcp_connect(plat::inet_addr("127.0.23.101"), 9117, 3000), plat::kInvalidSocket);
}

TEST(WinPlatform, PollerWatchesMoreSocketsThanSelectCouldAndWakes) {
    Winsock ws;
    plat::Poller poller;
    ASSERT_TRUE(poller.ok());
    SOCKET l = listen_on("127.0.23.102", 9117);
    ASSERT_NE(l, INVALID_SOCKET);
    // Twice select's 64: each connection's peer is accepted and kept.
    std::vector<plat::socket_t> clients;
    std::vector<SOCKET> peers;
    for (int i = 0; i < 130; ++i) {
        plat::socket_t c = plat::tcp_connect(plat::inet_addr("127.0.23.102"), 9117, 3000);
        ASSERT_NE(c, plat::kInvalidSocket);
        SOCKET a = accept(l, nullptr, nullptr);
        ASSERT_NE(a, INVALID_SOCKET);
        clients.push_back(c);
        peers.push_back(a);
        ASSERT_TRUE(poller.add(c, 1000 + static_cast<uint64_t>(i)));
    }
    uint64_t tags[256];
    EXPECT_EQ(poller.wait(tags, 256, 0), 0);
    // The last one becomes readable: only its tag is reported, and again until it is read.
    ASSERT_EQ(send(peers.back(), "x", 1, 0), 1);
    for (int round = 0; round < 2; ++round) {
        int n = 0;
        for (int i = 0; i < 100 && n == 0; ++i) n = poller.wait(tags, 256, 100);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(tags[0], 1129u);
    }
    char c;
    size_t got = 0;
    ASSERT_EQ(plat::recv_some(clients.back(), &c, 1, &got), plat::IoStatus::ok);
    // A removed socket is not reported; a wake ends a wait without limit.
    poller.remove(clients[0]);
    ASSERT_EQ(send(peers[0], "y", 1, 0), 1);
    std::atomic<bool> woke{false};
    std::thread waker([&] {
        while (!woke) {
            poller.wake();
            Sleep(10);
        }
    });
    EXPECT_EQ(poller.wait(tags, 256, -1), 0);
    woke = true;
    waker.join();
    // A socket added while another thread waits is watched at once.
    plat::socket_t late = plat::tcp_connect(plat::inet_addr("127.0.23.102"), 9117, 3000);
    ASSERT_NE(late, plat::kInvalidSocket);
    SOCKET late_peer = accept(l, nullptr, nullptr);
    ASSERT_EQ(send(late_peer, "z", 1, 0), 1);
    std::thread adder([&] {
        Sleep(50);
        poller.add(late, 7);
    });
    int n = poller.wait(tags, 256, -1);
    for (int i = 0; i < 100 && n == 0; ++i) n = poller.wait(tags, 256, 100);
    adder.join();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(tags[0], 7u);
    poller.remove(late);
    plat::close_socket(late);
    closesocket(late_peer);
    for (auto s : clients) plat::close_socket(s);
    for (auto s : peers) closesocket(s);
    closesocket(l);
}

TEST(WinPlatform, WritableWatchReportsACompletedAndARefusedConnectOnce) {
    Winsock ws;
    plat::Poller poller;
    SOCKET l = listen_on("127.0.23.103", 9117);
    ASSERT_NE(l, INVALID_SOCKET);
    bool connected = false;
    plat::socket_t ok = plat::tcp_connect_start(plat::inet_addr("127.0.23.103"), 9117, &connected);
    ASSERT_NE(ok, plat::kInvalidSocket);
    // Port 9118 has no listener there.
    plat::socket_t refused = plat::tcp_connect_start(plat::inet_addr("127.0.23.103"), 9118, &connected);
    uint64_t tags[8];
    ASSERT_TRUE(poller.add_writable(ok, 1));
    if (refused != plat::kInvalidSocket) {
        ASSERT_TRUE(poller.add_writable(refused, 2));
    }
    bool seen_ok = false, seen_refused = refused == plat::kInvalidSocket;
    for (int i = 0; i < 200 && !(seen_ok && seen_refused); ++i) {
        int n = poller.wait(tags, 8, 100);
        for (int k = 0; k < n; ++k) {
            if (tags[k] == 1) {
                EXPECT_FALSE(seen_ok) << "reported twice";
                seen_ok = true;
            } else {
                EXPECT_FALSE(seen_refused) << "reported twice";
                seen_refused = true;
            }
        }
    }
    EXPECT_TRUE(seen_ok);
    EXPECT_TRUE(seen_refused);
    EXPECT_TRUE(plat::tcp_connect_finish(ok));
    if (refused != plat::kInvalidSocket) {
        EXPECT_FALSE(plat::tcp_connect_finish(refused));
    }
    // Once reported, neither is reported again.
    EXPECT_EQ(poller.wait(tags, 8, 0), 0);
    poller.remove(ok);
    plat::close_socket(ok);
    if (refused != plat::kInvalidSocket) {
        poller.remove(refused);
        plat::close_socket(refused);
    }
    closesocket(l);
}

TEST(WinPlatform, LocalTimeAndClock) {
    plat::LocalTime t = plat::local_time();
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(t.year, st.wYear);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    int64_t a = plat::now_ms();
    plat::sleep_ms(1);
    EXPECT_GE(plat::now_ms(), a);
    EXPECT_NE(plat::process_id(), 0);
}

}  // namespace
