// The bridge's MQTT commands, checked without a broker: every payload the parsers must refuse, with
// the exact answer text, and what the good ones hand to their runner.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bridge/commands.h"
#include "bridge/config.h"
#include "zev_camsdk.h"

namespace {

using bridge::CommandRequest;

bridge::CameraConfig camera(bool allow_reboot = false) {
    bridge::CameraConfig c;
    c.name = "lane1";
    c.address = "127.0.0.1";
    c.allow_reboot = allow_reboot;
    return c;
}

struct BadCase {
    std::string name, payload, error;
};

TEST(BridgeCommands, BadPayloadsAreRefusedWithTheFieldAtFault) {
    const std::vector<BadCase> cases = {
        {"gpio", "not json", "the payload is not a JSON object"},
        {"gpio", "[1,2]", "the payload is not a JSON object"},
        {"gpio", "\"text\"", "the payload is not a JSON object"},
        {"gpio", "", "the payload is not a JSON object"},
        // Text after the object: two commands in one message, or one cut and joined to another,
        // would run only the first.
        {"gpio", "{\"gpio\":1,\"value\":0}{\"gpio\":1,\"value\":1}", "the payload is not a JSON object"},
        {"gpio", "{\"gpio\":1,\"value\":1} and more", "the payload is not a JSON object"},
        {"gpio", "{\"gpio\":1,\"value\":1},", "the payload is not a JSON object"},
        // JSON is UTF-8: bytes that are not would come back in the answer (an id, a file name)
        // and make it no JSON either.
        {"broadcast", "{\"files\":[\"a\xFF b.wav\"]}", "the payload is not a JSON object"},
        {"gpio", "{\"id\":\"\xC0\xAF\",\"gpio\":9,\"value\":1}", "the payload is not a JSON object"},
        {"screen", "{\"lines\":[\"\xED\xA0\x80\"]}", "the payload is not a JSON object"},
        {"gpio", "{\"value\":1}", "gpio: missing"},
        {"gpio", "{\"gpio\":1}", "value: missing"},
        {"gpio", "{\"gpio\":5,\"value\":1}", "gpio: out of range 1 to 4"},
        {"gpio", "{\"gpio\":0,\"value\":1}", "gpio: out of range 1 to 4"},
        {"gpio", "{\"gpio\":-1,\"value\":1}", "gpio: out of range 1 to 4"},
        {"gpio", "{\"gpio\":1e10,\"value\":1}", "gpio: out of range 1 to 4"},
        {"gpio", "{\"gpio\":1,\"value\":2}", "value: out of range 0 to 1"},
        {"gpio", "{\"gpio\":\"1\",\"value\":1}", "gpio: must be a number"},
        {"gpio", "{\"gpio\":true,\"value\":1}", "gpio: must be a number"},
        {"gpio", "{\"gpio\":null,\"value\":1}", "gpio: must be a number"},
        {"gpio", "{\"gpio\":1.5,\"value\":1}", "gpio: must be a whole number"},
        {"gate", "{\"ms\":0}", "ms: out of range 1 to 60000"},
        {"gate", "{\"ms\":600000}", "ms: out of range 1 to 60000"},
        {"gate", "{\"gpio\":9}", "gpio: out of range 1 to 4"},
        {"time", "{}", "time: give either \"time\" or \"sync\": true"},
        {"time", "{\"sync\":false}", "time: give either \"time\" or \"sync\": true"},
        {"time", "{\"time\":\"2026-12-24 08:30:00\",\"sync\":true}", "time: give either \"time\" or \"sync\": true"},
        {"time", "{\"sync\":1}", "sync: must be true or false"},
        {"time", "{\"time\":7}", "time: must be a text"},
        {"time", "{\"time\":\"2026-02-30 10:00:00\"}",
         "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099"},
        {"time", "{\"time\":\"2027-02-29 10:00:00\"}",
         "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099"},
        {"time", "{\"time\":\"2100-01-01 00:00:00\"}",
         "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099"},
        {"time", "{\"time\":\"2026-12/24 08:30:00\"}",
         "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099"},
        {"time", "{\"time\":\"2026-12-24 08:30:00Z\"}",
         "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099"},
        {"time", "{\"time\":\"2026-12-24 24:00:00\"}",
         "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099"},
        {"screen", "{\"lines\":[\"a\",\"b\",\"c\"]}", "lines: at most 2 for type 0"},
        {"screen", "{\"type\":1,\"lines\":[\"a\",\"b\",\"c\",\"d\",\"e\"]}", "lines: at most 4 for type 1"},
        {"screen", "{\"type\":2}", "type: out of range 0 to 1"},
        {"screen", "{\"lines\":\"a\"}", "lines: must be a list"},
        {"screen", "{\"lines\":[7]}", "lines[0]: must be a text or an object"},
        {"screen", "{\"lines\":[{\"size\":1}]}", "lines[0].text: missing"},
        {"screen", "{\"lines\":[{\"text\":\"a\",\"size\":3}]}", "lines[0].size: out of range 0 to 2"},
        {"screen", "{\"lines\":[{\"text\":\"a\",\"size\":\"huge\"}]}", "lines[0].size: must be large, medium or small"},
        {"screen", "{\"lines\":[{\"text\":\"a\",\"size\":\"Large\"}]}",
         "lines[0].size: must be large, medium or small"},
        {"screen", "{\"lines\":[\"a\",{\"text\":\"b\",\"color\":\"red\"}]}",
         "lines[1].color: must be hexadecimal RRGGBB text"},
        {"screen", "{\"plate_color\":\"GREEN\"}", "plate_color: must be hexadecimal RRGGBB text"},
        {"screen", "{\"plate_color\":\"1234567\"}", "plate_color: must be hexadecimal RRGGBB text"},
        {"screen", "{\"plate\":\"THIS-PLATE-IS-FAR-TOO-LONG\"}", "plate: at most 18 bytes"},
        {"screen", "{\"lines\":[\"" + std::string(65, 'x') + "\"]}", "lines[0].text: at most 64 bytes in large"},
        {"screen", "{\"qr\":\"" + std::string(1001, 'q') + "\"}", "qr: at most 1000 bytes"},
        {"screen", "{\"voice\":false}", "voice: must be a text"},
        {"backlight", "{\"level\":0}", "level: out of range 1 to 10"},
        {"backlight", "{\"level\":11}", "level: out of range 1 to 10"},
        {"backlight", "{}", "level: missing"},
        {"broadcast", "{}", "files: missing"},
        {"broadcast", "{\"files\":7}", "files: must be a text or a list of texts"},
        {"broadcast", "{\"files\":[\"a.wav\",7]}", "files: must be a text or a list of texts"},
        {"broadcast", "{\"files\":\"\"}", "files: empty"},
        {"broadcast", "{\"files\":[]}", "files: empty"},
        {"broadcast", "{\"files\":\"" + std::string(1001, 'f') + "\"}", "files: at most 1000 bytes"},
        {"broadcast", "{\"files\":[\"welcome home.wav\"]}",
         "files: \"welcome home.wav\": a file name cannot hold ';', ',', blanks or line breaks"},
        // The answer's text is logged too: a line break in it is shown, not made.
        {"broadcast", "{\"files\":[\"a.wav\\nERROR forged\\r\\t\\u001b[2J.wav\"]}",
         "files: \"a.wav\\nERROR forged\\x0D\\t\\x1B[2J.wav\": a file name cannot hold ';', ',', blanks or line "
         "breaks"},
        {"broadcast", "{\"files\":[\"a.wav\",\"\"]}", "files: an empty file name"},
        {"broadcast", "{\"files\":\"a.wav;" + std::string(65, 'n') + "\"}", "files: a file name is at most 64 bytes"},
        {"broadcast", "{\"files\":[\"a\\\"b.wav\"]}",
         "files: a file name cannot hold quotes, backslashes or control characters"},
        {"rs485", "{\"data\":\"A5Z\"}", "data: must be hexadecimal text with an even length"},
        {"rs485", "{\"data\":\"A5Z0\"}", "data: must be hexadecimal text with an even length"},
        {"rs485", "{\"data\":\"\"}", "data: must be hexadecimal text with an even length"},
        {"rs485", "{}", "data: missing"},
        {"rs485", "{\"data\":\"" + std::string(2050, 'A') + "\"}", "data: at most 1024 bytes"},
        {"rs485", "{\"channel\":2,\"data\":\"A5\"}", "channel: out of range 0 to 1"},
        {"reboot", "{}", "reboot: not allowed for this camera (allow_reboot)"},
        {"selfdestruct", "{}", "unknown command selfdestruct"},
        {"GPIO", "{\"gpio\":1,\"value\":1}", "unknown command GPIO"},
        {"", "{}", "unknown command "},
    };
    const bridge::CameraConfig cam = camera();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " " + c.payload.substr(0, 80));
        CommandRequest req;
        std::string err;
        EXPECT_FALSE(bridge::parse_command(c.name, c.payload, cam, &req, &err));
        EXPECT_EQ(err, c.error);
        // A refused request is never run.
        EXPECT_EQ(req.command, nullptr);
        EXPECT_EQ(bridge::run_command(nullptr, cam, req, nullptr), ZEV_ERR_UNSUPPORTED);
    }
}

