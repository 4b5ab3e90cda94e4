// The configuration is checked as a whole and every mistake names its key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "bridge/config.h"
#include "common/bridge_harness.h"
#include "common/process.h"
#include "common/testing.h"

namespace {

std::string base(const std::string &camera_extra, const std::string &root_extra = "") {
    return "broker: {host: 127.0.0.1, port: 1883}\n" + root_extra +
           "cameras:\n  - name: lane1\n    address: 192.0.2.10\n    password_env: ZEV_BRIDGE_TEST_PW\n" + camera_extra;
}

struct BadCase {
    std::string yaml, key, what;
};

TEST(BridgeConfig, MistakesNameTheirKey) {
    setenv("ZEV_BRIDGE_TEST_PW", "secret", 1);
    const std::vector<BadCase> cases = {
        {base("", "colour: red\n"), "colour", "unknown key"},
        {base("", "topic_prefix: a\ntopic_prefix: b\n"), "topic_prefix", "duplicate key"},
        {"broker: {host: h, port: 99999}\ncameras: [{name: a, address: 192.0.2.1, password_env: ZEV_BRIDGE_TEST_PW}]",
         "broker.port", "1 to 65535"},
        {"cameras: [{name: a, address: 192.0.2.1, password_env: ZEV_BRIDGE_TEST_PW}]", "broker", "required"},
        {base("    delivery: sideways\n"), "cameras[0].delivery", "together or apart"},
        {base("    pictures: [full, thumbnail]\n"), "cameras[0].pictures[1]", "full or crop"},
        {base("    rs485: [2]\n"), "cameras[0].rs485[0]", "0 to 1"},
        {base("    gate: nosuchrule\n"), "cameras[0].gate", "no gate rule"},
        {base("    gate: {allow: [A1], gpio: 7}\n"), "cameras[0].gate.gpio", "1 to 4"},
        {base("    gate: {gpio: 1}\n"), "cameras[0].gate", "allow or allow_file"},
        {base("    gate: {allow: [A1], allowed_page: {lines: [a, b, c]}}\n"), "cameras[0].gate.allowed_page",
         "at most 2"},
        {base("    gate: {allow: [A1], denied_page: {lines: [{text: x, color: red}]}}\n"),
         "cameras[0].gate.denied_page.lines[0].color", "hexadecimal"},
        {base("    gate: {allow: [A1], denied_page: {lines: [{text: x, size: huge}]}}\n"),
         "cameras[0].gate.denied_page.lines[0].size", "large, medium or small"},
        {base("    gate: {allow: [A1], denied_page: {lines: [{text: x, size: 3}]}}\n"),
         "cameras[0].gate.denied_page.lines[0].size", "0 to 2"},
        {base("", "topic_prefix: a/+/b\n"), "topic_prefix", "not a valid topic prefix"},
        {base("", "journal: {max_events: 0}\n"), "journal.max_events", "1 to"},
        {base("  - name: lane1\n    address: 192.0.2.11\n    password_env: ZEV_BRIDGE_TEST_PW\n"), "cameras[1].name",
         "used by another camera"},
        {base("  - name: lane2\n    address: 192.0.2.10\n    password_env: ZEV_BRIDGE_TEST_PW\n"), "cameras[1].address",
         "used by another camera"},
        {"broker: {host: h}\ncameras: [{name: a, address: 300.1.2.3, password_env: ZEV_BRIDGE_TEST_PW}]",
         "cameras[0].address", "not an IPv4 address"},
        {"broker: {host: h}\ncameras: [{name: a, address: 192.0.2.1}]", "cameras[0].password_file",
         "password_file or password_env is required"},
        {"broker: {host: h}\ncameras: [{name: a, address: 192.0.2.1, password: admin}]", "cameras[0].password",
         "not written in the configuration"},
        {"broker: {host: h}\ncameras: [{name: a, address: 192.0.2.1, password_env: ZEV_BRIDGE_NOT_SET_ANYWHERE}]",
         "cameras[0].password_env", "is not set"},
        {"broker: {host: h, password_file: /nonexistent/pw}\ncameras: [{name: a, address: 192.0.2.1, password_env: "
         "ZEV_BRIDGE_TEST_PW}]",
         "broker.password_file", "cannot read"},
        {"broker: {host: h}\ncameras: [{name: a, address: 192.0.2.1, password_env: ZEV_BRIDGE_TEST_PW}\n", "(yaml)",
         ""},
    };
    for (const auto &c : cases) {
        bridge::Config cfg;
        std::vector<std::string> errors;
        EXPECT_FALSE(bridge::parse_config_text(c.yaml, &cfg, &errors)) << c.yaml;
        bool found = false;
        for (const auto &e : errors)
            found = found || (e.rfind(c.key + ": ", 0) == 0 && e.find(c.what) != std::string::npos);
        EXPECT_TRUE(found) << "wanted \"" << c.key << ": ..." << c.what << "\" for\n"
                           << c.yaml << "\ngot: " << (errors.empty() ? "(nothing)" : errors[0]);
    }
}

TEST(BridgeConfig, CameraNamesMustBeOneTopicLevel) {
    setenv("ZEV_BRIDGE_TEST_PW", "secret", 1);
    for (const char *name : {"\"\"", "\"a/b\"", "\"lane+\"", "\"#\"", "\"a\\tb\""}) {
        bridge::Config cfg;
        std::vector<std::string> errors;
        std::string y = std::string("broker: {host: h}\ncameras: [{name: ") + name +
                        ", address: 192.0.2.1, password_env: ZEV_BRIDGE_TEST_PW}]";
        EXPECT_FALSE(bridge::parse_config_text(y, &cfg, &errors)) << name;
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].rfind("cameras[0].name: ", 0), 0u) << errors[0];
    }
    for (const char *name : {"lane1", "Einfahrt Süd", "入口-1"}) {
        bridge::Config cfg;
        std::vector<std::string> errors;
        std::string y = std::string("broker: {host: h}\ncameras: [{name: \"") + name +
                        "\", address: 192.0.2.1, password_env: ZEV_BRIDGE_TEST_PW}]";
        EXPECT_TRUE(bridge::parse_config_text(y, &cfg, &errors)) << name << ": " << (errors.empty() ? "" : errors[0]);
    }
}

