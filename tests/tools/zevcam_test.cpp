// zevcam against the emulated camera: every family, human and JSON output, failures.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <sstream>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "camsim/jpeg.h"
#include "camsim/screen_state.h"
#include "support/process.h"
#include "support/testing.h"

namespace {

using camtest::ProcessResult;

class Zevcam : public ::testing::Test {
  protected:
    std::string addr = camtest::unique_address();
    camsim::Camera cam{camsim::Config{addr, 9117, "admin", "pw"}};
    camsim::DeviceState device{cam};
    camsim::ScreenState screen;
    camsim::AuxServer aux;
    std::string zevcam = camtest::tool_path("zevcam");

    void SetUp() override {
        if (zevcam.empty()) GTEST_SKIP() << "zevcam was not built (ZEV_BUILD_TOOLS=OFF)";
        screen.install(cam);
        ASSERT_TRUE(cam.start());
        ASSERT_TRUE(aux.start(addr));
    }
    ProcessResult run(std::vector<std::string> args, bool json = false) {
        std::vector<std::string> all = {"--user", "admin", "--password", "pw"};
        if (json) all.push_back("--json");
        all.push_back(addr);
        all.insert(all.end(), args.begin(), args.end());
        return camtest::run_process(zevcam, all);
    }
};

TEST_F(Zevcam, EveryFamilySucceedsAndSaysWhat) {
    device.set_results_on_trigger(false);
    std::string wav = camtest::write_temp_file("door1.wav", std::string(300, 'w'));
    std::string jpg = camtest::write_temp_file("logo.jpg", camsim::make_jpeg(640, 360));
    struct Case {
        std::vector<std::string> args;
        std::string expect;  // in the human output
    } cases[] = {
        {{"status"}, "online: 1"},
        {{"time", "set", "2025/03/04 05:06:07"}, "time: 2025/03/04 05:06:07"},
        {{"time", "get"}, "time: 2025/03/04 05:06:07"},
        {{"timezone", "set", "UTC+8"}, "timezone: UTC+8"},
        {{"timezone", "get"}, "timezone: UTC+8"},
        {{"ntp", "set", "1", "60", "2", "123", "ntp.example"}, "server: ntp.example"},
        {{"ntp", "get"}, "server: ntp.example"},
        {{"gpio", "set", "1", "1"}, "value: 1"},
        {{"gpio", "get", "1"}, "value: 1"},
        {{"trigger"}, "ok"},
        {{"snap"}, "ok"},
        {{"reboot"}, "ok"},
        {{"userdata", "write", "00FF5A"}, "length: 3"},
        {{"userdata", "read"}, "data: 00FF5A"},
        {{"broadcast", "a.wav;b.wav"}, "files: a.wav;b.wav"},
        {{"rs485", "send", "1", "A55A"}, "length: 2"},
        {{"net", "set", "10.1.2.3", "255.255.0.0", "10.1.0.1"}, "address1: 10.1.2.3"},
        {{"net", "get"}, "address2: 255.255.0.0"},
        {{"dns", "set", "9.9.9.9", "1.1.1.1"}, "dns1: 9.9.9.9"},
        {{"dns", "get"}, "dns2: 1.1.1.1"},
        {{"uid"}, "hex: "},
        {{"volume", "set", "3", "7", "0", "0", "0", "0"}, "ok"},
        {{"volume", "get"}, "volume: 3 7 0 0 0 0"},
        {{"audio", "upload", wav}, "size: 300"},
        {{"audio", "clear"}, "ok"},
        {{"lcd", "mode", "1"}, "mode: 1"},
        {{"lcd", "light", "7"}, "level: 7"},
        {{"lcd", "split", "2"}, "split: 2"},
        {{"lcd", "param", "10", "5", "0", "FF00"}, "ok"},
        {{"lcd", "show", "--plate", "AB123", "--line", "Welcome@large@FF0000", "--qr", "https://x", "--voice", "hi"},
         "plate: AB123"},
        {{"lcd", "upload-pic", "1", jpg}, "size: "},
        {{"lcd", "clear-pics", "1"}, "type: 1"},
        {{"lcd", "clear-osd"}, "ok"},
    };
    for (const auto &c : cases) {
        ProcessResult r = run(c.args);
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << what << "\n" << r.out;
    }
    // What the commands did, seen from the camera.
    EXPECT_EQ(device.gpio(1), 1);
    EXPECT_EQ(device.timezone(), "UTC+8");
    EXPECT_EQ(aux.serial_output(1), "\xA5\x5A");
    auto s = screen.snapshot();
    EXPECT_EQ(s.ctrl_mode, "active");
    EXPECT_EQ(s.backlight, 7);
    EXPECT_EQ(s.split, "halfScreen");
    EXPECT_EQ(s.page.shown, false);  // cleared by the last command
    EXPECT_EQ(aux.audio_dir().size(), 0u);
}

TEST_F(Zevcam, JsonOutputIsOneObjectWithTheResult) {
    ProcessResult r = run({"time", "get"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    cJSON *o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(o, "result")->valueint, 0);
    EXPECT_STREQ(cJSON_GetObjectItem(o, "command")->valuestring, "time get");
    EXPECT_NE(cJSON_GetObjectItem(o, "time"), nullptr);
    cJSON_Delete(o);

    r = run({"gpio", "set", "5", "1"}, true);
    EXPECT_EQ(r.status, 2);
    o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(o, "result")->valueint, 2);
    cJSON_Delete(o);
}

TEST_F(Zevcam, FailuresGiveTheResultCodeAndItsMeaning) {
    cam.set_handler(50015, [](const camsim::Message &) { return camsim::Reply{5, "{\"errMsg\":\"busy\"}"}; });
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"trigger"}, 6},                                       // the camera refuses
        {{"time", "set", "2023/02/29 00:00:00"}, 2},            // no such day
        {{"ntp", "set", "1", "9", "2", "123", "s"}, 2},         // period below 10
        {{"gpio", "get", "0"}, 2},                              //
        {{"userdata", "write", "0G"}, 2},                       // no hex
        {{"rs485", "send", "2", "00"}, 2},                      // no such channel
        {{"volume", "set", "11", "0", "0", "0", "0", "0"}, 2},  //
        {{"audio", "upload", "/nonexistent/door1.wav"}, 10},    //
        {{"lcd", "light", "11"}, 2},                            //
        {{"lcd", "upload-pic", "4", "x.jpg"}, 2},               //
        {{"nonsense"}, 2},                                      //
        {{"time"}, 2},                                          //
    };
    for (const auto &c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_FALSE(r.err.empty()) << c.args[0];
    }
    ProcessResult r = camtest::run_process(zevcam, {"--user", "admin", "--password", "wrong", addr, "status"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("not connected or not reachable"), std::string::npos) << r.err;
    aux.stop();
    r = run({"net", "get"});
    EXPECT_EQ(r.status, 8);
}