// The answer to a refused command carries the request's id too, whatever its JSON type.
TEST(BridgeCommands, TheIdTravelsWithARefusal) {
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"7", "7"}, {"\"a\\\"b\"", "\"a\\\"b\""}, {"{\"n\":[1,2]}", "{\"n\":[1,2]}"}, {"null", "null"}};
    for (const auto &id : ids) {
        CommandRequest req;
        std::string err;
        ASSERT_FALSE(
            bridge::parse_command("gpio", "{\"id\":" + id.first + ",\"gpio\":9,\"value\":1}", camera(), &req, &err));
        EXPECT_EQ(req.id_json, id.second);
        std::string answer = bridge::result_json("lane1", req, ZEV_ERR_PARAM, err);
        EXPECT_NE(answer.find(",\"id\":" + id.second + "}"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"error\":\"gpio: out of range 1 to 4\""), std::string::npos) << answer;
    }
    CommandRequest req;
    std::string err;
    ASSERT_FALSE(bridge::parse_command("nosuch", "{\"id\":3}", camera(), &req, &err));
    EXPECT_EQ(req.id_json, "3");
}

template <class A>
const A &args_of(const CommandRequest &req) {
    static const A none{};
    const A *a = std::get_if<A>(&req.args);
    EXPECT_NE(a, nullptr) << req.name << ": the arguments are of another command";
    return a != nullptr ? *a : none;
}

