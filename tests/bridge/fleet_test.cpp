// What other bridges, the broker, hostile MQTT clients, the disk and the operator can do to a
// bridge: a second bridge on the same journal, with the same client id or on the same prefix;
// response topics aimed at command or the bridge's own topics; commands the camera would get
// wrong; a disk that fills up, a damaged journal; a broker that refuses the login, takes no large
// packets or acknowledges nothing; camera names that discovery would mix up; SIGTERM at any time.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "bridge/fixture.h"
#include "bridge/journal.h"

namespace bridgetest {

namespace {

using camtest::wait_until;

std::string file_text(const std::string &path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Whether the process pid is the bridge with SIGTERM taken: its main thread blocks the signals
// it waits for with sigwait before it opens the journal, the broker connection or any camera,
// and every thread started later inherits that (the main thread's own mask leaves them out
// while it waits in sigwait). From then on a SIGTERM stops it in order.
// Under an emulator (qemu-user through binfmt_misc, which the kernel shows as the process's
// program) the masks in /proc are the emulator's own, not the bridge's: there the first line the
// bridge logs, the journal's, says it instead (in its log from log_from on: earlier runs append to it).
bool bridge_takes_sigterm(int pid, const std::string &log_path, size_t log_from) {
    auto field = [](const std::string &status_path, const std::string &key) {
        std::ifstream f(status_path);
        for (std::string line; std::getline(f, line);)
            if (line.rfind(key, 0) == 0) return line.substr(key.size());
        return std::string();
    };
    const std::string proc = "/proc/" + std::to_string(pid);
    if (field(proc + "/status", "Name:").find("zevcam-bridge") == std::string::npos) return false;  // not yet run
    char exe[4096];
    ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0 && std::string(exe, static_cast<size_t>(n)).find("zevcam-bridge") == std::string::npos)
        return file_text(log_path).find("journal: opened", log_from) != std::string::npos;
    DIR *tasks = opendir((proc + "/task").c_str());
    if (tasks == nullptr) return false;
    bool blocked = false;
    while (dirent *e = readdir(tasks)) {
        std::string mask = field(proc + "/task/" + e->d_name + "/status", "SigBlk:");
        if (!mask.empty() && ((std::stoull(mask, nullptr, 16) >> (SIGTERM - 1)) & 1)) blocked = true;
    }
    closedir(tasks);
    return blocked;
}

}  // namespace

using BridgeFleet = BridgeFixture;

// A second bridge in this process, from the test's configuration text with its own journal and
// its one camera renamed lane2 on an address of its own; started, or nullptr (the test fails).
std::unique_ptr<bridge::Bridge> start_second_bridge(const std::string &addr, std::string text) {
    std::string other =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#lane2"));
    text.replace(text.find("journal.db"), 10, "journal2.db");
    const std::string lane1 = "name: lane1\n    address: " + addr;
    text.replace(text.find(lane1), lane1.size(), "name: lane2\n    address: " + other);
    bridge::Config cfg;
    std::vector<std::string> errors;
    EXPECT_TRUE(bridge::parse_config_text(text, &cfg, &errors)) << (errors.empty() ? "" : errors[0]);
    if (!errors.empty()) return nullptr;
    auto second = std::make_unique<bridge::Bridge>(cfg);
    std::string err;
    EXPECT_TRUE(second->start(&err)) << err;
    return err.empty() ? std::move(second) : nullptr;
}

// Two bridges on one journal would publish, and delete, each other's events: the second one
// started is refused, and gets the journal once the first has closed it.
TEST_F(BridgeFleet, ASecondBridgeOnTheSameJournalIsRefused) {
    std::string p = dir + "/shared.db";
    bridge::Journal a, b;
    std::string err;
    ASSERT_TRUE(a.open(p, 100, 1 << 20, &err)) << err;
    EXPECT_FALSE(b.open(p, 100, 1 << 20, &err)) << "two journals open on one file";
    EXPECT_NE(err.find("in use"), std::string::npos) << err;
    a.close();
    EXPECT_TRUE(b.open(p, 100, 1 << 20, &err)) << err;

    // The program says so and exits 1, leaving the running bridge alone.
    start_bridge(yaml());
    std::string text = yaml();
    text.replace(text.find("client_id: bridge-test"), 22, "client_id: bridge-two");
    write_config(text);
    Child second;
    ASSERT_TRUE(second.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/second.log", dir));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(file_text(dir + "/second.log").find("in use"), std::string::npos) << file_text(dir + "/second.log");
    ASSERT_GT(push(1), 0);
    ASSERT_TRUE(wait_plates(1));
    EXPECT_EQ(plates_received(), std::vector<std::string>{plate_name(1)});
}

// A command's sender chooses the v5 response topic: the bridge answers there unless the topic is
// one of its own (plates, status, discovery), where a forged answer would pass for the bridge's,
// a command topic, or one of the broker's ($SYS).
TEST_F(BridgeFleet, ResponseTopicsInTheBridgesOwnTopicsAreNotUsed) {
    start_bridge(yaml("", "discovery: true\n"));
    ASSERT_TRUE(sub.wait_for("homeassistant/device/bridge-test/lane1/config", 1, 5000));
    Subscriber replies;
    ASSERT_TRUE(replies.connect(addr, kBrokerPort, {"#"}));
    cam.clear_received();
    // Command topics among them: the answer would come back to this bridge, or go to another site's,
    // as a command (here: open the gate), sent in the bridge's name.
    const std::vector<std::string> own = {"zevcam/lane1/cmd/gate", "site2/zevcam/lane1/cmd/gate",
                                          "zevcam/lane1/plate",    "zevcam/bridge/status",
                                          "zevcam/lane2/status",   "homeassistant/device/bridge-test/lane1/config",
                                          "$SYS/broker/uptime"};
    int n = 0;
    for (const auto &t : own) {
        ASSERT_TRUE(
            sub.publish("zevcam/lane1/cmd/backlight", "{\"level\":3,\"id\":" + std::to_string(++n) + "}", t, "corr"));
        ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", static_cast<size_t>(n), 10000)) << t;
        EXPECT_EQ(Json(sub.on("zevcam/lane1/result").back().payload).num("code"), 0);
    }
    // An answer that may go out comes after the ones refused: when it is there, they would be too.
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/backlight", "{\"level\":4}", "replies/ok", "corr"));
    ASSERT_TRUE(replies.wait_for("replies/ok", 1, 10000));
    for (const auto &t : own)
        for (const auto &m : replies.on(t)) EXPECT_EQ(m.payload.find("\"command\""), std::string::npos) << t;
    EXPECT_EQ(last_payload("zevcam/bridge/status"), "online");
    for (const auto &m : commands_seen()) EXPECT_EQ(m.json().find("gpio"), std::string::npos) << m.json();
}

// A disk that fills up (here: a file size limit) must neither kill the bridge (SIGXFSZ) nor hide
// the events it could not store: they are counted as dropped, the rest is published.
TEST_F(BridgeFleet, AFullDiskDoesNotKillTheBridgeAndItsLossIsCounted) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    Relay relay(addr, kRelayPort, addr, kBrokerPort);
    ASSERT_TRUE(relay.start());
    write_config(yaml("", "stats_interval: 1\n", kRelayPort));
    std::ofstream(dir + "/log4cxx.properties") << "log4j.rootLogger=OFF\nlog4j.logger.zevcam.bridge=INFO, out\n"
                                                  "log4j.appender.out=org.apache.log4j.ConsoleAppender\n"
                                                  "log4j.appender.out.layout=org.apache.log4j.PatternLayout\n"
                                                  "log4j.appender.out.layout.ConversionPattern=%c %p %m%n\n";
    Child bridge;
    ASSERT_TRUE(bridge.start("/usr/bin/prlimit", {"--fsize=400000", "--", bridge_path(), dir + "/bridge.yaml"},
                             dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
    ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed(); }));
    relay.close();
    camsim::PlateRecord r;
    r.full_pic = std::string(90000, 'F');
    for (int i = 1; i <= 8; ++i) {
        r.plate_num = plate_name(i);
        ASSERT_GT(dev.push_plate(r), 0);
    }
    ASSERT_TRUE(wait_until([&] { return cam.count(camsim::kLprResultId) >= 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(bridge.running()) << "the bridge died when the journal could not grow: " << bridge.wait(0);
    sub.clear();
    relay.open();
    // Every event stored goes out; with the disk still full, the journal may not be able to
    // remove them yet (they would come again after a reconnect, as unacknowledged ones do).
    auto accounted = [&] {
        auto st = sub.on("zevcam/bridge/stats");
        return st.empty() ? -1.0
                          : Json(st.back().payload).num("dropped") + static_cast<double>(plates_received().size());
    };
    EXPECT_TRUE(wait_until([&] { return accounted() == 8; }, 15000))
        << accounted() << " of 8 plates published or counted as dropped\n"
        << last_payload("zevcam/bridge/stats") << "\n"
        << file_text(dir + "/bridge.log");
    EXPECT_GE(plates_received().size(), 4u);
    EXPECT_GE(Json(last_payload("zevcam/bridge/stats")).num("dropped"), 1);
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(), 0);
}

// Two bridges given the same client id throw each other off the broker: the one thrown off says
// why and stays away for a while, instead of taking the place back every second for ever.
TEST_F(BridgeFleet, ABridgeThrownOffByTheSameClientIdSaysSoAndBacksOff) {
    auto slow = [](std::string t) { return t.replace(t.find("reconnect_max_s: 1"), 18, "reconnect_max_s: 20"); };
    start_bridge(slow(yaml()));
    // The first bridge's own "online" is in before the count starts (its camera may come online
    // as the bridge connects, and say so first).
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "online"; }, 10000));
    sub.clear();
    auto second = start_second_bridge(addr, slow(yaml()));
    ASSERT_NE(second, nullptr);
    auto onlines = [&] {
        size_t n = 0;
        for (const auto &m : sub.on("zevcam/bridge/status")) n += m.payload == "online";
        return n;
    };
    // The count runs from the moment the second one took the connection over; a busy machine
    // only makes the bridges take it back less often.
    ASSERT_TRUE(wait_until(
        [&] {
            return file_text(dir + "/mosquitto.log").find("already connected, closing old connection") !=
                   std::string::npos;
        },
        20000));
    ASSERT_TRUE(wait_until([&] { return onlines() >= 1; }, 20000));
    // Each bridge is tried again once at the normal pace (a single early drop is a broker restart),
    // then takes the second drop in a row for a clash and stays away for reconnect_max_s.
    EXPECT_FALSE(wait_until([&] { return onlines() > 4; }, 4000))
        << "the two bridges took the connection from each other " << onlines() << " times in 4 s";
    second->stop(0);
}

