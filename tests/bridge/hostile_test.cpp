// What others on the same host or broker can do to the bridge's operator features: a local HTTP
// client that holds or garbles the metrics endpoint, a client that floods Home Assistant's status
// topic, an operator who removes the journal, a resolver that hangs, and secrets that must never
// come out anywhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <regex>

#include "bridge/fixture.h"
#include "bridge/resolve.h"

namespace bridgetest {

namespace {

using camtest::wait_until;

int connect_to(const std::string &ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends request as it is and reads the answer until the server closes (or 10 s pass).
std::string http_raw(const std::string &ip, int port, const std::string &request) {
    int fd = connect_to(ip, port);
    if (fd < 0) return "";
    for (size_t off = 0; off < request.size();) {
        ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

int status_of(const std::string &response) {
    return response.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(response.c_str() + 9) : -1;
}

std::string body_of(const std::string &response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

std::string get(const std::string &ip, int port, const std::string &path) {
    return http_raw(ip, port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// Takes every free descriptor up to above FD_SETSIZE, as the sockets of a large fleet would.
struct Descriptors {
    std::vector<int> fds;
    // false when the limit of open files stops it first.
    bool fill() {
        for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
            fds.push_back(fd);
            if (fd >= FD_SETSIZE + 16) return true;
        }
        return false;
    }
    void release() {
        for (int fd : fds) close(fd);
        fds.clear();
    }
    ~Descriptors() { release(); }
};

}  // namespace

using BridgeHostile = BridgeFixture;

// The endpoint answers what it does not serve with the right status and keeps serving; camera
// names with quotes, backslashes and other scripts come out as valid label values;
// local clients that hold every connection it takes keep it from nobody but themselves: plates
// go on to the broker meanwhile, and it serves again once they go.
TEST_F(BridgeHostile, TheMetricsEndpointSurvivesItsLocalClients) {
    const int port = 19109;
    std::string nobody =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#nobody"));
    start_bridge(
        yaml("  - name: \"la\\\"ne\\\\2 入口\"\n    address: " + nobody + "\n    password_file: " + dir + "/campw\n",
             "http: {address: " + addr + ", port: " + std::to_string(port) + "}\n"));
    struct Case {
        const char *what;
        std::string request;
        int status;
        bool body;
    } cases[] = {
        {"query string", "GET /metrics?format=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, true},
        {"HEAD", "HEAD /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, false},
        {"POST with a body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
         405, true},
        {"DELETE", "DELETE /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, true},
        {"unknown path", "GET /metrics/../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, true},
        {"huge path", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 414,
         true},
        {"huge header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(40000, 'b') + "\r\n\r\n", 431, true},
        {"not HTTP", "hello there\r\nHost: x\r\n\r\n", 400, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string r = http_raw(addr, port, c.request);
        int st = status_of(r);
        // The server may cut a request it will not read instead of answering it: never a 200.
        if (c.status == 200) {
            EXPECT_EQ(st, 200) << r.substr(0, 200);
        } else {
            EXPECT_TRUE(st == c.status || (c.status >= 414 && st >= 400) || (c.status == 400 && st == -1))
                << r.substr(0, 200);
        }
        if (!c.body) {
            EXPECT_EQ(body_of(r), "");
        }
    }

    std::string m = body_of(get(addr, port, "/metrics"));
    ASSERT_NE(m.find("zevcam_bridge_camera_online{camera=\"lane1\"} 1"), std::string::npos) << m;
    EXPECT_NE(m.find("zevcam_bridge_camera_online{camera=\"la\\\"ne\\\\2 入口\"} 0"), std::string::npos) << m;
    const std::regex line_shape(
        R"([a-z_]+(\{[a-z_]+="([^"\\\n]|\\["\\n])*"(,[a-z_]+="([^"\\\n]|\\["\\n])*")*\})? \S+)");
    size_t lines = 0;
    for (size_t at = 0; at < m.size();) {
        size_t end = m.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text does not end in a line feed";
        std::string line = m.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# ", 0) == 0) continue;
        ++lines;
        EXPECT_TRUE(std::regex_match(line, line_shape)) << line;
    }
    EXPECT_GT(lines, 10u);

    // Slow clients: each sends half a request and waits, well past what the server takes.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        int fd = connect_to(addr, port);
        if (fd < 0) break;
        const char half[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
        send(fd, half, sizeof half - 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    EXPECT_GE(slow.size(), 17u);
    for (int i = 1; i <= 3; ++i) ASSERT_GT(push(i), 0);
    EXPECT_TRUE(wait_plates(3)) << "the held endpoint holds up the plates";
    for (int fd : slow) close(fd);
    EXPECT_TRUE(wait_until([&] { return status_of(get(addr, port, "/healthz")) == 200; }, 30000))
        << "the endpoint does not serve again once the slow clients left";
}

// An operator who opens the endpoint to other hosts (allowed: a scraper elsewhere) is told so once;
// on loopback nothing is said. Only bound here: the test's requests stay on its own address.
TEST_F(BridgeHostile, AnEndpointOpenToOtherHostsIsWarnedOf) {
    struct Case {
        std::string address;
        int port;
        bool warned;
    } cases[] = {{"0.0.0.0", 19113, true}, {addr, 19114, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        camtest::LogCapture log;
        start_bridge(yaml("", "http: {address: " + c.address + ", port: " + std::to_string(c.port) + "}\n"));
        log.attach();
        EXPECT_EQ(status_of(get(addr, c.port, "/healthz")), 200);
        stop_bridge();
        EXPECT_EQ(log.count("is not a loopback address"), c.warned ? 1 : 0);
    }
}

// A host with many open files (a large fleet: sockets of hundreds of cameras): the endpoint's
// connections get descriptors above what select() can watch, and must still be served.
TEST_F(BridgeHostile, TheMetricsEndpointServesOnDescriptorsAboveSelectsLimit) {
    const int port = 19110;
    start_bridge(yaml("", "http: {address: " + addr + ", port: " + std::to_string(port) + "}\n"));
    Descriptors held;
    if (!held.fill()) GTEST_SKIP() << "cannot open enough files (ulimit -n)";
    std::string r = get(addr, port, "/healthz");
    held.release();
    EXPECT_EQ(status_of(r), 200) << r;
}

// The same host, its broker connection lost: the socket of the new one comes above FD_SETSIZE, and
// plates still reach the broker.
TEST_F(BridgeHostile, TheBrokerIsReachedAgainOnADescriptorAboveSelectsLimit) {
    Relay relay(addr, kRelayPort, addr, kBrokerPort);
    ASSERT_TRUE(relay.start());
    start_bridge(yaml("", "", kRelayPort));
    Descriptors held;
    if (!held.fill()) GTEST_SKIP() << "cannot open enough files (ulimit -n)";
    std::string why;
    relay.close();
    EXPECT_TRUE(wait_until([&] { return !br->healthy(&why); }, 20000));
    // Whatever the lost connection frees below the limit is taken meanwhile (by other cameras).
    auto take_freed = [&] { held.fill(); };
    take_freed();
    relay.open();
    EXPECT_TRUE(wait_until([&] { return take_freed(), br->healthy(&why); }, 30000)) << why;
    for (int i = 1; i <= 3; ++i) ASSERT_GT(push(i), 0);
    EXPECT_TRUE(wait_plates(3)) << plates_received().size() << " of 3 plates";
    stop_bridge();
}

// The journal's file removed under the running bridge: /healthz says so, for what is stored from
// then on is found by no later start.
TEST_F(BridgeHostile, HealthSaysWhenTheJournalFileIsGone) {
    const int port = 19111;
    start_bridge(yaml("", "http: {address: " + addr + ", port: " + std::to_string(port) + "}\n"));
    ASSERT_EQ(status_of(get(addr, port, "/healthz")), 200);
    ASSERT_EQ(unlink((dir + "/journal.db").c_str()), 0);
    std::string r = get(addr, port, "/healthz");
    EXPECT_EQ(status_of(r), 503) << r;
    EXPECT_NE(body_of(r).find("journal not writable"), std::string::npos) << r;
}

// Any client of the broker can say "online" on Home Assistant's status topic, as often as it
// likes: the cameras are announced again, but not once per message, and the log says it as often.
TEST_F(BridgeHostile, AFloodOfHomeAssistantStartsIsAnsweredByFewAnnouncements) {
    camtest::LogCapture log;
    start_bridge(yaml("", "discovery: true\n"));
    log.attach();
    const std::string t = "homeassistant/device/bridge-test/lane1/config";
    ASSERT_TRUE(sub.wait_for(t, 1, 5000));
    size_t before = sub.on(t).size();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sub.publish("homeassistant/status", "online"));
    // A command refused at once: its result comes after whatever the flood made the bridge send.
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/gate", "not json"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", 1, 10000));
    EXPECT_LE(sub.on(t).size(), before + 2) << "one announcement per message";
    // The flood is answered all the same.
    EXPECT_TRUE(wait_until([&] { return sub.on(t).size() >= before + 1; }, 10000));
    stop_bridge();
    EXPECT_LE(log.count("announcing the cameras again"), 2);
}

// What a resolver may hand back for a name: only one complete IPv4 address goes to the library;
// anything else is a name that does not resolve (nothing is contacted here).
TEST(BridgeResolve, OnlyOneCompleteIPv4AddressIsTaken) {
    struct Case {
        const char *answer;
        bool taken;
    } cases[] = {{"127.0.0.9", true},
                 {"::1", false},
                 {"127.1", false},
                 {"", false},
                 {"127.0.0.9 127.0.0.10", false},
                 {"127.0.0.9\n", false},
                 {"0x7f.0.0.1", false},
                 {"127.0.0.256", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        bridge::set_resolver([&](const std::string &, std::string *ip, std::string *) {
            *ip = c.answer;
            return true;
        });
        std::string ip, err;
        EXPECT_EQ(bridge::resolve_ipv4("cam.site.test", &ip, &err), c.taken) << ip;
        if (!c.taken) {
            EXPECT_NE(err, "");
        }
    }
    bridge::set_resolver(nullptr);
}

// A camera whose name never resolves (the lookup hangs) holds up no other camera, nor the broker.
TEST_F(BridgeHostile, AHangingLookupHoldsUpNoOtherCamera) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false, entered = false;
    bridge::set_resolver([&](const std::string &n, std::string *, std::string *err) {
        std::unique_lock<std::mutex> lk(mu);
        if (n == "stuck.site.test") {
            entered = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
            return *err = "no such name", false;
        }
        return *err = "no such name", false;
    });
    start_bridge(yaml("  - name: lane9\n    address: stuck.site.test\n    password_file: " + dir + "/campw\n"), false);
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered; }));
    }
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 20000));
    ASSERT_GT(push(1), 0);
    EXPECT_TRUE(wait_plates(1));
    {
        std::lock_guard<std::mutex> lk(mu);
        release = true;
    }
    cv.notify_all();
    stop_bridge();
    bridge::set_resolver(nullptr);
}

// A camera whose password is changed under the running bridge (the camera restarts with it): the
// status says the refusal, not "offline"; set back, the camera is online again by itself.
TEST_F(BridgeHostile, APasswordChangedOnTheCameraWhileConnectedIsSaidAndRecovered) {
    camtest::LogCapture log;
    start_bridge(yaml());
    log.attach();
    cam.stop();
    auto other = std::make_unique<camsim::Camera>(camsim::Config{addr, 9117, "admin", "changed-on-site"});
    std::string err;
    ASSERT_TRUE(other->start(&err)) << err;
    EXPECT_TRUE(wait_until(
        [&] { return last_payload("zevcam/lane1/status") == "login refused: wrong user or password"; }, 60000))
        << last_payload("zevcam/lane1/status");
    other->stop();
    other = std::make_unique<camsim::Camera>(camsim::Config{addr, 9117, "admin", kCameraSecret});
    camsim::DeviceState back_dev{*other};
    ASSERT_TRUE(other->start(&err)) << err;
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 60000))
        << last_payload("zevcam/lane1/status");
    EXPECT_TRUE(wait_until([&] { return back_dev.lpr_subscribed(); }, 20000)) << "not subscribed again";
    stop_bridge();
    other->stop();
    EXPECT_EQ(log.count("lane1: login refused: wrong user or password"), 1);
}

// The camera's and the broker's passwords appear in no log line, no message on the broker (status,
// discovery, stats, results) and no metric, through a refused login and a recovery.
TEST_F(BridgeHostile, NoSecretComesOutAnywhere) {
    const int port = 19112;
    std::ofstream(dir + "/mqttpw") << kMqttSecret << "\n";
    std::ofstream(dir + "/campw") << kCameraSecret << "-wrong\n";
    Subscriber all;
    ASSERT_TRUE(all.connect(addr, kBrokerPort, {"#", "$SYS/#"}));
    camtest::LogCapture log;
    std::string text = yaml(
        "", "discovery: true\nstats_interval: 1\nhttp: {address: " + addr + ", port: " + std::to_string(port) + "}\n");
    text.replace(text.find("  client_id:"), 0, "  user: bridge\n  password_file: " + dir + "/mqttpw\n");
    start_bridge(text, false);
    log.attach();
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status").rfind("login refused", 0) == 0; }, 15000));
    // The camera's password is made to match: the status goes back to online by itself.
    cam.stop();
    camsim::Camera fixed{camsim::Config{addr, 9117, "admin", std::string(kCameraSecret) + "-wrong"}};
    camsim::DeviceState fixed_dev{fixed};
    std::string err;
    ASSERT_TRUE(fixed.start(&err)) << err;
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 60000))
        << last_payload("zevcam/lane1/status");
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/gate", "not json"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", 1, 10000));
    ASSERT_TRUE(sub.wait_for("zevcam/bridge/stats", 1, 10000));
    std::string metrics = body_of(get(addr, port, "/metrics")) + body_of(get(addr, port, "/healthz"));
    stop_bridge();
    fixed.stop();
    EXPECT_NE(metrics.find("zevcam_bridge_camera_online"), std::string::npos);
    for (const std::string secret : {kCameraSecret, kMqttSecret}) {
        SCOPED_TRACE(secret);
        for (const auto &l : log.lines()) EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
        for (const auto &m : all.messages()) {
            EXPECT_EQ(m.payload.find(secret), std::string::npos) << m.topic;
            EXPECT_EQ(m.topic.find(secret), std::string::npos) << m.topic;
        }
        EXPECT_EQ(metrics.find(secret), std::string::npos);
    }
    all.disconnect();
}