CommandRequest parsed(const std::string &name, const std::string &payload, const bridge::CameraConfig &cam) {
    CommandRequest req;
    std::string err;
    EXPECT_TRUE(bridge::parse_command(name, payload, cam, &req, &err)) << name << " " << payload << ": " << err;
    EXPECT_NE(req.command, nullptr);
    if (req.command != nullptr) {
        EXPECT_EQ(req.command, bridge::find_command(name));
        EXPECT_EQ(std::string(req.command->name), name);
    }
    return req;
}

TEST(BridgeCommands, GoodPayloadsHandTheirRunnerItsArguments) {
    bridge::CameraConfig cam = camera(true);
    // The gate's output and pulse come from the camera's gate rule unless the command gives them.
    EXPECT_EQ(args_of<bridge::GateArgs>(parsed("gate", "{}", cam)).gpio, 1u);
    EXPECT_EQ(args_of<bridge::GateArgs>(parsed("gate", "{}", cam)).ms, 1000u);
    auto rule = std::make_shared<bridge::GateRuleConfig>();
    rule->gpio = 3;
    rule->pulse_ms = 250;
    cam.gate = rule;
    EXPECT_EQ(args_of<bridge::GateArgs>(parsed("gate", "{}", cam)).gpio, 3u);
    EXPECT_EQ(args_of<bridge::GateArgs>(parsed("gate", "{}", cam)).ms, 250u);
    EXPECT_EQ(args_of<bridge::GateArgs>(parsed("gate", "{\"gpio\":2,\"ms\":60000}", cam)).gpio, 2u);
    EXPECT_EQ(args_of<bridge::GateArgs>(parsed("gate", "{\"gpio\":2,\"ms\":60000}", cam)).ms, 60000u);

    auto gpio = args_of<bridge::GpioArgs>(parsed("gpio", "{\"gpio\":4,\"value\":true}", cam));
    EXPECT_EQ(gpio.gpio, 4u);
    EXPECT_EQ(gpio.value, 1u);
    EXPECT_EQ(args_of<bridge::GpioArgs>(parsed("gpio", "{\"gpio\":4.0,\"value\":0}", cam)).value, 0u);

    for (const char *text : {"2026-12-24 08:30:05", "2026/12/24 08:30:05", "2026-12-24T08:30:05"}) {
        auto t = args_of<bridge::TimeArgs>(parsed("time", std::string("{\"time\":\"") + text + "\"}", cam));
        EXPECT_FALSE(t.sync);
        const CamTime &c = t.time;
        EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}),
                  (std::vector<int>{2026, 12, 24, 8, 30, 5}));
    }
    EXPECT_TRUE(args_of<bridge::TimeArgs>(parsed("time", "{\"sync\":true}", cam)).sync);
    EXPECT_EQ(args_of<bridge::TimeArgs>(parsed("time", "{\"time\":\"2028-02-29 00:00:00\"}", cam)).time.day, 29)
        << "the leap day of a leap year";

    auto page = args_of<bridge::ScreenPage>(parsed(
        "screen",
        "{\"plate\":\"B7H2Q9\",\"lines\":[\"Welcome\",{\"text\":\"Fee\",\"size\":\"medium\",\"color\":\"FFCC00\"}]}",
        cam));
    EXPECT_EQ(page.plate, "B7H2Q9");
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0].text, "Welcome");
    EXPECT_EQ(page.lines[1].size, 1u);
    EXPECT_EQ(page.lines[1].color, 0xFFCC00u);
    EXPECT_FALSE(page.has_qr);

    EXPECT_EQ(args_of<bridge::BacklightArgs>(parsed("backlight", "{\"level\":10}", cam)).level, 10u);
    EXPECT_EQ(args_of<bridge::BroadcastArgs>(parsed("broadcast", "{\"files\":[\"a.wav\",\"b.wav\"]}", cam)).files,
              "a.wav;b.wav");
    EXPECT_EQ(args_of<bridge::BroadcastArgs>(parsed("broadcast", "{\"files\":\"a.wav, b.wav\"}", cam)).files,
              "a.wav, b.wav");
    auto rs = args_of<bridge::Rs485Args>(parsed("rs485", "{\"channel\":1,\"data\":\"a55A00\"}", cam));
    EXPECT_EQ(rs.channel, 1u);
    EXPECT_EQ(rs.bytes, std::string("\xA5\x5A\x00", 3));
    for (const char *name : {"trigger", "capture", "reboot"}) args_of<bridge::NoArgs>(parsed(name, "{\"id\":1}", cam));
    // Blanks or a C string's terminator after the object are no further text.
    for (const std::string &tail : {std::string(" \r\n\t"), std::string(1, '\0')})
        EXPECT_EQ(args_of<bridge::GpioArgs>(parsed("gpio", "{\"gpio\":2,\"value\":1}" + tail, cam)).gpio, 2u);
    EXPECT_EQ(
        args_of<bridge::ScreenPage>(parsed("screen", "{\"lines\":[\"\xE6\xAC\xA2\xE8\xBF\x8E\"]}", cam)).lines[0].text,
        "\xE6\xAC\xA2\xE8\xBF\x8E")
        << "UTF-8 beyond ASCII is taken";
}

// Every command but the serial one needs the camera's command connection: without it the runner
// is not reached.
TEST(BridgeCommands, CommandsWithoutAConnectionAreNotConnected) {
    const bridge::CameraConfig cam = camera(true);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gate", "{\"ms\":1}"},
        {"gpio", "{\"gpio\":1,\"value\":1}"},
        {"trigger", "{}"},
        {"capture", "{}"},
        {"reboot", "{}"},
        {"time", "{\"sync\":true}"},
        {"screen", "{}"},
        {"backlight", "{\"level\":3}"},
        {"broadcast", "{\"files\":\"a.wav\"}"},
    };
    std::atomic<bool> stopping{false};
    for (const auto &c : cases) {
        CommandRequest req = parsed(c.first, c.second, cam);
        ASSERT_NE(req.command, nullptr);
        EXPECT_TRUE(req.command->needs_handle) << c.first;
        EXPECT_EQ(bridge::run_command(nullptr, cam, req, &stopping), ZEV_ERR_NOT_CONNECTED) << c.first;
    }
    EXPECT_FALSE(bridge::find_command("rs485")->needs_handle) << "the serial port goes over the auxiliary channel";
    EXPECT_EQ(bridge::find_command("nosuch"), nullptr);
}

}  // namespace
