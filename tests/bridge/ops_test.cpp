// The bridge as a service: what it says on standard error and where, a broker restart right after
// connecting, /metrics and /healthz read by a real HTTP client, cameras and brokers by host name,
// and a camera that refuses the bridge's password.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "bridge/fixture.h"
#include "bridge/resolve.h"

namespace bridgetest {

namespace {

using camtest::wait_until;

std::string file_text(const std::string &path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// GET with curl (status code on the last line), or "" when curl is missing.
std::string http_get(const std::string &url) {
    std::string cmd = "curl -s --noproxy '*' --max-time 10 -w '\\n%{http_code}' '" + url + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The value of one sample line ("name{labels} value"), or -1 when absent.
double sample(const std::string &metrics, const std::string &series) {
    size_t at = metrics.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return atof(metrics.c_str() + at + series.size() + 2);
}

}  // namespace

using BridgeOps = BridgeFixture;

// Without any log configuration the bridge says on standard error, as UTF-8 under the C locale,
// that the broker cannot be reached (once, not once per attempt) and then that it connected; the
// camera's name of another script comes out whole. --log-config sends the lines elsewhere.
TEST_F(BridgeOps, ItSaysOnStandardErrorWhatIsWrongOncePerChange) {
    sub.disconnect();
    broker.stop();
    // A second camera where nothing listens: the library's own lines (ERROR, in Chinese) of it.
    std::string nobody =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#nobody"));
    std::string text = yaml("  - name: lane2\n    address: " + nobody + "\n    password_file: " + dir + "/campw\n");
    text.replace(text.find("name: lane1"), 11, "name: \"入口-1\"");
    write_config(text);
    setenv("LC_ALL", "C", 1);
    Child bridge;
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until(
        [&] { return file_text(dir + "/bridge.log").find("cannot reach the broker") != std::string::npos; }, 20000))
        << file_text(dir + "/bridge.log");
    ASSERT_TRUE(wait_until(
        [&] { return file_text(dir + "/bridge.log").find("入口-1: connected to") != std::string::npos; }, 20000))
        << file_text(dir + "/bridge.log");
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(
        wait_until([&] { return file_text(dir + "/bridge.log").find("MQTT: connected") != std::string::npos; }, 20000));
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(8000), 0);
    unsetenv("LC_ALL");
    std::string log = file_text(dir + "/bridge.log");
    EXPECT_EQ(count_of(log, "cannot reach the broker"), 1u) << log;
    EXPECT_NE(log.find("journal: opened"), std::string::npos) << log;
    EXPECT_EQ(log.find("??"), std::string::npos) << log;
    size_t lib = log.find("ERROR root - " + nobody);
    ASSERT_NE(lib, std::string::npos) << "no line of the library: " << log;
    std::string line = log.substr(lib, log.find('\n', lib) - lib);
    bool utf8 = false;
    for (unsigned char ch : line) utf8 = utf8 || ch >= 0x80;
    EXPECT_TRUE(utf8) << line;
    EXPECT_EQ(log.find("DEBUG"), std::string::npos) << "DEBUG lines at the default level: " << log;

    // A log4cxx configuration named on the command line takes over: nothing on standard error.
    std::ofstream(dir + "/file.properties")
        << "log4j.rootLogger=INFO, f\nlog4j.appender.f=org.apache.log4j.FileAppender\n"
           "log4j.appender.f.File=" +
               dir +
               "/via-file.log\n"
               "log4j.appender.f.layout=org.apache.log4j.PatternLayout\n"
               "log4j.appender.f.layout.ConversionPattern=%p %m%n\n";
    Child second;
    ASSERT_TRUE(second.start(bridge_path(), {"--log-config", dir + "/file.properties", dir + "/bridge.yaml"},
                             dir + "/bridge2.log", dir));
    ASSERT_TRUE(wait_until(
        [&] { return file_text(dir + "/via-file.log").find("MQTT: connected") != std::string::npos; }, 20000));
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(8000), 0);
    EXPECT_EQ(file_text(dir + "/bridge2.log").find("MQTT:"), std::string::npos) << file_text(dir + "/bridge2.log");
}

