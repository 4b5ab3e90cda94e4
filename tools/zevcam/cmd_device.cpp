// Commands over the command channel: status, clock, time zone, NTP, GPIO, trigger, reboot, user data,
// broadcast.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

// The camera's clock is local time without a zone: "YYYY-MM-DDTHH:MM:SS" (ISO 8601 without an
// offset), or the older "YYYY/MM/DD HH:MM:SS".
bool parse_time(const std::string &text, CamTime *t) {
    // The extra %c at the end of both forms catches trailing text. "2026-12-24T08:30:00" fills six
    // fields and returns 6, while the same text with a "Z" behind it fills tail too, returns 7 and
    // is refused.
    char tail;
    // A 'T' anywhere in the text selects the ISO form; text without one is read in the older form
    // with slashes and a space.
    const char *form = text.find('T') != std::string::npos ? "%4d-%2d-%2dT%2d:%2d:%2d%c" : "%4d/%2d/%2d %2d:%2d:%2d%c";
    return sscanf(text.c_str(), form, &t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second, &tail) == 6;
}

// CLI11 takes an empty string from a validator as acceptance and other text as the error message.
// "now" passes without being parsed, so code that uses the value has to handle that word before it
// calls parse_time.
const CLI::Validator kTimeText(
    [](std::string &v) -> std::string {
        CamTime t;
        return v == "now" || parse_time(v, &t) ? "" : "not \"now\" nor \"YYYY-MM-DDTHH:MM:SS\": " + v;
    },
    "", "TIME");

const CLI::Validator kHexBytes(
    [](std::string &v) -> std::string {
        std::vector<unsigned char> b;
        return parse_hex_bytes(v, &b) ? "" : "not an even number of hexadecimal digits: " + v;
    },
    "", "HEX");

// Registers what to run for one leaf command. The check is for rules that a validator on a single
// option cannot express; it returns an empty string when the arguments are fine, and left out it
// stays an empty std::function.
void add(Actions &actions, CLI::App *app, bool needs_handle, std::function<int(Session &)> run,
         std::function<std::string()> check = nullptr) {
    // Action takes the check before the run function, the reverse of this function's parameters.
    // Both are moved, since they may own captured option storage.
    actions.push_back(Action{app, needs_handle, std::move(check), std::move(run)});
}

void add_status(CLI::App &app, Actions &actions) {
    CLI::App *sub = add_leaf(app, "status", "log in and show the connection state and the handle's counters",
                             "zevcam 192.0.2.10 status");
    // Two library calls share one result code: the counters are asked for after a successful
    // status call, so the first error is the one reported.
    add(actions, sub, true, [](Session &s) {
        int online = 0;
        int r = ZEV_CAMSDK_GetStatus(s.handle, &online);
        Output o(s.opt, "status");
        o.add("state", online == ZEV_STATUS_ONLINE ? "online" : "offline");
        ZevCamStats st;
        // Zeroed because the fields below are printed even when GetStats was skipped or failed;
        // the counters then read 0 instead of stray memory.
        memset(&st, 0, sizeof st);
        if (r == ZEV_OK) r = ZEV_CAMSDK_GetStats(s.handle, &st);
        o.add("lprDelivered", st.lprDelivered)
            .add("lprDropped", st.lprDropped)
            .add("ioDelivered", st.ioDelivered)
            .add("ioDropped", st.ioDropped)
            .add("serialDelivered", st.serialDelivered)
            .add("serialDropped", st.serialDropped)
            .add("statusChanges", st.statusChanges)
            .add("reconnects", st.reconnects)
            .add("loginFailures", st.loginFailures)
            .add("commandsSent", st.commandsSent)
            .add("commandsTimedOut", st.commandsTimedOut)
            .add("bytesReceived", st.bytesReceived)
            .add("reportsMalformed", st.reportsMalformed)
            .add("reportsTooLarge", st.reportsTooLarge);
        return o.print(r);
    });
}

void add_time(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("time", "the camera's clock");
    fam->require_subcommand(1);
    CLI::App *get = add_leaf(*fam, "get", "read the camera's clock", "zevcam 192.0.2.10 time get");
    // The lambda captures nothing because the command has no options. The zeroed CamTime keeps the
    // output defined when the call fails.
    add(actions, get, true, [](Session &s) {
        CamTime t = {};
        int r = ZEV_CAMSDK_GetTime(s.handle, &t);
        return Output(s.opt, "time get").add_time("time", t).print(r);
    });
    // CLI11 writes the parsed value through a reference to this string after this function has
    // returned, so it cannot be a local. The lambda's copy of the shared pointer keeps it alive,
    // which means the actions list must exist for as long as the app may parse. TIME is not
    // required, so "now" remains when it is left out.
    auto when = std::make_shared<std::string>("now");
    CLI::App *set = add_leaf(*fam, "set", "set the camera's clock (default: this host's local time)",
                             "zevcam 192.0.2.10 time set 2026-12-24T08:30:00");
    set->add_option("TIME", *when, "now, or the local time \"YYYY-MM-DDTHH:MM:SS\"")->check(kTimeText);
    add(actions, set, true, [when](Session &s) {
        CamTime t = {};
        if (*when == "now") {
            // The clock is read when the command runs, after the login, not when the command line
            // is parsed, so a slow connection does not make the time stale.
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            // struct tm counts years from 1900 and months from 0: December 2026 is tm_year 126 and
            // tm_mon 11, which become 2026 and 12.
            t = CamTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        } else {
            // The result can be ignored because kTimeText has already accepted this very text with
            // the same function.
            parse_time(*when, &t);
        }
        int r = ZEV_CAMSDK_SetTime(s.handle, &t);
        return Output(s.opt, "time set").arg_time("time", t).print(r);
    });
}

