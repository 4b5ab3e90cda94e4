// One emulated camera (command and auxiliary channels) on the test's own loopback address, a
// mosquitto broker on the same address, a subscriber to everything, and the bridge in between:
// in this process (Bridge) or as the zevcam-bridge program.
#pragma once

#include <cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "common/bridge_harness.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace bridgetest {

constexpr int kBrokerPort = 18831;  // not 1883: a system broker may hold that on every address
constexpr int kRelayPort = 18832;
// Secrets distinctive enough to be found in a log, were they ever written there.
constexpr const char *kCameraSecret = "Zq7-cam-secret-9113";
constexpr const char *kMqttSecret = "Wk4-mqtt-secret-5521";

// A parsed JSON message, deleted with the holder.
struct Json {
    cJSON *j = nullptr;
    explicit Json(const std::string &text) : j(cJSON_ParseWithLength(text.data(), text.size())) {}
    ~Json() { cJSON_Delete(j); }
    Json(const Json &) = delete;
    bool ok() const { return j != nullptr; }
    cJSON *at(const char *path) const {  // "vehicle.brand"
        cJSON *cur = j;
        std::string p = path;
        size_t start = 0;
        while (cur != nullptr && start <= p.size()) {
            size_t dot = p.find('.', start);
            std::string key = p.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            cur = cJSON_GetObjectItemCaseSensitive(cur, key.c_str());
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return cur;
    }
    std::string str(const char *path) const {
        cJSON *v = at(path);
        return cJSON_IsString(v) ? v->valuestring : "<absent>";
    }
    double num(const char *path) const {
        cJSON *v = at(path);
        return cJSON_IsNumber(v) ? v->valuedouble : -99999;
    }
};

class BridgeFixture : public ::testing::Test {
  public:
    static std::string plate_name(int i) {
        char b[16];
        snprintf(b, sizeof b, "T%05d", i);
        return b;
    }

  protected:
    std::string addr = camtest::unique_address();
    std::string dir = camtest::temp_dir();
    camsim::Camera cam{camsim::Config{addr, 9117, "admin", kCameraSecret}};
    camsim::DeviceState dev{cam};
    camsim::AuxServer aux;
    Broker broker{addr, kBrokerPort, dir};
    Subscriber sub;
    std::unique_ptr<bridge::Bridge> br;
    bool lib_started = false;

    void SetUp() override {
        if (!have_mosquitto()) GTEST_SKIP() << "mosquitto is not installed";
        std::string err;
        ASSERT_TRUE(cam.start(&err)) << err;
        ASSERT_TRUE(aux.start(addr));
        ASSERT_TRUE(broker.start()) << "mosquitto did not start, see " << dir << "/mosquitto.log";
        ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#", "homeassistant/#"}));
        std::ofstream(dir + "/campw") << kCameraSecret << "\n";
        unlink((dir + "/journal.db").c_str());
        unlink((dir + "/journal.db-wal").c_str());
        unlink((dir + "/journal.db-shm").c_str());
    }
    void TearDown() override {
        stop_bridge();
        sub.disconnect();
        broker.stop();
        cam.stop();
        aux.stop();
    }

    // A configuration: one camera "lane1"; camera_extra and root_extra are YAML lines added to
    // the camera's mapping and to the top level.
    std::string yaml(const std::string &camera_extra = "", const std::string &root_extra = "", int port = kBrokerPort) {
        return "broker:\n  host: " + addr + "\n  port: " + std::to_string(port) +
               "\n  client_id: bridge-test\n  keepalive: 5\n  reconnect_min_s: 1\n  reconnect_max_s: 1\n" +
               (root_extra.find("journal:") == std::string::npos ? "journal:\n  path: " + dir + "/journal.db\n" : "") +
               (root_extra.find("stats_interval:") == std::string::npos ? "stats_interval: 0\n" : "") + root_extra +
               "cameras:\n  - name: lane1\n    address: " + addr + "\n    password_file: " + dir + "/campw\n" +
               camera_extra;
    }
    void write_config(const std::string &text) { std::ofstream(dir + "/bridge.yaml") << text; }

    // Starts the bridge in this process and waits for the camera to be online and subscribed.
    void start_bridge(const std::string &text, bool wait_online = true) {
        bridge::Config cfg;
        std::vector<std::string> errors;
        ASSERT_TRUE(bridge::parse_config_text(text, &cfg, &errors)) << (errors.empty() ? "" : errors[0]);
        if (!lib_started) ZEV_CAMSDK_Init();
        lib_started = true;
        br = std::make_unique<bridge::Bridge>(cfg);
        std::string err;
        ASSERT_TRUE(br->start(&err)) << err;
        if (wait_online) {
            ASSERT_TRUE(camtest::wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
            ASSERT_TRUE(camtest::wait_until([&] { return dev.lpr_subscribed(); }, 5000));
        }
    }
    void stop_bridge() {
        if (br) br->stop(2000);
        br.reset();
        if (lib_started) ZEV_CAMSDK_Fini();
        lib_started = false;
    }

    std::string last_payload(const std::string &topic) {
        auto m = sub.on(topic);
        return m.empty() ? "" : m.back().payload;
    }
    // Plate texts of the plate messages received, duplicates (same event id) dropped, in order.
    std::vector<std::string> plates_received() {
        std::vector<std::string> out;
        std::set<int64_t> seen;
        for (const auto &m : sub.on("zevcam/lane1/plate")) {
            Json j(m.payload);
            auto id = static_cast<int64_t>(j.num("event_id"));
            if (seen.insert(id).second) out.push_back(j.str("plate"));
        }
        return out;
    }
    bool wait_plates(size_t n, int timeout_ms = 15000) {
        return camtest::wait_until([&] { return plates_received().size() >= n; }, timeout_ms);
    }
    int push(int i) {
        camsim::PlateRecord r;
        r.plate_num = plate_name(i);
        return dev.push_plate(r);
    }
    // Commands the camera received other than heartbeats.
    std::vector<camsim::Message> commands_seen() {
        std::vector<camsim::Message> out;
        for (const auto &m : cam.received())
            if (m.cmd_id != camsim::kHeartbeatId) out.push_back(m);
        return out;
    }
};

}  // namespace bridgetest