// A broker that restarts within seconds of taking the bridge is no client-id clash: the bridge
// comes back at its normal pace (not after reconnect_max_s, an hour here) and the plates that
// waited in the journal go out.
TEST_F(BridgeOps, ABrokerRestartRightAfterConnectingIsRetriedAtTheNormalPace) {
    std::string text = yaml();
    text.replace(text.find("reconnect_max_s: 1"), 18, "reconnect_max_s: 3600");
    start_bridge(text);
    sub.disconnect();
    broker.stop();
    for (int i = 1; i <= 3; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_until([&] { return br->counters().events_in == 3; }));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#"}));
    EXPECT_TRUE(wait_plates(3, 60000)) << plates_received().size() << " of 3 plates after the broker came back";
}

// /metrics in the Prometheus text format, its figures those of what the test sent; /healthz 200
// while the broker is connected, 503 with the reason once it is gone.
TEST_F(BridgeOps, MetricsAndHealthAreServedOnTheConfiguredAddress) {
    if (system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
    const std::string base = "http://" + addr + ":19108";
    start_bridge(yaml("", "http: {address: " + addr + ", port: 19108}\n"));
    for (int i = 1; i <= 4; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_plates(4));
    std::string m;
    ASSERT_TRUE(wait_until([&] {
        m = http_get(base + "/metrics");
        return sample(m, "zevcam_bridge_plates_published_total{camera=\"lane1\"}") == 4;
    })) << m;
    EXPECT_EQ(m.substr(m.rfind('\n') + 1), "200");
    struct {
        const char *series;
        double value;
    } expected[] = {
        {"zevcam_bridge_camera_online{camera=\"lane1\"}", 1},
        {"zevcam_bridge_plates_received_total{camera=\"lane1\"}", 4},
        {"zevcam_bridge_broker_connected", 1},
        {"zevcam_bridge_journal_events", 0},
        {"zevcam_bridge_journal_oldest_age_seconds", 0},
        {"zevcam_bridge_reports_dropped_total{camera=\"lane1\",reason=\"callback_queue\"}", 0},
        {"zevcam_bridge_reports_dropped_total{reason=\"journal\"}", 0},
        {"zevcam_bridge_camera_login_failures_total{camera=\"lane1\"}", 0},
    };
    for (const auto &e : expected) EXPECT_EQ(sample(m, e.series), e.value) << e.series << "\n" << m;
    EXPECT_GE(sample(m, "zevcam_bridge_publish_latency_seconds_count"), 4);
    EXPECT_NE(m.find("# TYPE zevcam_bridge_plates_received_total counter"), std::string::npos);
    EXPECT_EQ(http_get(base + "/healthz"), "ok\n\n200");
    EXPECT_EQ(http_get(base + "/nothing").substr(http_get(base + "/nothing").rfind('\n') + 1), "404");

    sub.disconnect();
    broker.stop();
    std::string h;
    ASSERT_TRUE(wait_until([&] { return (h = http_get(base + "/healthz")).find("503") != std::string::npos; }, 20000))
        << h;
    EXPECT_NE(h.find("broker not connected"), std::string::npos) << h;
    for (int i = 5; i <= 6; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_until([&] {
        m = http_get(base + "/metrics");
        return sample(m, "zevcam_bridge_journal_events") == 2;
    })) << m;
    EXPECT_EQ(sample(m, "zevcam_bridge_broker_connected"), 0);
    EXPECT_EQ(sample(m, "zevcam_bridge_plates_received_total{camera=\"lane1\"}"), 6);
}

// Cameras and the broker by name: looked up at every attempt (a resolver of the test's own, so
// that no name leaves this host), what a name resolved to is said, a camera that moves to another
// address is found there, and a name that does not resolve is said once, not once per attempt.
TEST_F(BridgeOps, NamesAreResolvedAtEachAttemptAndACameraThatMovesIsFoundAgain) {
    std::string other =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#moved"));
    std::mutex mu;  // guards names
    std::map<std::string, std::string> names = {{"mqtt.site.test", addr}, {"gate-1.site.test", addr}};
    bridge::set_resolver([&](const std::string &n, std::string *ip, std::string *err) {
        std::lock_guard<std::mutex> lk(mu);
        auto it = names.find(n);
        if (it == names.end()) return *err = "no such name", false;
        *ip = it->second;
        return true;
    });
    camtest::LogCapture log;
    std::string text = yaml("  - name: lane9\n    address: nowhere.site.test\n    password_file: " + dir + "/campw\n");
    text.replace(text.find("host: " + addr), 6 + addr.size(), "host: mqtt.site.test");
    text.replace(text.find("address: " + addr), 9 + addr.size(), "address: gate-1.site.test");
    start_bridge(text);
    log.attach();
    EXPECT_TRUE(wait_until([&] { return log.contains("lane9: the name nowhere.site.test does not resolve"); }));

    // The camera moves: a new camera answers on the other address, the old one goes away.
    camsim::Camera moved{camsim::Config{other, 9117, "admin", kCameraSecret}};
    camsim::DeviceState moved_dev{moved};
    std::string err;
    ASSERT_TRUE(moved.start(&err)) << err;
    {
        std::lock_guard<std::mutex> lk(mu);
        names["gate-1.site.test"] = other;
    }
    sub.clear();
    cam.stop();
    EXPECT_TRUE(wait_until([&] { return moved_dev.lpr_subscribed(); }, 30000)) << "the camera was not found again";
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
    camsim::PlateRecord r;
    r.plate_num = "MOVED1";
    ASSERT_GT(moved_dev.push_plate(r), 0);
    EXPECT_TRUE(wait_until([&] {
        auto p = plates_received();
        return !p.empty() && p.back() == "MOVED1";
    }));
    stop_bridge();
    moved.stop();
    bridge::set_resolver(nullptr);
    EXPECT_EQ(log.count("nowhere.site.test does not resolve"), 1) << "said once per attempt";
    EXPECT_TRUE(log.contains("gate-1.site.test resolves to " + addr));
    EXPECT_TRUE(log.contains("gate-1.site.test resolves to " + other));
    EXPECT_TRUE(log.contains("MQTT: mqtt.site.test resolves to " + addr));
    // The system's resolver: "localhost" is loopback (looked up, never contacted).
    std::string ip;
    ASSERT_TRUE(bridge::resolve_ipv4("localhost", &ip, &err)) << err;
    EXPECT_EQ(ip.rfind("127.", 0), 0u) << ip;
}

// A camera that refuses the bridge's password: said as such, in the log and on the camera's status
// topic, and tried again at the bridge's pace.
TEST_F(BridgeOps, AWrongCameraPasswordIsSaidAsSuch) {
    std::ofstream(dir + "/campw") << "not-the-password\n";
    camtest::LogCapture log;
    start_bridge(yaml(), false);
    log.attach();
    EXPECT_TRUE(wait_until(
        [&] { return last_payload("zevcam/lane1/status") == "login refused: wrong user or password"; }, 15000))
        << last_payload("zevcam/lane1/status");
    // Tried again at the bridge's pace (1, 2, 4 ... s), and said once, not at every attempt.
    EXPECT_TRUE(wait_until([&] { return cam.count(camsim::kLoginId) >= 3; }, 30000)) << cam.count(camsim::kLoginId);
    stop_bridge();
    EXPECT_EQ(log.count("lane1: login refused: wrong user or password"), 1);
    EXPECT_EQ(log.count("cannot connect"), 0) << "the refusal is taken for a dead camera";
}

}  // namespace bridgetest