// A broker that takes no packet above a size (max_packet_size): a picture larger than that can
// never go out. It is left out with a line, the rest of its event is published, and the events
// behind it are not held up for ever.
TEST_F(BridgeFleet, APictureLargerThanTheBrokerTakesDoesNotHoldUpTheJournal) {
    sub.disconnect();
    broker.stop();
    broker.set_extra("max_packet_size 60000\n");
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#"}));
    start_bridge(yaml());
    camsim::PlateRecord r;
    r.plate_num = plate_name(1);
    r.full_pic = std::string(70000, 'F');
    r.plate_pic = "CROP";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_GT(push(2), 0);
    ASSERT_TRUE(wait_plates(2, 10000)) << plates_received().size() << " plates published";
    EXPECT_EQ(plates_received(), (std::vector<std::string>{plate_name(1), plate_name(2)}));
    EXPECT_EQ(Json(sub.on("zevcam/lane1/plate")[0].payload).num("full_size"), 70000);
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate/crop", 2));
    EXPECT_EQ(sub.on("zevcam/lane1/plate/crop")[0].payload, "CROP");
    EXPECT_TRUE(wait_until([&] { return br->counters().waiting == 0; }));
}

// Camera names that differ only in characters an object id cannot carry (two Chinese names, say,
// or "Entry 1" and "Entry.1") keep apart in discovery: each camera has its own entities.
TEST_F(BridgeFleet, DiscoveryKeepsCamerasWithNamesOfOtherScriptsApart) {
    std::string second =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#exit"));
    std::string text = yaml("  - name: \"出口-1\"\n    address: " + second + "\n    password_file: " + dir + "/campw\n",
                            "discovery: true\n");
    text.replace(text.find("name: lane1"), 11, "name: \"入口-1\"");
    start_bridge(text, false);
    std::map<std::string, std::string> state_of;  // connectivity component -> its state topic
    auto connectivity = [&] {
        state_of.clear();
        for (const auto &m : sub.messages()) {
            if (m.topic.find("/device/") == std::string::npos || m.payload.empty()) continue;
            Json j(m.payload);
            cJSON *c = nullptr;
            cJSON_ArrayForEach(c, j.at("components")) {
                cJSON *dc = cJSON_GetObjectItem(c, "device_class");
                if (cJSON_IsString(dc) && std::string(dc->valuestring) == "connectivity")
                    state_of[m.topic + "#" + c->string] = cJSON_GetObjectItem(c, "state_topic")->valuestring;
            }
        }
        return state_of.size();
    };
    ASSERT_TRUE(wait_until([&] { return connectivity() >= 2; }))
        << state_of.size() << " connectivity entities for two cameras";
    std::set<std::string> states;
    for (const auto &e : state_of) states.insert(e.second);
    EXPECT_EQ(states, (std::set<std::string>{"zevcam/入口-1/status", "zevcam/出口-1/status"}));
    // Names of ASCII that give the same id apart, too; one that gives an id of its own keeps it.
    stop_bridge();
    sub.clear();
    std::string third =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#third"));
    text = yaml("  - name: \"Entry 1\"\n    address: " + second + "\n    password_file: " + dir + "/campw\n" +
                    "  - name: \"Entry.1\"\n    address: " + third + "\n    password_file: " + dir + "/campw\n",
                "discovery: true\n");
    start_bridge(text);
    EXPECT_TRUE(sub.wait_for("homeassistant/device/bridge-test/lane1/config", 1, 5000));
    ASSERT_TRUE(wait_until([&] { return connectivity() >= 3; }))
        << state_of.size() << " connectivity entities for three cameras";
}

