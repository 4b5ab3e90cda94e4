// zevcam [--user U] [--password P] [--json] ADDRESS COMMAND [ARGS]; zevcam demo [ADDRESS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <log4cxx/helpers/loglog.h>

#include "zev_camsdk.h"
#include "zevcam/codes.h"
#include "zevcam/zevcam.h"

namespace {

using zevcam::Command;

const Command kCommands[] = {
    {"status", true, zevcam::cmd_status, "status"},
    {"time", true, zevcam::cmd_time, "time get | time set [now|\"YYYY/MM/DD HH:MM:SS\"]"},
    {"timezone", true, zevcam::cmd_timezone, "timezone get | timezone set ZONE"},
    {"ntp", true, zevcam::cmd_ntp, "ntp get | ntp set ENABLE PERIOD DIFF PORT SERVER"},
    {"gpio", true, zevcam::cmd_gpio, "gpio get N | gpio set N VALUE"},
    {"trigger", true, zevcam::cmd_trigger, "trigger"},
    {"snap", true, zevcam::cmd_snap, "snap"},
    {"reboot", true, zevcam::cmd_reboot, "reboot"},
    {"userdata", true, zevcam::cmd_userdata, "userdata read | userdata write HEX"},
    {"watch", true, zevcam::cmd_watch, "watch [--pictures DIR] [--apart] [--count N]"},
    {"broadcast", true, zevcam::cmd_broadcast, "broadcast \"a.wav;b.wav\""},
    {"rs485", false, zevcam::cmd_rs485, "rs485 send CHANNEL HEX"},
    {"net", false, zevcam::cmd_net, "net get | net set ADDRESS1 ADDRESS2 ADDRESS3"},
    {"dns", false, zevcam::cmd_dns, "dns get | dns set DNS1 DNS2"},
    {"uid", false, zevcam::cmd_uid, "uid"},
    {"volume", false, zevcam::cmd_volume, "volume get | volume set V1 V2 V3 V4 V5 V6"},
    {"audio", false, zevcam::cmd_audio, "audio clear | audio upload FILE"},
    {"lcd", true, zevcam::cmd_lcd,
     "lcd mode|light|split|param|clear-osd|clear-pics|show|upload-pic ... (zevcam ADDRESS lcd for details)"},
};

void usage(FILE *to) {
    fprintf(to,
            "usage: zevcam [--user U] [--password P] [--json] ADDRESS COMMAND [ARGS]\n"
            "       zevcam demo [ADDRESS]   a tour against the built-in emulated camera\n"
            "Credentials also come from ZEVCAM_USER and ZEVCAM_PASSWORD. The exit status is the\n"
            "library's result code; its meaning goes to standard error.\n\ncommands:\n");
    for (const auto &c : kCommands) fprintf(to, "  %s\n", c.usage);
}

}  // namespace

int main(int argc, char **argv) {
    // Without a log4cxx.properties in the current directory log4cxx complains on standard error;
    // a command-line tool keeps its standard error for its own messages.
    if (getenv("ZEVCAM_LOG_WARNINGS") == nullptr) log4cxx::helpers::LogLog::setQuietMode(true);
    zevcam::Options opt;
    if (const char *u = getenv("ZEVCAM_USER")) opt.user = u;
    if (const char *p = getenv("ZEVCAM_PASSWORD")) opt.password = p;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (rest.size() < 2 && (a == "--user" || a == "--password")) {
            if (i + 1 >= argc) {
                usage(stderr);
                return 2;
            }
            (a == "--user" ? opt.user : opt.password) = argv[++i];
        } else if (rest.size() < 2 && a == "--json") {
            opt.json = true;
        } else if (rest.empty() && (a == "-h" || a == "--help")) {
            usage(stdout);
            return 0;
        } else {
            rest.push_back(a);
        }
    }
    if (!rest.empty() && rest[0] == "demo") {
        if (rest.size() > 1) opt.address = rest[1];
        return zevcam::run_demo(opt);
    }
    if (rest.size() < 2) {
        usage(stderr);
        return 2;
    }
    opt.address = rest[0];
    opt.command = rest[1];
    opt.args.assign(rest.begin() + 2, rest.end());
    const Command *cmd = nullptr;
    for (const auto &c : kCommands)
        if (opt.command == c.family) cmd = &c;
    if (cmd == nullptr) {
        fprintf(stderr, "zevcam: unknown command '%s'\n", opt.command.c_str());
        usage(stderr);
        return 2;
    }
    zevcam::Session s;
    s.opt = opt;
    ZEV_CAMSDK_Init();
    if (cmd->needs_handle) {
        int ret = 0;
        s.handle = ZEV_CAMSDK_Connect(opt.address.c_str(), opt.user.c_str(), opt.password.c_str(), 1, 1, 0, &ret);
        if (s.handle == nullptr) {
            fprintf(stderr, "zevcam: connecting to %s: %d (%s)\n", opt.address.c_str(), ret, zevcam::code_text(ret));
            ZEV_CAMSDK_Fini();
            return ret;
        }
    }
    int r = cmd->fn(s, opt.args);
    if (s.handle != nullptr) ZEV_CAMSDK_DisConnect(s.handle);
    ZEV_CAMSDK_Fini();
    return r;
}
