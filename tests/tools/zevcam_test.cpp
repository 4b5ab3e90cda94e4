// zevcam against the emulated camera: every family, human and JSON output, failures, and command
// lines it must refuse (or only explain) without sending anything.
#ifndef _WIN32  // Windows: left out, the programs are started with fork and pipes (tests/windows/run.sh runs the
                // Windows ones)
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "camsim/jpeg.h"
#include "camsim/screen_state.h"
#include "common/process.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace {

using camtest::ProcessResult;

// Follows symbolic links, because it uses stat rather than lstat: a link whose target is absent
// counts as not there. A failure for another reason, such as a directory that may not be searched,
// also gives false.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Well-formed UTF-8, as glibc's converter judges it (JSON must be UTF-8; cJSON_Parse takes any bytes).
bool valid_utf8(const std::string &text) {
    // Converting from UTF-8 to UTF-8 changes nothing in good text; it is done because the
    // converter stops with an error at the first malformed sequence.
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv wants pointers it may advance and a non-const input, so it works on a copy. The output
    // buffer is far larger than the result, so a full buffer cannot be mistaken for bad input, and
    // the extra 4 bytes keep it from being empty when the text is.
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char *ip = &in[0], *op = &out[0];
    size_t il = in.size(), ol = out.size();
    // Both conditions count: no error, and no input left over. A sequence cut off at the end of
    // the text leaves bytes in il and fails as well.
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    iconv_close(cd);
    return ok;
}

// Fixture that runs the real zevcam program against a camera emulated inside the test process.
// Commands go out through run(); the tests then compare exit status, stdout and stderr with what
// cam, device, screen and aux recorded. gtest builds a new fixture for each test, so camera state
// set by one test is not seen by the next, while several runs within one test share it.
class Zevcam : public ::testing::Test {
  protected:
    // Has to stay the first member: cam's initializer below reads it, and members are initialized
    // in the order of their declaration. The same goes for device, which takes cam.
    std::string addr = camtest::unique_address();
    // The user and password here are the ones run() passes on the command line; change them in
    // both places, and in the tests that start the program without run().
    camsim::Camera cam{camsim::Config{addr, 9117, "admin", "pw"}};
    camsim::DeviceState device{cam};
    camsim::ScreenState screen;
    camsim::AuxServer aux;
    // Empty when the tool was not built, which SetUp turns into a skip.
    std::string zevcam = camtest::tool_path("zevcam");

    // The skip comes before anything is started. A failed ASSERT here keeps gtest from running the
    // test body, so the tests can rely on both servers being up.
    void SetUp() override {
        if (zevcam.empty()) GTEST_SKIP() << "zevcam was not built (ZEV_BUILD_TOOLS=OFF)";
        // Installed before cam.start(), so the screen's handling is in place by the time a client
        // can connect.
        screen.install(cam);
        ASSERT_TRUE(cam.start());
        // The auxiliary server listens on the camera's address, so one ADDRESS argument reaches
        // both.
        ASSERT_TRUE(aux.start(addr));
    }
    // Puts the options before the address and the subcommand after it: run({"time", "get"}, true)
    // starts zevcam with --user admin --password pw --json, then the address, then time get. It
    // returns once the program has ended, with its status and both outputs.
    ProcessResult run(std::vector<std::string> args, bool json = false) {
        std::vector<std::string> all = {"--user", "admin", "--password", "pw"};
        if (json) all.push_back("--json");
        all.push_back(addr);
        all.insert(all.end(), args.begin(), args.end());
        return camtest::run_process(zevcam, all);
    }
};

// Runs the table as one session against one camera, a new process per command. The order matters:
// each get expects what an earlier set stored, and the checks after the loop expect the state that
// the last commands left.
TEST_F(Zevcam, EveryFamilySucceedsAndSaysWhat) {
    // The trigger case is about the command alone, so the emulated camera is told not to follow it
    // with a recognition result.
    device.set_results_on_trigger(false);
    // The length is what the upload case looks for in the output: 300 bytes give "size: 300".
    std::string wav = camtest::write_temp_file("door1.wav", std::string(300, 'w'));
    // The length of the encoded picture is not known beforehand, so its case looks for "size: "
    // without a number.
    std::string jpg = camtest::write_temp_file("logo.jpg", camsim::make_jpeg(640, 360));
    struct Case {
        std::vector<std::string> args;
        std::string expect;  // in the human output
    } cases[] = {
        {{"status"}, "state: online"},
        {{"time", "set", "2025-03-04T05:06:07"}, "time: 2025-03-04T05:06:07"},
        {{"time", "get"}, "time: 2025-03-04T05:06:07"},
        {{"time", "set", "2025/03/05 05:06:07"}, "time: 2025-03-05T05:06:07"},  // the older form as well
        {{"timezone", "set", "UTC+8"}, "timezone: UTC+8"},
        {{"timezone", "get"}, "timezone: UTC+8"},
        {{"ntp", "set", "1", "60", "2", "123", "ntp.example"}, "server: ntp.example"},
        {{"ntp", "get"}, "server: ntp.example"},
        {{"gpio", "set", "1", "1"}, "value: 1"},
        {{"gpio", "get", "1"}, "value: 1"},
        {{"trigger"}, "ok"},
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
        {{"lcd", "show", "--plate=CD456", "--line=Hello@small"}, "plate: CD456"},  // --opt=value as well
        {{"lcd", "upload-pic", "1", jpg}, "size: "},
        {{"lcd", "clear-pics", "1"}, "type: 1"},
        {{"lcd", "clear-osd"}, "ok"},
    };
    // EXPECT rather than ASSERT inside the loop lets the remaining commands run after a failure.
    // Later cases may then fail too, since they build on the earlier ones.
    for (const auto &c : cases) {
        ProcessResult r = run(c.args);
        // Labels a failure with the family and its subcommand, as in "gpio set"; commands of one
        // word, such as "reboot", have no second argument to read.
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << what << "\n" << r.out;
    }
    // What the commands did, seen from the camera.
    EXPECT_EQ(device.gpio(1), 1);
    EXPECT_EQ(device.timezone(), "UTC+8");
    // The hex argument A55A arrives as two bytes in the order written, A5 then 5A, on the channel
    // that was named.
    EXPECT_EQ(aux.serial_output(1), "\xA5\x5A");
    auto s = screen.snapshot();
    // These three come from the table: "lcd mode 1" gives active, "lcd light 7" the backlight and
    // "lcd split 2" halfScreen.
    EXPECT_EQ(s.ctrl_mode, "active");
    EXPECT_EQ(s.backlight, 7);
    EXPECT_EQ(s.split, "halfScreen");
    EXPECT_EQ(s.page.shown, false);  // cleared by the last command
    // The upload put door1.wav there and "audio clear" came after it, so the directory must be
    // empty again.
    EXPECT_EQ(aux.audio_dir().size(), 0u);
}