// A journal file that is not a database (damaged, or overwritten): the bridge keeps it aside for
// whoever wants to look at it and starts with a new one, instead of refusing to start for ever.
TEST_F(BridgeFleet, ADamagedJournalIsKeptAsideAndANewOneStarted) {
    std::ofstream(dir + "/journal.db") << std::string(8192, 'x');
    write_config(yaml());
    Child bridge;
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(
        wait_until([&] { return last_payload("zevcam/lane1/status") == "online" || !bridge.running(); }, 10000));
    ASSERT_TRUE(bridge.running()) << file_text(dir + "/bridge.log");
    ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed(); }));
    ASSERT_GT(push(1), 0);
    ASSERT_TRUE(wait_plates(1));
    EXPECT_EQ(file_text(dir + "/journal.db.damaged"), std::string(8192, 'x'));
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(), 0);
}

// File names from a command: the camera splits its list at ';', ',' and blanks, and the library
// leaves out a name too long for its entry while reporting success. A name that would play as
// two files, or not at all, is refused with the field; good names reach the camera as sent. A
// payload far larger than any command is refused unparsed.
TEST_F(BridgeFleet, CommandsTheCameraWouldGetWrongAreRefused) {
    start_bridge(yaml());
    cam.clear_received();
    const std::vector<std::string> bad = {
        "{\"files\":[\"welcome home.wav\"]}",
        "{\"files\":[\"a.wav\",\"b.wav;reboot.wav\"]}",
        "{\"files\":[\"a.wav\",\"" + std::string(100, 'n') + ".wav\"]}",
        "{\"files\":\"a.wav;" + std::string(100, 'n') + ".wav\"}",
        "{\"files\":[\"a\\\"b.wav\"]}",
        "{\"files\":[\"a.wav\",\"\"]}",
    };
    size_t n = 0;
    for (const auto &payload : bad) {
        ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/broadcast", payload));
        ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", ++n, 5000)) << payload;
        Json r(sub.on("zevcam/lane1/result").back().payload);
        EXPECT_EQ(r.num("code"), ZEV_ERR_PARAM) << payload;
        EXPECT_EQ(r.str("error").rfind("files: ", 0), 0u) << payload << " -> " << r.str("error");
    }
    // A command far larger than any needs is not parsed at all.
    ASSERT_TRUE(
        sub.publish("zevcam/lane1/cmd/gpio", "{\"gpio\":1,\"value\":1,\"pad\":\"" + std::string(1 << 20, 'x') + "\"}"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", ++n, 5000));
    Json big(sub.on("zevcam/lane1/result").back().payload);
    EXPECT_EQ(big.num("code"), ZEV_ERR_PARAM);
    EXPECT_EQ(big.str("error").rfind("the payload is larger than", 0), 0u) << big.str("error");
    EXPECT_TRUE(commands_seen().empty()) << commands_seen()[0].json();
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/broadcast", "{\"files\":[\"welcome-home.wav\",\"door_1.wav\"]}"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", ++n, 5000));
    EXPECT_EQ(Json(sub.on("zevcam/lane1/result").back().payload).num("code"), 0);
    auto seen = commands_seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].json().find("\"fileIndex\":2,\"fileName\":\"door_1.wav\""), std::string::npos) << seen[0].json();
}

// A broker that refuses the bridge's login: tried again at the configured pace (not in a loop),
// said in the log, the password never; SIGTERM still ends the bridge at once.
TEST_F(BridgeFleet, ARefusedLoginIsTriedAgainCalmlyAndThePasswordStaysOutOfTheLog) {
    sub.disconnect();
    broker.stop();
    ASSERT_EQ(system(("mosquitto_passwd -c -b " + dir + "/passwd bridge right-one >/dev/null 2>&1 && chmod 0644 " +
                      dir + "/passwd && chmod 0755 " + dir)
                         .c_str()),
              0);
    broker.set_extra("allow_anonymous false\npassword_file " + dir + "/passwd\n");
    ASSERT_TRUE(broker.start());
    setenv("ZEV_TEST_MQTT_PW", kMqttSecret, 1);
    std::string text = yaml();
    text.replace(text.find("  keepalive:"), 0, "  user: bridge\n  password_env: ZEV_TEST_MQTT_PW\n");
    write_config(text);
    std::ofstream(dir + "/log4cxx.properties")
        << "log4j.rootLogger=DEBUG, out\nlog4j.appender.out=org.apache.log4j.ConsoleAppender\n"
           "log4j.appender.out.layout=org.apache.log4j.PatternLayout\n"
           "log4j.appender.out.layout.ConversionPattern=%c %p %m%n\n";
    auto attempts = [&] {  // the logins the broker refused
        std::string broker_log = file_text(dir + "/mosquitto.log");
        size_t n = 0;
        for (size_t at = broker_log.find("not authorised"); at != std::string::npos;
             at = broker_log.find("not authorised", at + 1))
            ++n;
        return n;
    };
    auto t0 = std::chrono::steady_clock::now();
    Child bridge;
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until([&] { return attempts() >= 4; }, 30000)) << file_text(dir + "/mosquitto.log");
    ASSERT_TRUE(bridge.running());
    // One attempt a second at most (the configured pace): the attempts so far against the time
    // since the start, which a busy machine only makes longer.
    size_t n = attempts();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(static_cast<double>(n), seconds + 2) << "logins tried in a loop: " << n << " in " << seconds << " s";
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(20000), 0);
    std::string log = file_text(dir + "/bridge.log");
    EXPECT_NE(log.find("MQTT: connection refused"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(log.find(kMqttSecret), std::string::npos) << "the broker password is in the log";
    EXPECT_EQ(log.find(kCameraSecret), std::string::npos) << "the camera's password is in the log";
}

// Two bridges on one broker and one prefix, each with its own client id: both stay connected,
// and each answers only the commands of its own cameras.
TEST_F(BridgeFleet, TwoBridgesOnOnePrefixEachAnswerForTheirOwnCameras) {
    start_bridge(yaml());
    std::string text = yaml();
    text.replace(text.find("client_id: bridge-test"), 22, "client_id: bridge-two");
    auto second = start_second_bridge(addr, text);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane2/status") == "offline"; }, 5000));
    ASSERT_TRUE(sub.publish("zevcam/lane2/cmd/trigger", "{\"id\":2}"));
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/trigger", "{\"id\":1}"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", 1, 10000));
    ASSERT_TRUE(sub.wait_for("zevcam/lane2/result", 1, 10000));
    ASSERT_TRUE(wait_plates(1));  // the one the trigger took
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sub.on("zevcam/lane1/result").size(), 1u) << "a command answered by both bridges";
    EXPECT_EQ(sub.on("zevcam/lane2/result").size(), 1u);
    EXPECT_EQ(Json(sub.on("zevcam/lane1/result")[0].payload).num("code"), 0);
    EXPECT_EQ(Json(sub.on("zevcam/lane2/result")[0].payload).num("code"), ZEV_ERR_NOT_CONNECTED);
    EXPECT_EQ(sub.on("zevcam/lane1/plate").size(), 1u) << "a plate published by both bridges";
    size_t onlines = 0;
    for (const auto &m : sub.on("zevcam/bridge/status")) onlines += m.payload == "online";
    EXPECT_EQ(onlines, 2u) << "a bridge lost its connection";
    second->stop(0);
}

// A broker that holds the connection but acknowledges nothing (frozen), with a small in-flight
// limit, while the bridge stops with messages waiting: the stop keeps to its bounds, and once the
// broker goes on the bridge's status ends "offline" (its own message or the last will), never a
// retained "online" for a bridge that is gone.
TEST_F(BridgeFleet, StoppingWhileTheBrokerAcknowledgesNothingStillEndsOffline) {
    sub.disconnect();
    broker.stop();
    broker.set_extra("max_inflight_messages 2\n");
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#"}));
    std::string text = yaml();
    text.replace(text.find("keepalive: 5"), 12, "keepalive: 60");
    start_bridge(text);
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "online"; }, 10000));
    broker.freeze(true);
    for (int i = 1; i <= 6; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_until([&] { return br->counters().events_in == 6; }));
    br->stop(300);
    broker.freeze(false);
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "offline"; }, 5000))
        << "a bridge that is gone stays \"online\"";
    Subscriber late;
    ASSERT_TRUE(late.connect(addr, kBrokerPort, {"zevcam/bridge/status"}));
    ASSERT_TRUE(late.wait_for("zevcam/bridge/status", 1, 10000));
    EXPECT_EQ(late.on("zevcam/bridge/status")[0].payload, "offline");
}