TEST_F(Zevcam, CredentialsFromTheEnvironment) {
    ProcessResult r =
        camtest::run_process(zevcam, {addr, "status"}, "", 20000, {"ZEVCAM_USER=admin", "ZEVCAM_PASSWORD=pw"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = camtest::run_process(zevcam, {addr, "status"});
    EXPECT_EQ(r.status, 8) << "there is no built-in password";
}

TEST_F(Zevcam, WatchSavesTheExactPicturesAndStopsAfterCount) {
    std::string dir = camtest::temp_dir() + "/pics";
    camtest::Background watch(
        zevcam, {"--user", "admin", "--password", "pw", addr, "watch", "--pictures", dir, "--count", "2"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(camtest::wait_until([&] { return device.lpr_subscribed(); }, 10000));
    camsim::PlateRecord r;
    r.plate_num = "AB/12";
    r.cap_time = "2026/01/02 03:04:05";
    r.full_pic = camsim::make_jpeg(320, 200);
    r.plate_pic = camsim::make_jpeg(80, 24);
    ASSERT_NE(device.push_plate(r), 0);
    camsim::PlateRecord r2 = r;
    r2.plate_num = "CD34";
    ASSERT_NE(device.push_plate(r2), 0);
    ASSERT_TRUE(camtest::wait_until([&] { return watch.out().find("CD34") != std::string::npos; }, 10000));
    EXPECT_EQ(watch.stop(), 0) << "watch ends by itself after --count results";
    auto slurp = [](const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(slurp(dir + "/20260102-030405_AB_12_full.jpg"), r.full_pic);
    EXPECT_EQ(slurp(dir + "/20260102-030405_AB_12_plate.jpg"), r.plate_pic);
    EXPECT_EQ(slurp(dir + "/20260102-030405_CD34_full.jpg"), r.full_pic);
    EXPECT_NE(watch.out().find("plate=AB/12"), std::string::npos) << watch.out();
}

TEST_F(Zevcam, WatchEndsByItselfAtTheCount) {
    camtest::Background watch(zevcam, {"--user", "admin", "--password", "pw", addr, "watch", "--count", "1"});
    ASSERT_TRUE(camtest::wait_until([&] { return device.lpr_subscribed(); }, 10000));
    ASSERT_NE(device.push_plate(), 0);
    ASSERT_TRUE(camtest::wait_until([&] { return cam.count(50001) == 1; }, 10000)) << "watch logged out by itself";
}

}  // namespace