void add_timezone(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("timezone", "the camera's time zone");
    fam->require_subcommand(1);
    CLI::App *get = add_leaf(*fam, "get", "read the time zone", "zevcam 192.0.2.10 timezone get");
    add(actions, get, true, [](Session &s) {
        // Starts as an empty string, so a failed call prints an empty zone.
        char tz[512] = {};
        int r = ZEV_CAMSDK_GetTimeZone(s.handle, tz);
        return Output(s.opt, "timezone get").add("timezone", tz).print(r);
    });
    // Shared with the lambda for the same lifetime reason as the TIME text of "time set".
    auto zone = std::make_shared<std::string>();
    CLI::App *set = add_leaf(*fam, "set", "set the time zone", "zevcam 192.0.2.10 timezone set UTC+8");
    set->add_option("ZONE", *zone, "the time zone text the camera understands")->required();
    add(actions, set, true, [zone](Session &s) {
        int r = ZEV_CAMSDK_SetTimeZone(s.handle, zone->c_str());
        return Output(s.opt, "timezone set").arg("timezone", *zone).print(r);
    });
}

void add_ntp(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("ntp", "the camera's NTP settings");
    fam->require_subcommand(1);
    CLI::App *get = add_leaf(*fam, "get", "read the NTP settings", "zevcam 192.0.2.10 ntp get");
    add(actions, get, true, [](Session &s) {
        CamNtp n = {};
        int r = ZEV_CAMSDK_GetNTP(s.handle, &n);
        return Output(s.opt, "ntp get")
            .add("enable", n.enable)
            .add("syncPeriod", n.syncPeriod)
            .add("syncDiff", n.syncDiff)
            .add("port", n.port)
            .add("server", n.server)
            .print(r);
    });
    // CLI11 fills the numbers of this struct directly. The server goes through a separate
    // std::string, because the struct holds it as a fixed character array, and is copied over when
    // the command runs.
    auto n = std::make_shared<CamNtp>();
    auto server = std::make_shared<std::string>();
    CLI::App *set = add_leaf(*fam, "set", "set the NTP settings", "zevcam 192.0.2.10 ntp set 1 600 2 123 ntp.example");
    // These options are positional, so the order of the add_option calls is the order on the
    // command line: "1 600 2 123 ntp.example" gives enable 1, period 600, difference 2, port 123
    // and then the server.
    set->add_option("ENABLE", n->enable, "1 on, 0 off")->required()->check(CLI::Range(0, 1));
    set->add_option("PERIOD", n->syncPeriod, "seconds between synchronisations")
        ->required()
        ->check(CLI::Range(10, 3600));
    set->add_option("DIFF", n->syncDiff, "allowed difference in seconds")
        ->required()
        ->check(CLI::Range(2, std::numeric_limits<int>::max()));
    set->add_option("PORT", n->port, "the server's UDP port")->required()->check(CLI::Range(0, 65535));
    set->add_option("SERVER", *server, "the server's name or address (at most 120 characters)")->required();
    add(
        actions, set, true,
        [n, server](Session &s) {
            // The check below has already refused a name that does not fit, so snprintf does not
            // cut it here.
            snprintf(n->server, sizeof n->server, "%s", server->c_str());
            int r = ZEV_CAMSDK_SetNTP(s.handle, n.get());
            return Output(s.opt, "ntp set").arg("server", *server).print(r);
        },
        [server]() -> std::string {
            // Strictly less, because the array also needs room for the terminating zero. The size
            // is in bytes and follows the struct's declaration.
            return server->size() < sizeof(CamNtp::server) ? "" : "SERVER: longer than 127 bytes";
        });
}