// A broker that takes each connection and drops it at once, for ever (before or after accepting
// the session): the bridge keeps its back-off, never a tight loop, and says so in few lines.
TEST_F(BridgeHostile, ABrokerThatDropsEveryConnectionIsTriedAtTheBackOffsPace) {
    const int port = 18841;
    for (bool connack : {false, true}) {
        SCOPED_TRACE(connack ? "dropped after CONNACK" : "dropped before CONNACK");
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(lfd, 16), 0);
        std::mutex mu;
        std::vector<std::chrono::steady_clock::time_point> accepts;
        std::thread server([&] {
            for (;;) {
                int fd = accept(lfd, nullptr, nullptr);
                if (fd < 0) return;
                {
                    std::lock_guard<std::mutex> lk(mu);
                    accepts.push_back(std::chrono::steady_clock::now());
                }
                if (connack) {
                    char buf[512];
                    timeval tv{5, 0};
                    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    if (recv(fd, buf, sizeof buf, 0) > 0) {
                        const unsigned char ack[] = {0x20, 0x03, 0x00, 0x00, 0x00};  // v5, accepted
                        send(fd, ack, sizeof ack, MSG_NOSIGNAL);
                    }
                }
                close(fd);
            }
        });
        camtest::LogCapture log;
        std::string text = yaml("", "", port);
        text.replace(text.find("reconnect_max_s: 1"), 18, "reconnect_max_s: 2");
        start_bridge(text, false);
        log.attach();
        const size_t kAttempts = 8;
        EXPECT_TRUE(wait_until(
            [&] {
                std::lock_guard<std::mutex> lk(mu);
                return accepts.size() >= kAttempts;
            },
            60000));
        stop_bridge();
        shutdown(lfd, SHUT_RDWR);
        close(lfd);
        server.join();
        std::lock_guard<std::mutex> lk(mu);
        for (size_t i = 1; i < accepts.size(); ++i)
            EXPECT_GE(std::chrono::duration<double>(accepts[i] - accepts[i - 1]).count(), 0.9)
                << "attempt " << i + 1 << " right after the one before";
        int lines = 0;
        for (const auto &l : log.lines()) lines += l.text.rfind("MQTT:", 0) == 0 ? 1 : 0;
        // Taken and lost twice, then the clash said once; nothing more while it lasts.
        EXPECT_LE(lines, connack ? 5 : 1) << "MQTT lines for " << accepts.size() << " attempts";
    }
}

}  // namespace bridgetest