// Uses texts exactly at their limits, which must be accepted whole: 18 bytes of plate, 128 in
// small, 64 in large. ArgumentsNotUnderstoodAreUsageErrorsAndSendNothing has the counterparts one
// byte longer for the two line sizes, and 19 and 21 bytes for the plate.
TEST_F(Zevcam, ShowPutsEveryGivenLineOnTheScreen) {
    // Beside a plate the page has two lines; six Chinese characters are the plate's 18 bytes.
    const std::string plate = "\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC";
    // The size after the @ is not part of the text: 128 letters followed by "@small" are a line of
    // 128 bytes.
    ProcessResult r =
        run({"lcd", "show", "--plate", plate, "--line", "one@large", "--line", std::string(128, 's') + "@small"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The page is read from the emulated screen, not from the program's output, so a line that was
    // accepted but lost on the way would show up here.
    auto page = screen.snapshot().page;
    EXPECT_EQ(page.plate_text, plate);
    // ASSERT, because the lines are indexed next and a shorter vector must end the test first.
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0].text, "one");
    EXPECT_EQ(page.lines[0].font_size, "large");
    EXPECT_EQ(page.lines[1].font_size, "small");
    // Without a plate, four lines.
    r = run({"lcd", "show", "--line", "a", "--line", "b", "--line", "c", "--line", std::string(64, 'd') + "@large"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    page = screen.snapshot().page;
    ASSERT_EQ(page.lines.size(), 4u);
    EXPECT_EQ(page.lines[2].text, "c");
    // A line without @size is shown in medium.
    EXPECT_EQ(page.lines[2].font_size, "medium");
}

// Goes through the kinds of JSON object a call can end in: success, a refusal by the camera, the
// status counters and a failed connection. The camera's behaviour is changed between the steps, so
// their order matters.
TEST_F(Zevcam, JsonOutputIsOneObjectWithTheResult) {
    ProcessResult r = run({"time", "get"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    // The parsed tree belongs to the test and is freed with cJSON_Delete. The null check has to be
    // an ASSERT, as the lines below it dereference members.
    cJSON *o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(o, "code")->valueint, 0);
    EXPECT_STREQ(cJSON_GetObjectItem(o, "name")->valuestring, "ZEV_OK");
    EXPECT_STREQ(cJSON_GetObjectItem(o, "command")->valuestring, "time get");
    // cJSON_GetObjectItem gives null for a missing member, so this demands that a successful call
    // has no "error" at all, not an empty one.
    EXPECT_EQ(cJSON_GetObjectItem(o, "error"), nullptr);
    EXPECT_NE(cJSON_GetObjectItem(o, "time"), nullptr);
    cJSON_Delete(o);

    // Options of the top level are understood after the subcommand too.
    r = run({"time", "get", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    o = cJSON_Parse(r.out.c_str());
    // cJSON_IsObject is false for a null pointer too, so output that does not parse fails here
    // without a separate check.
    EXPECT_TRUE(cJSON_IsObject(o)) << r.out;
    cJSON_Delete(o);

    // A failed call prints what was asked, never the outputs it did not read; the meaning is the
    // library's text for the code.
    cam.set_handler(50013, [](const camsim::Message &) { return camsim::Reply{5, "{\"errMsg\":\"busy\"}"}; });
    // The camera answers with its own status 5, but the program exits with the library's code for
    // a camera refusal. The 5 is not passed through.
    r = run({"gpio", "get", "3"}, true);
    EXPECT_EQ(r.status, ZEV_ERR_CAMERA);
    o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(o, "code")->valueint, ZEV_ERR_CAMERA);
    EXPECT_STREQ(cJSON_GetObjectItem(o, "error")->valuestring, "ZEV_ERR_CAMERA");
    EXPECT_STREQ(cJSON_GetObjectItem(o, "name")->valuestring, "ZEV_ERR_CAMERA");
    EXPECT_STREQ(cJSON_GetObjectItem(o, "meaning")->valuestring, ZEV_CAMSDK_ResultText(ZEV_ERR_CAMERA));
    // The argument is echoed even though the call failed, while "value", which only the camera
    // could have supplied, has to be missing.
    EXPECT_EQ(cJSON_GetObjectItem(o, "gpio")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItem(o, "value"), nullptr) << r.out;
    cJSON_Delete(o);
    // Removes the refusing handler, so that the rest of the test runs without it.
    cam.set_handler(50013, nullptr);

    // The handle's counters, every one by name.
    r = run({"status"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    // Each counter must be present as a JSON number, even when nothing has been counted yet; a
    // missing member gives null and fails the check with its name.
    for (const char *k : {"lprDelivered", "lprDropped", "ioDelivered", "ioDropped", "serialDelivered", "serialDropped",
                          "statusChanges", "reconnects", "loginFailures", "commandsSent", "commandsTimedOut",
                          "bytesReceived", "reportsMalformed", "reportsTooLarge"})
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(o, k))) << k << " in " << r.out;
    EXPECT_STREQ(cJSON_GetObjectItem(o, "state")->valuestring, "online") << r.out;
    cJSON_Delete(o);

    // Connecting fails: still one object, and nothing else on stdout.
    cam.set_login_result(1);
    r = run({"time", "get"}, true);
    // The refused login stays in force for every later run, which is why this step comes last.
    EXPECT_EQ(r.status, 8);
    o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_STREQ(cJSON_GetObjectItem(o, "error")->valuestring, "ZEV_ERR_NOT_CONNECTED");
    EXPECT_EQ(cJSON_GetObjectItem(o, "code")->valueint, 8);
    cJSON_Delete(o);
}

// Status 2 covers wrong arguments, 6 a refusal by the camera, 8 no connection and 10 a file that
// cannot be read. Whatever the cause, something must be written to stderr.
TEST_F(Zevcam, FailuresGiveTheResultCodeAndItsMeaning) {
    // Makes the trigger command fail at the camera: it replies 5, and the first case expects the
    // library's code 6 as the exit status.
    cam.set_handler(50015, [](const camsim::Message &) { return camsim::Reply{5, "{\"errMsg\":\"busy\"}"}; });
    // The causes differ although many rows share status 2: February 2023 has 28 days, and a period
    // of 9 lies just under the minimum. The "upload-pic 4" row names a file that was never
    // created, yet expects 2 and not 10, so the type is judged before the file matters.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"trigger"}, 6},                                       // the camera refuses
        {{"time", "set", "2023-02-29T00:00:00"}, 2},            // no such day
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
    // A wrong password is told apart from a dead camera, and the result code stays 8.
    ProcessResult r = camtest::run_process(zevcam, {"--user", "admin", "--password", "wrong", addr, "status"});
    // The status alone does not tell a refused login from an unreachable camera; both give 8. The
    // text on stderr, or "reason" in the JSON object, makes the difference.
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("zevcam: connect: login refused: wrong user or password (8 ZEV_ERR_NOT_CONNECTED)"),
              std::string::npos)
        << r.err;
    r = camtest::run_process(zevcam, {"--user", "admin", "--password", "wrong", "--json", addr, "status"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("\"reason\":\"login refused: wrong user or password\""), std::string::npos) << r.out;
    // The net commands go through the auxiliary server. With that stopped, "net get" must report
    // no connection although the camera itself is still running.
    aux.stop();
    r = run({"net", "get"});
    EXPECT_EQ(r.status, 8);
}

// Calls run_process directly, because run() always passes --user and --password and would hide
// whether the environment is read. The second start has neither options nor variables and must be
// refused at login.
TEST_F(Zevcam, CredentialsFromTheEnvironment) {
    ProcessResult r =
        camtest::run_process(zevcam, {addr, "status"}, "", 20000, {"ZEVCAM_USER=admin", "ZEVCAM_PASSWORD=pw"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = camtest::run_process(zevcam, {addr, "status"});
    EXPECT_EQ(r.status, 8) << "there is no built-in password";
}

// Runs watch in the background while the test plays the camera and pushes two results. The file
// names are built from the capture time, the plate and the kind of picture: 2026/01/02 03:04:05
// with CD34 gives 20260102-030405_CD34_full.jpg.
TEST_F(Zevcam, WatchSavesTheExactPicturesAndStopsAfterCount) {
    std::string dir = camtest::temp_dir() + "/pics";
    // A link planted under the name of a picture to come, even one to nothing yet, is not written
    // through.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The target of the link is never created by the test. If it exists at the end, the program
    // wrote through the link.
    std::string victim = camtest::temp_dir() + "/victim";
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/20260102-030405_CD34_full.jpg").c_str()), 0);
    camtest::Background watch(
        zevcam, {"--user", "admin", "--password", "pw", addr, "watch", "--pictures", dir, "--count", "2"});
    ASSERT_TRUE(watch.started());
    // The program needs time to start, log in and subscribe. A result pushed before that would
    // have no subscriber, so the test waits for the subscription.
    ASSERT_TRUE(camtest::wait_until([&] { return device.lpr_subscribed(); }, 10000));
    camsim::PlateRecord r;
    // The slash would be a directory separator in a file name. The saved files have AB_12 instead,
    // while the printed result keeps AB/12.
    r.plate_num = "AB/12";
    r.cap_time = "2026/01/02 03:04:05";
    r.full_pic = camsim::make_jpeg(320, 200);
    r.plate_pic = camsim::make_jpeg(80, 24);
    ASSERT_NE(device.push_plate(r), 0);
    // The copy keeps the capture time and both pictures, so the two results differ in nothing but
    // the plate, and so do their file names.
    camsim::PlateRecord r2 = r;
    r2.plate_num = "CD34";
    ASSERT_NE(device.push_plate(r2), 0);
    // Waits until the second result has been printed before stop() is called; otherwise the
    // program could be ended with a result still outstanding.
    ASSERT_TRUE(camtest::wait_until([&] { return watch.out().find("CD34") != std::string::npos; }, 10000));
    EXPECT_EQ(watch.stop(), 0) << "watch ends by itself after --count results";
    // Reads in binary, so the comparison is byte for byte. A file that cannot be opened gives an
    // empty string, which differs from the pictures pushed and fails the check.
    auto slurp = [](const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(slurp(dir + "/20260102-030405_AB_12_full.jpg"), r.full_pic);
    EXPECT_EQ(slurp(dir + "/20260102-030405_AB_12_plate.jpg"), r.plate_pic);
    // The planted link already holds the plain name, so the picture goes to the next free one,
    // with -1 before the extension.
    EXPECT_EQ(slurp(dir + "/20260102-030405_CD34_full-1.jpg"), r.full_pic);
    // Checks the target's own path, not the link.
    EXPECT_FALSE(file_exists(victim));
    EXPECT_NE(watch.out().find("plate=AB/12"), std::string::npos) << watch.out();
    // The camera's form 2026/01/02 03:04:05 is printed with dashes and a T.
    EXPECT_NE(watch.out().find(" time=2026-01-02T03:04:05"), std::string::npos) << watch.out();
}

// Does not call stop() at all: the logout has to reach the camera while the test is still waiting,
// so it can only come from the program having reached its count.
TEST_F(Zevcam, WatchEndsByItselfAtTheCount) {
    camtest::Background watch(zevcam, {"--user", "admin", "--password", "pw", addr, "watch", "--count", "1"});
    ASSERT_TRUE(camtest::wait_until([&] { return device.lpr_subscribed(); }, 10000));
    ASSERT_NE(device.push_plate(), 0);
    ASSERT_TRUE(camtest::wait_until([&] { return cam.count(50001) == 1; }, 10000)) << "watch logged out by itself";
}

// Command lines zevcam must not act on, and --help wherever it stands: nothing reaches the camera
// (no connection on either port), the exit status says why.
class ZevcamCommandLine : public Zevcam {
  protected:
    // "ADDR" in args stands for the camera's address.
    ProcessResult run_raw(std::vector<std::string> args) {
        // The vector was taken by value, so the caller's table keeps the word ADDR, which also
        // makes its failure messages the same from run to run. Only an argument that is exactly
        // ADDR is replaced.
        for (auto &a : args)
            if (a == "ADDR") a = addr;
        // Credentials travel in the environment so that the table rows are the whole command line,
        // and a missing user or password cannot be the reason for a refusal.
        return camtest::run_process(zevcam, args, "", 20000, {"ZEVCAM_USER=admin", "ZEVCAM_PASSWORD=pw"});
    }
    // Looks at the totals of both emulated servers since the fixture was made, so one call after a
    // loop covers all the runs before it.
    void expect_nothing_sent(const std::string &what) {
        // A connection would have been made within the process's life; it has ended.
        EXPECT_EQ(cam.connections(), 0) << what;
        EXPECT_TRUE(cam.received().empty()) << what;
        EXPECT_EQ(aux.accepted(), 0) << what;
    }
    static std::string joined(const std::vector<std::string> &args) {
        std::string s;
        for (const auto &a : args) s += (s.empty() ? "" : " ") + a;
        return s;
    }
    // One JSON object on stdout and nothing else.
    static cJSON *only_object(const std::string &out) {
        // Exactly one newline is allowed, and it has to be the last character. A log line before
        // the object, a second object after it or a missing line end all give null.
        if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return nullptr;
        cJSON *o = cJSON_Parse(out.c_str());
        // Valid JSON that is not an object, such as a bare string, is freed here and reported as
        // null. A tree that is returned belongs to the caller, who deletes it.
        if (o != nullptr && !cJSON_IsObject(o)) {
            cJSON_Delete(o);
            return nullptr;
        }
        return o;
    }
};

// Runs each row twice, plain and with --json, and expects the same refusal in both forms. The
// connection check comes once, after all rows.
TEST_F(ZevcamCommandLine, ArgumentsNotUnderstoodAreUsageErrorsAndSendNothing) {
    // A real file, so that the rows naming it can be refused only for the extra argument or the
    // type out of range, not because the file is missing.
    std::string wav = camtest::write_temp_file("door1.wav", std::string(300, 'w'));
    // The limits on texts are in bytes, not characters: seven Chinese characters at three bytes
    // each are 21, over the plate's 18. The line rows are each one byte too long for their size,
    // 65, 85 and 129 against 64, 84 and 128, with the size suffix not counted.
    struct Case {
        std::vector<std::string> args;
        std::string names;  // the bad argument, as stderr names it
    } cases[] = {
        {{"ADDR", "reboot", "--frob"}, "--frob"},                      // unknown option after the subcommand
        {{"--frob", "ADDR", "reboot"}, "--frob"},                      // ... before the address
        {{"ADDR", "reboot", "now"}, "now"},                            // extra argument
        {{"ADDR", "status", "extra"}, "extra"},                        //
        {{"ADDR", "snap", "-x"}, "-x"},                                //
        {{"ADDR", "gpio", "set", "1", "1", "1"}, "1"},                 // one value too many
        {{"ADDR", "time", "get", "junk"}, "junk"},                     //
        {{"ADDR", "audio", "upload", wav, "again.wav"}, "again.wav"},  //
        {{"ADDR", "lcd", "show", "--plate", "AB1", "--line", "a", "b"}, "b"},
        {{"ADDR", "lcd", "show", "--line", "x@huge"}, "x@huge"},          // bad value
        {{"ADDR", "lcd", "show", "--plate-color", "00FF00"}, "--plate"},  // needs --plate
        {{"ADDR", "lcd", "show", "--line", "1", "--line", "2", "--line", "3", "--line", "4", "--line", "5"}, "4"},
        {{"ADDR", "gpio", "set", "1"}, "VALUE"},                           // missing argument
        {{"ADDR", "gpio", "get", "one"}, "one"},                           // not a number
        {{"ADDR", "time", "set", "2025-01-01"}, "2025-01-01"},             //
        {{"ADDR", "time", "set", "2025/01/01 00:00:00x"}, "00:00:00x"},    // trailing junk
        {{"ADDR", "time", "set", "2025/01/01 00:00:00 +8"}, "00 +8"},      //
        {{"ADDR", "time", "set", "2025/01/01 00:00:00.5"}, "00.5"},        //
        {{"ADDR", "userdata", "write", "0G"}, "0G"},                       //
        {{"ADDR", "watch", "--count", "0"}, "--count"},                    //
        {{"ADDR", "snap", "--timeout", "0"}, "--timeout"},                 //
        {{"ADDR", "net", "set", "10.1.2.3", "255.255.0.0"}, "ADDRESS3"},   //
        {{"ADDR", "nonsense"}, "nonsense"},                                // unknown subcommand
        {{"ADDR", "time"}, "subcommand"},                                  // a family alone
        {{"reboot"}, "ADDRESS"},                                           // no address
        {{"not-an-address", "reboot"}, "not-an-address"},                  //
        {{"ADDR", "reboot", "--user"}, "--user"},                          // an option without its value
        {{"ADDR", "time", "set", "2025-01-01T00:00:00+08:00"}, "+08:00"},  // the camera's clock has no zone
        // Ranges: refused before anything is sent, the refusal names the range.
        {{"ADDR", "gpio", "get", "5"}, "N: Value 5 not in range 1 to 4"},
        {{"ADDR", "gpio", "set", "0", "1"}, "N: Value 0 not in range 1 to 4"},
        {{"ADDR", "gpio", "set", "1", "2"}, "VALUE: Value 2 not in range 0 to 1"},
        {{"ADDR", "lcd", "mode", "3"}, "1 to 2"},
        {{"ADDR", "lcd", "light", "11"}, "LEVEL: Value 11 not in range 1 to 10"},
        {{"ADDR", "lcd", "split", "0"}, "1 to 2"},
        {{"ADDR", "lcd", "clear-pics", "3"}, "1 to 2"},
        {{"ADDR", "lcd", "upload-pic", "4", wav}, "TYPE: Value 4 not in range 1 to 3"},
        {{"ADDR", "lcd", "param", "301", "5", "0", "FF"}, "1 to 300"},
        {{"ADDR", "lcd", "param", "10", "0", "0", "FF"}, "1 to 100"},
        {{"ADDR", "lcd", "param", "10", "5", "2", "FF"}, "0 to 1"},
        {{"ADDR", "ntp", "set", "1", "9", "2", "123", "s"}, "10 to 3600"},
        {{"ADDR", "ntp", "set", "2", "60", "2", "123", "s"}, "0 to 1"},
        {{"ADDR", "ntp", "set", "1", "60", "1", "123", "s"}, "DIFF: Value 1 not in range 2"},
        {{"ADDR", "ntp", "set", "1", "60", "2", "65536", "s"}, "0 to 65535"},
        {{"ADDR", "rs485", "send", "2", "00"}, "CHANNEL: Value 2 not in range 0 to 1"},
        {{"ADDR", "watch", "--count", "0"}, "--count: Value 0 not in range 1 to"},
        {{"ADDR", "watch", "--count", "-1"}, "--count: Value -1 not in range 1 to"},
        // Colours are RRGGBB: one beyond FFFFFF was sent, and refused by the library after connecting.
        {{"ADDR", "lcd", "param", "10", "5", "0", "1000000"}, "not a colour RRGGBB: 1000000"},
        {{"ADDR", "lcd", "show", "--plate", "A", "--plate-color", "FFFFFFFF"}, "not a colour RRGGBB: FFFFFFFF"},
        {{"ADDR", "lcd", "show", "--line", "a@large@1000000"}, "a@large@1000000"},
        // What the screen cannot show: a third line beside a plate, texts over their limits.
        {{"ADDR", "lcd", "show", "--plate", "AB1", "--line", "a", "--line", "b", "--line", "c"},
         "--line: at most 2 lines with --plate (3 given)"},
        {{"ADDR", "lcd", "show", "--plate", std::string(19, 'A')}, "--plate: longer than 18 bytes"},
        {{"ADDR", "lcd", "show", "--plate",
          "\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC"},
         "--plate: longer than 18 bytes"},  // seven Chinese characters
        {{"ADDR", "lcd", "show", "--line", std::string(65, 'x') + "@large"}, "64 bytes of UTF-8 in large"},
        {{"ADDR", "lcd", "show", "--line", std::string(85, 'x') + "@medium"}, "84 in medium"},
        {{"ADDR", "lcd", "show", "--line", std::string(85, 'x')}, "84 in medium"},  // medium by default
        {{"ADDR", "lcd", "show", "--line", std::string(129, 'x') + "@small"}, "128 in small"},
        {{"ADDR", "lcd", "show", "--line", "a@0"}, "a@0"},  // sizes by their words only
    };
    for (const auto &c : cases) {
        std::string what = joined(c.args);
        ProcessResult r = run_raw(c.args);
        EXPECT_EQ(r.status, 2) << what << "\n" << r.out << r.err;
        // Without --json a usage error leaves stdout empty, so a script that reads stdout does not
        // take the message for a result.
        EXPECT_TRUE(r.out.empty()) << what << "\n" << r.out;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << what << "\n" << r.err;

        // Placed before everything else, also in the rows without an address. The output form must
        // therefore hold even when the rest of the line cannot be understood.
        std::vector<std::string> json = {"--json"};
        json.insert(json.end(), c.args.begin(), c.args.end());
        r = run_raw(json);
        EXPECT_EQ(r.status, 2) << what;
        cJSON *o = only_object(r.out);
        ASSERT_NE(o, nullptr) << what << "\n" << r.out;
        // For a usage error this member holds the message that quotes the bad argument, whereas a
        // failed call puts a constant's name such as ZEV_ERR_CAMERA there. Code 2 is the same
        // number as the exit status.
        cJSON *error = cJSON_GetObjectItem(o, "error");
        ASSERT_TRUE(cJSON_IsString(error)) << r.out;
        EXPECT_NE(std::string(error->valuestring).find(c.names), std::string::npos) << what << "\n" << r.out;
        EXPECT_EQ(cJSON_GetObjectItem(o, "code")->valueint, 2) << r.out;
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(o, "meaning"))) << r.out;
        cJSON_Delete(o);
        // The message still goes to stderr in JSON mode, in addition to the object on stdout.
        EXPECT_FALSE(r.err.empty()) << what;
    }
    expect_nothing_sent("usage errors");
    EXPECT_TRUE(file_exists(wav));
}

// Help has to win wherever it stands, also with arguments missing, as in "gpio set --help", or
// with one too many, as in "status --help extra". The text must belong to the subcommand named on
// the line, not to the program as a whole.
TEST_F(ZevcamCommandLine, HelpAnywhereExplainsAndDoesNothingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;  // the help shown: this subcommand's usage line
    } cases[] = {
        {{"--help"}, "Usage: zevcam [OPTIONS] [ADDRESS] SUBCOMMAND"},
        {{"--help", "ADDR", "reboot"}, "ADDRESS reboot"},  // before the address
        {{"ADDR", "--help", "reboot"}, "ADDRESS reboot"},  // after it
        {{"ADDR", "reboot", "--help"}, "ADDRESS reboot"},  // after the subcommand
        {{"ADDR", "reboot", "-h"}, "ADDRESS reboot"},      //
        {{"ADDR", "snap", "--help"}, "ADDRESS snap"},      //
        {{"ADDR", "snap", "--pictures", "/tmp/zevcam-help-test", "--help"}, "ADDRESS snap"},
        {{"ADDR", "gpio", "set", "1", "1", "--help"}, "ADDRESS gpio set"},  // after its arguments
        {{"ADDR", "gpio", "--help", "set", "1", "1"}, "ADDRESS gpio set"},  // between family and command
        {{"ADDR", "audio", "clear", "--help"}, "ADDRESS audio clear"},      //
        {{"ADDR", "net", "set", "10.1.2.3", "255.255.0.0", "10.1.0.1", "--help"}, "ADDRESS net set"},
        {{"ADDR", "lcd", "show", "--plate", "AB1", "--help"}, "ADDRESS lcd show"},
        {{"ADDR", "lcd", "clear-osd", "--help"}, "ADDRESS lcd clear-osd"},
        {{"ADDR", "watch", "--count", "1", "--help"}, "ADDRESS watch"},
        {{"ADDR", "status", "--help", "extra"}, "ADDRESS status"},  // help wins over what follows
        {{"ADDR", "time", "--help"}, "ADDRESS time"},
        // Each range in the help of its command.
        {{"ADDR", "gpio", "get", "--help"}, "[1 - 4]"},
        {{"ADDR", "gpio", "set", "--help"}, "[0 - 1]"},
        {{"ADDR", "lcd", "light", "--help"}, "[1 - 10]"},
        {{"ADDR", "lcd", "clear-pics", "--help"}, "[1 - 2]"},
        {{"ADDR", "lcd", "upload-pic", "--help"}, "[1 - 3]"},
        {{"ADDR", "lcd", "param", "--help"}, "[1 - 300]"},
        {{"ADDR", "ntp", "set", "--help"}, "[10 - 3600]"},
        {{"ADDR", "rs485", "send", "--help"}, "[0 - 1]"},
        {{"ADDR", "lcd", "show", "--help"}, "2 with --plate"},
    };
    for (const auto &c : cases) {
        std::string what = joined(c.args);
        ProcessResult r = run_raw(c.args);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_NE(r.out.find(c.usage), std::string::npos) << what << "\n" << r.out;
        // The first row, --help alone, shows the help of the whole program and is not required to
        // have an example; the rows that go on to name a command are.
        if (c.args.size() > 1) {
            EXPECT_NE(r.out.find("Example"), std::string::npos) << what << "\n" << r.out;
        }

        // With --json the same help text comes as one string in the "help" member, so stdout still
        // holds a single object.
        std::vector<std::string> json = {"--json"};
        json.insert(json.end(), c.args.begin(), c.args.end());
        r = run_raw(json);
        EXPECT_EQ(r.status, 0) << what;
        cJSON *o = only_object(r.out);
        ASSERT_NE(o, nullptr) << what << "\n" << r.out;
        cJSON *help = cJSON_GetObjectItem(o, "help");
        ASSERT_TRUE(cJSON_IsString(help)) << r.out;
        EXPECT_NE(std::string(help->valuestring).find(c.usage), std::string::npos) << what;
        cJSON_Delete(o);
    }
    expect_nothing_sent("help");
    // One of the rows passes this path to --pictures before --help. The directory must not be made
    // while the line is still being read.
    EXPECT_FALSE(file_exists("/tmp/zevcam-help-test")) << "help made the picture directory";
}

TEST_F(ZevcamCommandLine, VersionNamesTheLibraryBuiltWith) {
    // Taken by value on purpose: the elements of the list are const, and --json is inserted into
    // args for the second run.
    for (auto args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"ADDR", "reboot", "--version"}}) {
        ProcessResult r = run_raw(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 can match nowhere but at the start, so this checks a prefix.
        EXPECT_EQ(r.out.rfind("zevcam ", 0), 0u) << r.out;
        args.insert(args.begin(), "--json");
        r = run_raw(args);
        EXPECT_EQ(r.status, 0) << r.err;
        cJSON *o = only_object(r.out);
        ASSERT_NE(o, nullptr) << r.out;
        cJSON *version = cJSON_GetObjectItem(o, "version"), *soname = cJSON_GetObjectItem(o, "soname");
        ASSERT_TRUE(cJSON_IsString(version) && cJSON_IsString(soname)) << r.out;
        // The names the build gave the library: libzev_camsdk.so.1 and libzev_camsdk.so.1.0.0.
        EXPECT_TRUE(file_exists(std::string(ZEV_BINARY_DIR) + "/" + soname->valuestring)) << r.out;
        // The version from the JSON object completes a file name in the build directory, so a
        // program that reports another version than the library that was built fails here.
        EXPECT_TRUE(file_exists(std::string(ZEV_BINARY_DIR) + "/libzev_camsdk.so." + version->valuestring)) << r.out;
        cJSON_Delete(o);
    }
    expect_nothing_sent("version");
}

// Both programs explain themselves; their man pages are made from that at build time.
TEST_F(ZevcamCommandLine, ManPagesComeFromTheHelp) {
    // The simulator is started directly rather than through run_raw(), which always starts zevcam.
    std::string sim = camtest::tool_path("zevcam-sim");
    ProcessResult r = camtest::run_process(sim, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--silent-after"), std::string::npos) << r.out;
    r = camtest::run_process(sim, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("zevcam-sim ", 0), 0u) << r.out;
    // "many" is not a number; the refusal uses status 2, like zevcam's own usage errors.
    r = camtest::run_process(sim, {"--plates", "many"});
    EXPECT_EQ(r.status, 2) << "a bad value still stops the camera from starting";

    // One call prints the help of nested subcommands too, which is why the usage line of "lcd
    // show" is looked for here.
    r = run_raw({"--help-all"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: zevcam [OPTIONS] ADDRESS lcd show [OPTIONS]"), std::string::npos) << r.out;
    // The shell lookup prints nothing and is used for its status alone. GTEST_SKIP returns from
    // the test, so what stands below does not run without help2man, while the checks above have
    // already been made.
    if (system("command -v help2man >/dev/null 2>&1") != 0) GTEST_SKIP() << "help2man is not installed";
    for (const char *page : {"zevcam.1", "zevcam-sim.1"}) {
        // A page that was not built reads as an empty string, so the search below fails and names
        // it.
        std::ifstream f(std::string(ZEV_BINARY_DIR) + "/tools/" + page);
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_NE(ss.str().find(".SH SYNOPSIS"), std::string::npos) << page;
    }
    expect_nothing_sent("help of both programs");
}

// A log4cxx.properties that logs to the console, in the directory zevcam runs in: with --json the
// library's lines go to stderr, and stdout holds the object alone.
TEST_F(Zevcam, JsonStdoutHoldsNothingButJsonWhateverTheLogging) {
    // write_temp_file puts the configuration in this directory, and log4cxx looks for a file of
    // this name in the working directory when nothing else configures it. That is why the program
    // has to be started from here.
    std::string dir = camtest::temp_dir();
    camtest::write_temp_file("log4cxx.properties",
                             "log4j.rootLogger=DEBUG, out\n"
                             "log4j.appender.out=org.apache.log4j.ConsoleAppender\n"
                             "log4j.appender.out.Target=System.out\n"
                             "log4j.appender.out.layout=org.apache.log4j.PatternLayout\n"
                             "log4j.appender.out.layout.ConversionPattern=LOGLINE %m%n\n");
    auto in_dir = [&](std::vector<std::string> args) {
        // The first word after the script becomes $0, here the directory; the rest becomes $@, the
        // program with its arguments. The exec replaces the shell, so the status returned is
        // zevcam's, and a failed cd keeps the program from starting at all.
        std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", dir, zevcam, "--user", "admin", "--password",
                                        "pw"};
        all.insert(all.end(), args.begin(), args.end());
        return camtest::run_process("/bin/sh", all);
    };
    ProcessResult r = in_dir({addr, "time", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The control run: log lines do reach stdout without --json. Without this, their absence below
    // could just mean that the configuration was never read.
    ASSERT_NE(r.out.find("LOGLINE"), std::string::npos) << "the configuration is read: " << r.out;
    r = in_dir({"--json", addr, "time", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("LOGLINE"), std::string::npos) << r.out;
    // The lines must have moved, not vanished: logging stays on and goes to stderr.
    EXPECT_NE(r.err.find("LOGLINE"), std::string::npos) << r.err;
    cJSON *o = cJSON_Parse(r.out.c_str());
    EXPECT_TRUE(cJSON_IsObject(o)) << r.out;
    // One line in all. cJSON_Parse does not object to text after the object, so the newlines are
    // counted separately.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    cJSON_Delete(o);
}

// A camera's texts reach a terminal: escape sequences in them are shown, not obeyed.
TEST_F(Zevcam, CameraTextsCannotDriveTheTerminal) {
    // Holds two terminal sequences: ESC ]0; up to BEL sets the window title, and ESC [2J clears
    // the screen.
    const std::string hostile = "UTC\x1b]0;owned\x07\x1b[2J";
    ASSERT_EQ(run({"timezone", "set", hostile}).status, 0);
    // The camera has the raw bytes, so the text was not altered on the way in. The escaping seen
    // below therefore happens when zevcam prints it.
    ASSERT_EQ(device.timezone(), hostile);
    ProcessResult r = run({"timezone", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    // A control byte is printed as a backslash, an x and two uppercase hex digits: ESC becomes
    // \x1B and BEL \x07. The printable characters around them stay as they are.
    EXPECT_NE(r.out.find("timezone: UTC\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos) << r.out;
    r = run({"timezone", "get"}, true);
    cJSON *o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    // The parser has undone the JSON escapes by now, so equality with the original shows that
    // nothing was lost. The visible \x form belongs to the human output.
    EXPECT_EQ(cJSON_GetObjectItem(o, "timezone")->valuestring, hostile) << "JSON carries the text exactly";
    cJSON_Delete(o);
}

TEST_F(Zevcam, JsonIsValidUtf8WhateverBytesTheCommandLineHeld) {
    // Arguments are echoed, and usage errors quote them: bytes that are no UTF-8 made the one
    // line of --json output something no JSON parser takes.
    struct Case {
        // The bad bytes are of different kinds: FF and FE never occur in UTF-8, C3 opens a
        // two-byte sequence but is followed by a bracket, and ED A0 80 encodes a surrogate, which
        // UTF-8 does not allow. They also end up in different places: sent to the camera, refused
        // by the library, or quoted in a usage error.
        std::vector<std::string> args;
        int status;
        const char *key;  // the member that echoes the bad bytes
    } cases[] = {
        {{"timezone", "set", "UTC\xff"}, 0, "timezone"},                               // sent as given
        {{"broadcast", "a\xc3(.wav"}, 0, "files"},                                     //
        {{"lcd", "show", "--plate", "\xff\xfe"}, ZEV_ERR_PARAM, "plate"},              // refused by the library
        {{"lcd", "show", "--line", std::string(70, 'x') + "\xff@large"}, 2, "error"},  // too long: a usage error
        {{"\xed\xa0\x80"}, 2, "error"},                                                // no such subcommand
    };
    for (const auto &c : cases) {
        ProcessResult r = run(c.args, true);
        // Adds the last argument to the failure messages of this round, so the row can be told.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(valid_utf8(r.out)) << r.out;
        cJSON *o = cJSON_Parse(r.out.c_str());
        ASSERT_TRUE(cJSON_IsObject(o)) << r.out;
        const cJSON *m = cJSON_GetObjectItem(o, c.key);
        ASSERT_TRUE(cJSON_IsString(m)) << r.out;
        // These three bytes are U+FFFD in UTF-8, the replacement character. Finding it shows that
        // the bad byte was replaced and not silently dropped.
        EXPECT_NE(std::string(m->valuestring).find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in place";
        cJSON_Delete(o);
    }
    // The replacement concerns the printed object alone; the first row's FF byte reached the
    // camera unchanged.
    EXPECT_EQ(device.timezone(), "UTC\xff") << "the camera gets the bytes given";
}

// Covers both ends of snap: a result that comes with pictures, and none at all. The second part
// switches the results off for good, so it has to follow the first.
TEST_F(Zevcam, SnapWaitsForItsResultAndSavesItsPictures) {
    // The test does not create this directory; the program has to do so before it can save
    // anything.
    std::string dir = camtest::temp_dir() + "/snaps";
    ProcessResult r = run({"snap", "--pictures", dir}, true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    cJSON *o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(o, "trigger")->valueint, 3) << "the snapshot's own result";
    cJSON *full = cJSON_GetObjectItem(o, "full_file");
    ASSERT_TRUE(cJSON_IsString(full)) << r.out;
    std::string path = full->valuestring;
    // The reported path must begin with the directory given, so that a caller can open it as it
    // stands, as the test does next.
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
    std::ifstream f(path, std::ios::binary);
    std::string head(2, '\0');
    // A JPEG file starts with the bytes FF D8. If the file cannot be opened or is empty, head
    // keeps its two zero bytes and the comparison fails.
    f.read(&head[0], 2);
    EXPECT_EQ(head, "\xFF\xD8") << "a JPEG file";
    cJSON_Delete(o);
    EXPECT_EQ(cam.count(50016), 1u) << "one capture";

    // No result comes: a time-out, reported as such, without result fields.
    device.set_results_on_trigger(false);
    r = run({"snap", "--timeout", "300"}, true);
    // Status 5 is ZEV_ERR_TIMEOUT, so a missing result can be told from a camera that refused (6)
    // or was not reached (8).
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_STREQ(cJSON_GetObjectItem(o, "error")->valuestring, "ZEV_ERR_TIMEOUT");
    EXPECT_EQ(cJSON_GetObjectItem(o, "plate"), nullptr) << r.out;
    cJSON_Delete(o);
}

TEST_F(Zevcam, WatchShowsTheCameraGoingOfflineAndOnline) {
    camtest::Background watch(zevcam, {"--user", "admin", "--password", "pw", "--json", addr, "watch"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(camtest::wait_until([&] { return device.lpr_subscribed(); }, 10000));
    // The first online line has to be out before the connection is dropped, or the order that is
    // checked below would mean nothing.
    ASSERT_TRUE(watch.wait_for_output("\"state\":\"online\"", 10000)) << watch.out();
    cam.drop_connection();
    EXPECT_TRUE(watch.wait_for_output("\"state\":\"offline\"", 10000)) << watch.out();
    // Reconnected after a second or two.
    ASSERT_TRUE(camtest::wait_until([&] { return cam.connections() >= 2 && cam.logged_in(); }, 15000));
    // One online line was printed at the start, so a plain search would succeed at once. The
    // search begins at the offline line and finds only a later one.
    EXPECT_TRUE(camtest::wait_until(
        [&] {
            // Takes one copy of the output, so that both searches see the same text while the
            // program goes on writing. If there is no offline line yet, the search starts at npos,
            // finds nothing, and the wait goes on.
            std::string out = watch.out();
            return out.find("\"state\":\"online\"", out.find("\"state\":\"offline\"")) != std::string::npos;
        },
        10000))
        << watch.out();
    // No --count was given, so the program runs until it is stopped, and that must count as a
    // normal end with status 0.
    EXPECT_EQ(watch.stop(), 0);
    // Every line is one JSON object.
    std::istringstream lines(watch.out());
    std::string line;
    // Read after stop(), when the output is complete. A line that does not parse gives null, which
    // fails the check, and cJSON_Delete accepts it.
    while (std::getline(lines, line)) {
        cJSON *o = cJSON_Parse(line.c_str());
        EXPECT_TRUE(cJSON_IsObject(o)) << line;
        cJSON_Delete(o);
    }
}

TEST_F(Zevcam, FileNamesInTheUsersLocaleUpload) {
    // The name has characters outside ASCII while the content is an ordinary picture, so a failure
    // points to the handling of the path. The locale is set explicitly below, so the outcome does
    // not depend on the one the tests are run in.
    std::string jpg = camtest::write_temp_file("冬季优惠.jpg", camsim::make_jpeg(640, 360));
    ProcessResult r =
        camtest::run_process(zevcam, {"--user", "admin", "--password", "pw", addr, "lcd", "upload-pic", "1", jpg}, "",
                             20000, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(Zevcam, UploadsShowTheSizeOnStderrOnly) {
    // 3000 bytes, so the size in the JSON object and the figures in the progress text can be given
    // exactly.
    std::string wav = camtest::write_temp_file("door1.wav", std::string(3000, 'w'));
    ProcessResult r = run({"audio", "upload", wav}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    cJSON *o = cJSON_Parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(o, "size")->valueint, 3000);
    cJSON_Delete(o);
    EXPECT_NE(r.err.find("3000 bytes"), std::string::npos) << r.err;
    // The progress has to reach its end, 3000 of 3000, and not stop at an earlier step. It appears
    // with --json too, since stderr is separate from the object on stdout.
    EXPECT_NE(r.err.find("3000 of 3000 bytes (100%)"), std::string::npos) << r.err;
}

}  // namespace

#endif  // _WIN32