TEST(BridgeConfig, EveryKeyIsRead) {
    setenv("ZEV_BRIDGE_TEST_PW", "cam-secret", 1);
    std::string pwfile = camtest::write_temp_file("mqtt.pw", "mqtt-secret\nignored second line\n");
    std::string list = camtest::write_temp_file("allow.txt", "B7H2Q9\n");
    std::string y =
        "broker:\n  host: broker.example\n  port: 8883\n  client_id: site1-a\n  user: bridge\n"
        "  password_file: " +
        pwfile +
        "\ntopic_prefix: site1/zevcam\ndiscovery: true\nstats_interval: 15\n"
        "journal: {path: /tmp/j.db, max_events: 50, max_bytes: 100000}\n"
        "gate_rules:\n  staff:\n    allow: [\"kx 4471\"]\n    allow_file: " +
        list +
        "\n    gpio: 2\n    pulse_ms: 700\n"
        "    allowed_page: {type: 1, lines: [{text: \"Welcome {plate}\", size: small, color: 00FF00}]}\n"
        "cameras:\n  - name: lane1\n    address: 192.0.2.10\n    user: operator\n"
        "    password_env: ZEV_BRIDGE_TEST_PW\n    delivery: apart\n    pictures: [crop]\n"
        "    rs485: [0, 1]\n    allow_reboot: true\n    gate: staff\n"
        "  - name: lane2\n    address: 192.0.2.11\n    password_env: ZEV_BRIDGE_TEST_PW\n"
        "    gate: {allow: [A1]}\n";
    bridge::Config cfg;
    std::vector<std::string> errors;
    ASSERT_TRUE(bridge::parse_config_text(y, &cfg, &errors)) << errors[0];
    EXPECT_EQ(cfg.broker.host, "broker.example");
    EXPECT_EQ(cfg.broker.port, 8883);
    EXPECT_EQ(cfg.broker.client_id, "site1-a");
    EXPECT_EQ(cfg.broker.password, "mqtt-secret");
    EXPECT_EQ(cfg.prefix, "site1/zevcam");
    EXPECT_TRUE(cfg.discovery);
    EXPECT_EQ(cfg.stats_interval_s, 15);
    EXPECT_EQ(cfg.journal.max_events, 50);
    ASSERT_EQ(cfg.cameras.size(), 2u);
    const auto &c = cfg.cameras[0];
    EXPECT_EQ(c.user, "operator");
    EXPECT_EQ(c.password, "cam-secret");
    EXPECT_TRUE(c.apart);
    EXPECT_FALSE(c.full_pic);
    EXPECT_TRUE(c.crop_pic);
    EXPECT_EQ(c.rs485, (std::vector<unsigned>{0, 1}));
    EXPECT_TRUE(c.allow_reboot);
    ASSERT_TRUE(c.gate);
    EXPECT_EQ(c.gate->name, "staff");
    EXPECT_EQ(c.gate->gpio, 2u);
    EXPECT_EQ(c.gate->allowed_page.type, 1u);
    EXPECT_EQ(c.gate->allowed_page.lines.at(0).color, 0x00FF00u);
    EXPECT_EQ(c.gate->allowed_page.lines.at(0).size, 2u);
    ASSERT_TRUE(cfg.cameras[1].gate);
    EXPECT_EQ(cfg.cameras[1].gate->name, "");
    EXPECT_EQ(cfg.cameras[1].user, "admin");
}

TEST(BridgeConfig, CheckConfigExitsWithTheVerdict) {
    std::string good = camtest::write_temp_file(
        "good.yaml", "broker: {host: 127.0.0.1}\ncameras: [{name: a, address: 192.0.2.1, password_env: HOME}]\n");
    std::string bad = camtest::write_temp_file(
        "bad.yaml",
        "broker: {host: 127.0.0.1, prot: 1}\ncameras: [{name: a/b, address: 192.0.2.1, password_env: HOME}]\n");
    auto r = camtest::run_process(bridgetest::bridge_path(), {"--check-config", good});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("configuration good, 1 camera(s)"), std::string::npos) << r.out;
    r = camtest::run_process(bridgetest::bridge_path(), {"--check-config", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("broker.prot: unknown key"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cameras[0].name: \"a/b\" is not a valid topic level"), std::string::npos) << r.err;
    r = camtest::run_process(bridgetest::bridge_path(), {"--check-config", good, "extra"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace

namespace {

// The example is a real configuration: only its secrets and files are missing on a build machine.
TEST(BridgeConfig, TheExampleIsGood) {
    bridge::Config cfg;
    std::vector<std::string> errors;
    bridge::load_config(std::string(ZEV_SOURCE_DIR) + "/examples/bridge.yaml", &cfg, &errors);
    for (const auto &e : errors)
        EXPECT_TRUE(e.find("cannot read") != std::string::npos || e.find("is not set") != std::string::npos) << e;
}

}  // namespace