// SIGTERM at any moment of the start (journal, broker, cameras connecting) and in the middle of
// a stream: the bridge ends by itself, with 0 once its signal handling is in place.
TEST_F(BridgeFleet, SigtermDuringStartAndDuringAStreamEndsTheBridge) {
    write_config(yaml());
    // Some moments after the start: where the signal lands is the point, so either ending is
    // right (the default action before the handling is in place, a stop in order after it).
    for (int delay_ms : {0, 5, 30, 200}) {
        Child bridge;
        ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        bridge.signal(SIGTERM);
        int rc = bridge.wait(20000);
        EXPECT_TRUE(rc == 0 || rc == 128 + SIGTERM) << delay_ms << " ms: " << rc;
    }
    // The moment the handling is in place, before the journal, the broker or a camera: 0.
    {
        Child bridge;
        size_t log_from = file_text(dir + "/bridge.log").size();
        ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
        ASSERT_TRUE(wait_until([&] { return bridge_takes_sigterm(bridge.pid(), dir + "/bridge.log", log_from); }, 20000));
        bridge.signal(SIGTERM);
        EXPECT_EQ(bridge.wait(20000), 0);
    }
    Child bridge;
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed() && cam.logged_in(); }, 20000));
    for (int i = 1; i <= 20; ++i) ASSERT_GT(push(i), 0);
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(20000), 0);
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "offline"; }, 10000))
        << last_payload("zevcam/bridge/status");
}

}  // namespace bridgetest
