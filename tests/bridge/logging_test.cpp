// The bridge with the shipped logging set-up: the library's writer thread hands the lines on, and
// every line names the thread that logged it.
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bridge/fixture.h"

namespace bridgetest {

namespace {

using camtest::wait_until;
using BridgeLogging = BridgeFixture;

// zevcam-bridge run with examples/log4cxx.properties and stopped by SIGINT and SIGTERM, again and
// again, each time with plates in flight: it ends normally every time, and no line of its log has
// lost its thread's name. (The writer thread formatted lines of the bridge's threads after those
// had ended: SIGSEGV on most stops, and lines with an empty thread "[]".)
TEST_F(BridgeLogging, ShippedLoggingSetUpSurvivesEveryStop) {
    {
        std::ifstream example(std::string(ZEV_SOURCE_DIR) + "/examples/log4cxx.properties");
        ASSERT_TRUE(example.good());
        std::ofstream(dir + "/log4cxx.properties") << example.rdbuf();
    }
    unlink((dir + "/zev_camsdk.log").c_str());
    write_config(yaml());
    // log4cxx 1.0's rolling file appender frees its policy with the wrong size at shutdown
    // (AddressSanitizer's new-delete-type-mismatch, in log4cxx alone): the bridge under the
    // sanitizers is let through that one.
    const char *asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":new_delete_type_mismatch=0").c_str(), 1);
    int plate = 0;
    for (int round = 0; round < 8; ++round) {
        int sig = round % 2 == 0 ? SIGINT : SIGTERM;
        SCOPED_TRACE("stop " + std::to_string(round + 1) + (sig == SIGINT ? " by SIGINT" : " by SIGTERM"));
        sub.clear();
        Child bridge;
        ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
        ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
        ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed() && cam.connected(); }, 10000));
        size_t before = sub.on("zevcam/lane1/plate").size();
        for (int i = 0; i < 3; ++i) ASSERT_GT(push(++plate), 0);
        ASSERT_TRUE(wait_until([&] { return sub.on("zevcam/lane1/plate").size() >= before + 1; }, 10000));
        bridge.signal(sig);
        ASSERT_EQ(bridge.wait(), 0);
        ASSERT_TRUE(wait_until([&] { return !cam.connected(); }, 10000));
    }
    // "%d{ISO8601} %-5p [%t] %m%n": the thread between brackets from column 30 on. (Bodies that
    // the library logs whole go on over lines of their own.)
    std::ifstream f(dir + "/zev_camsdk.log");
    int lines = 0, stops = 0;
    for (std::string l; std::getline(f, l);) {
        if (l.size() < 32 || !isdigit(static_cast<unsigned char>(l[0])) || l[4] != '-' || l[10] != ' ') continue;
        ++lines;
        EXPECT_TRUE(l[30] == '[' && l[31] != ']') << "a line without its thread's name: " << l;
        if (l.find("stopping on SIG") != std::string::npos) ++stops;
    }
    EXPECT_GT(lines, 8);
    EXPECT_EQ(stops, 8);
}

}  // namespace

}  // namespace bridgetest