void add_gpio(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("gpio", "GPIO lines");
    fam->require_subcommand(1);
    auto num = std::make_shared<int>(0);
    CLI::App *get = add_leaf(*fam, "get", "read a GPIO line", "zevcam 192.0.2.10 gpio get 1");
    get->add_option("N", *num, "the input's number")->required()->check(CLI::Range(1, 4));
    add(actions, get, true, [num](Session &s) {
        // Stays 0 if the call fails without writing it, so the printed value means something only
        // together with a success code.
        int val = 0;
        int r = ZEV_CAMSDK_GetGpioVal(s.handle, *num, &val);
        return Output(s.opt, "gpio get").arg("gpio", *num).add("value", val).print(r);
    });
    // Separate storage from num above: "gpio get" fills an int, "gpio set" two unsigned values,
    // matching what is handed to the library in each case.
    auto out = std::make_shared<unsigned>(0);
    auto value = std::make_shared<unsigned>(0);
    CLI::App *set =
        add_leaf(*fam, "set", "set a GPIO output (1 opens the gate on most sites)", "zevcam 192.0.2.10 gpio set 1 1");
    set->add_option("N", *out, "the output's number")->required()->check(CLI::Range(1, 4));
    set->add_option("VALUE", *value, "0 off, 1 on")->required()->check(CLI::Range(0, 1));
    add(actions, set, true, [out, value](Session &s) {
        int r = ZEV_CAMSDK_SetGpioVal(s.handle, *out, *value);
        return Output(s.opt, "gpio set")
            .arg("gpio", static_cast<long long>(*out))
            .arg("value", static_cast<long long>(*value))
            .print(r);
    });
}

void add_simple(CLI::App &app, Actions &actions) {
    CLI::App *trigger = add_leaf(app, "trigger", "a software trigger (the camera recognises what it sees)",
                                 "zevcam 192.0.2.10 trigger");
    // Neither command has arguments or data to show, so the library's code goes straight into
    // print, whose return value is the command's result.
    add(actions, trigger, true,
        [](Session &s) { return Output(s.opt, "trigger").print(ZEV_CAMSDK_Trigger(s.handle)); });
    CLI::App *reboot = add_leaf(app, "reboot", "reboot the camera", "zevcam 192.0.2.10 reboot");
    add(actions, reboot, true, [](Session &s) { return Output(s.opt, "reboot").print(ZEV_CAMSDK_Reboot(s.handle)); });
}

void add_userdata(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("userdata", "the camera's user data block");
    fam->require_subcommand(1);
    CLI::App *read = add_leaf(*fam, "read", "read the user data (as hexadecimal)", "zevcam 192.0.2.10 userdata read");
    add(actions, read, true, [](Session &s) {
        unsigned char buf[2048];
        int len = 0;
        int r = ZEV_CAMSDK_ReadUserData(s.handle, buf, sizeof buf, &len);
        // A length outside the buffer becomes 0 before hex_text uses it, so the conversion stays
        // inside buf, which is not initialised. A reported 2048 is still accepted; 2049 prints
        // length 0 and no data.
        if (len < 0 || len > static_cast<int>(sizeof buf)) len = 0;
        return Output(s.opt, "userdata read").add("length", len).add("data", records::hex_text(buf, len)).print(r);
    });
    auto hex = std::make_shared<std::string>();
    CLI::App *write = add_leaf(*fam, "write", "write the user data", "zevcam 192.0.2.10 userdata write 00FF5A");
    write->add_option("HEX", *hex, "the bytes as hexadecimal digits")->required()->check(kHexBytes);
    add(actions, write, true, [hex](Session &s) {
        // The text is kept as digits until the command runs and is converted again here. kHexBytes
        // has already refused malformed input, so the result is not tested: "00FF5A" gives the
        // three bytes 00, FF and 5A.
        std::vector<unsigned char> bytes;
        parse_hex_bytes(*hex, &bytes);
        int r = ZEV_CAMSDK_WriteUserData(s.handle, bytes.data(), static_cast<int>(bytes.size()));
        return Output(s.opt, "userdata write").arg("length", static_cast<long long>(bytes.size())).print(r);
    });
}

void add_broadcast(CLI::App &app, Actions &actions) {
    auto files = std::make_shared<std::string>();
    CLI::App *sub = add_leaf(app, "broadcast", "play audio files of the camera's audio directory, in order",
                             "zevcam 192.0.2.10 broadcast \"welcome.wav;door1.wav\"");
    // The list stays one string and reaches the library unsplit. A shell ends a command at ';',
    // hence the quotes in the example.
    sub->add_option("FILES", *files, "file names separated by ';'")->required();
    add(actions, sub, true, [files](Session &s) {
        return Output(s.opt, "broadcast").arg("files", *files).print(ZEV_CAMSDK_Broadcast(s.handle, files->c_str()));
    });
}

}  // namespace

// Must run before the command line is parsed, as it creates the subcommands and adds their
// actions. CLI11 lists subcommands in the order they were added, so this order also shapes the
// help text.
void add_device_commands(CLI::App &app, Actions &actions) {
    add_status(app, actions);
    add_time(app, actions);
    add_timezone(app, actions);
    add_ntp(app, actions);
    add_gpio(app, actions);
    add_simple(app, actions);
    add_userdata(app, actions);
    add_broadcast(app, actions);
}

}  // namespace zevcam
