// zevcam [--user U] [--password P] [--json] ADDRESS COMMAND [ARGS]; zevcam demo [ADDRESS]
#include <cjson/cJSON.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <log4cxx/helpers/loglog.h>
#endif

#include "zev_camsdk.h"
#include "zevcam/codes.h"
#include "zevcam/zevcam.h"

#ifndef ZEV_VERSION
#define ZEV_VERSION "unknown"
#endif
#ifndef ZEV_SONAME
#define ZEV_SONAME "libzev_camsdk.so"
#endif

namespace zevcam {

CLI::App *add_leaf(CLI::App &parent, const std::string &name, const std::string &description,
                   const std::string &example) {
    CLI::App *sub = parent.add_subcommand(name, description);
    sub->footer("Example:\n  " + example);
    return sub;
}

}  // namespace zevcam

namespace {

const char *kVersion = "zevcam " ZEV_VERSION " (built with the library " ZEV_SONAME ", version " ZEV_VERSION ")";

const char *kFooter =
    "Credentials also come from ZEVCAM_USER and ZEVCAM_PASSWORD; there is no built-in password.\n"
    "The exit status is the library's result code (0 success, 2 also for a command line that was not\n"
    "understood); its meaning goes to standard error. With --json every outcome is one JSON object\n"
    "on standard output. \"zevcam ADDRESS COMMAND --help\" shows a command's arguments.\n\n"
    "Examples:\n"
    "  zevcam 192.0.2.10 status                   the connection and its counters\n"
    "  zevcam --json 192.0.2.10 gpio get 1        one line of JSON\n"
    "  zevcam 192.0.2.10 watch --pictures ./pics  plate results as they come, pictures as files\n"
    "  zevcam demo                                a tour against the built-in emulated camera";

// The deepest subcommand the command line selected.
CLI::App *selected_leaf(CLI::App &app) {
    CLI::App *at = &app;
    for (;;) {
        auto subs = at->get_subcommands();
        if (subs.empty()) return at;
        at = subs.front();
    }
}

// The help of the subcommand selected, its usage line spelled out from the top.
std::string help_of(CLI::App &app, CLI::App *leaf) {
    std::string prev = "zevcam [OPTIONS]";
    if (leaf->get_name() != "demo") prev += " ADDRESS";
    std::vector<std::string> path;
    for (CLI::App *at = leaf->get_parent(); at != nullptr && at != &app; at = at->get_parent())
        path.insert(path.begin(), at->get_name());
    for (const auto &n : path) prev += " " + n;
    return leaf->help(prev);
}

// Every command that acts, with its arguments, in the order of the list of subcommands.
void append_leaves(CLI::App &app, CLI::App *at, std::string *out) {
    for (CLI::App *sub : at->get_subcommands({})) {
        if (sub->get_subcommands({}).empty()) {
            // A heading of its own and the help indented, so that help2man makes a section of each.
            std::string name;
            for (CLI::App *p = sub; p != nullptr && p != &app; p = p->get_parent()) name = p->get_name() + " " + name;
            *out += "\n" + name.substr(0, name.size() - 1) + ":\n";
            std::string help = help_of(app, sub);
            std::vector<std::string> lines;
            for (size_t at = 0; at < help.size();) {
                size_t nl = help.find('\n', at);
                if (nl == std::string::npos) nl = help.size();
                lines.push_back(help.substr(at, nl - at));
                at = nl + 1;
            }
            for (size_t i = 0; i < lines.size(); ++i) {
                // Every command has -h,--help: an options list of that alone is left out.
                if (lines[i] == "Options:" && i + 1 < lines.size() &&
                    lines[i + 1].find("--help") != std::string::npos &&
                    (i + 2 == lines.size() || lines[i + 2].empty())) {
                    i += 2;
                    continue;
                }
                if (lines[i].find("Print this help message and exit") != std::string::npos) continue;
                if (lines[i].rfind("Usage:", 0) == 0) *out += "\n";  // its own paragraph, not the description's
                *out += lines[i].empty() ? "\n" : "  " + lines[i] + "\n";
            }
        } else
            append_leaves(app, sub, out);
    }
}

std::string help_of(CLI::App &app, bool all) {
    CLI::App *leaf = selected_leaf(app);
    std::string text = leaf == &app ? app.help() : help_of(app, leaf);
    if (all) {
        text += "\nEvery command with its arguments:\n";
        append_leaves(app, leaf, &text);
    }
    return text;
}

// CLI11's message, with the subcommands that were possible where one is missing.
std::string usage_text(CLI::App &app, const CLI::ParseError &e) {
    std::string text = e.what();
    if (text != "A subcommand is required") return text;
    CLI::App *at = selected_leaf(app);
    std::vector<std::string> rest = app.remaining(true);
    std::string path = "zevcam";
    std::vector<std::string> names;
    for (CLI::App *p = at; p != nullptr && p != &app; p = p->get_parent()) names.insert(names.begin(), p->get_name());
    for (const auto &n : names) path += " " + n;
    text = rest.empty() ? "" : "unknown subcommand: " + rest.front() + "; ";
    text += path + " needs a subcommand:";
    for (const CLI::App *sub : at->get_subcommands({})) text += " " + sub->get_name();
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    // File names and screen texts come in the user's locale (UTF-8 file names upload).
    setlocale(LC_ALL, "");
    // Without a log4cxx.properties in the current directory log4cxx complains on standard error;
    // a command-line tool keeps its standard error for its own messages.
#ifndef _WIN32  // zev_camsdk.dll holds its own log4cxx, out of this program's reach
    if (getenv("ZEVCAM_LOG_WARNINGS") == nullptr) log4cxx::helpers::LogLog::setQuietMode(true);
#endif

    zevcam::Options opt;
    if (const char *u = getenv("ZEVCAM_USER")) opt.user = u;
    if (const char *p = getenv("ZEVCAM_PASSWORD")) opt.password = p;

    CLI::App app{"zevcam: a command-line client of the ZEV licence-plate camera, one subcommand per API family.",
                 "zevcam"};
    app.footer(kFooter);
    // Options of the top level are also understood after the subcommand (zevcam ADDRESS status --json).
    app.fallthrough();
    app.require_subcommand(1);
    app.add_option("--user", opt.user, "user name to log in with (default: $ZEVCAM_USER)");
    app.add_option("--password", opt.password, "password (default: $ZEVCAM_PASSWORD)");
    CLI::Option *json = app.add_flag("--json", opt.json, "one JSON object per result or event on standard output");
    app.set_version_flag("--version", kVersion, "the version of zevcam and of the library");
    app.add_option("ADDRESS", opt.address, "the camera's IPv4 address")->check(CLI::ValidIPV4);

    zevcam::Actions actions;
    zevcam::add_device_commands(app, actions);
    zevcam::add_watch_commands(app, actions);
    zevcam::add_aux_commands(app, actions);
    zevcam::add_lcd_commands(app, actions);
    // Only at the top: every command with its arguments (the man page is made from it).
    app.set_help_all_flag("--help-all", "every subcommand with its arguments");
    std::string demo_address;
    CLI::App *demo = zevcam::add_leaf(app, "demo", "a tour of the library against a built-in emulated camera",
                                      "zevcam demo 127.0.0.77");
    demo->add_option("ADDRESS", demo_address, "loopback address for the emulated camera (default 127.0.0.77)")
        ->check(CLI::ValidIPV4);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {  // --help or --version
        std::string text;
        if (e.get_name() == "CallForVersion")
            text = kVersion;
        else
            text = help_of(app, e.get_name() == "CallForAllHelp");
        if (json->count() > 0) {
            cJSON *obj = cJSON_CreateObject();
            if (e.get_name() == "CallForVersion") {
                cJSON_AddStringToObject(obj, "version", ZEV_VERSION);
                cJSON_AddStringToObject(obj, "soname", ZEV_SONAME);
            } else {
                cJSON_AddStringToObject(obj, "help", text.c_str());
            }
            zevcam::print_json(obj);
        } else {
            printf("%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
        }
        return ZEV_OK;
    } catch (const CLI::ParseError &e) {
        opt.json = json->count() > 0;
        return zevcam::usage_error(opt, usage_text(app, e));
    }

    CLI::App *leaf = selected_leaf(app);
    if (leaf == demo) {
        if (opt.json) return zevcam::usage_error(opt, "demo prints for people and has no --json form");
        if (!opt.address.empty()) return zevcam::usage_error(opt, "demo takes its address after the word demo");
        opt.address = demo_address;
        return zevcam::run_demo(opt);
    }
    const zevcam::Action *action = nullptr;
    for (const auto &a : actions)
        if (a.app == leaf) action = &a;
    if (action == nullptr) return zevcam::usage_error(opt, "a subcommand is required: " + leaf->get_name() + " ...");
    if (opt.address.empty()) return zevcam::usage_error(opt, "ADDRESS is required before the subcommand");
    if (action->check) {
        std::string err = action->check();
        if (!err.empty()) return zevcam::usage_error(opt, err);
    }

    if (opt.json) zevcam::keep_stdout_for_json();
    zevcam::Session s;
    s.opt = opt;
    ZEV_CAMSDK_Init();
    if (action->needs_handle) {
        int ret = ZEV_OK;
        s.handle = ZEV_CAMSDK_Connect(opt.address.c_str(), opt.user.c_str(), opt.password.c_str(), 1, 1, 0, &ret);
        if (s.handle == nullptr) {
            zevcam::Output out(s.opt, "connect");
            out.arg("address", opt.address);
            // A camera that answered with a refusal is not a dead one: say which it was.
            if (ret == ZEV_ERR_NOT_CONNECTED) {
                int refusal = ZEV_CAMSDK_GetLastLoginRefusal(opt.address.c_str());
                if (refusal == ZEV_LOGIN_BAD_CREDENTIALS) out.reason("login refused: wrong user or password");
                if (refusal == ZEV_LOGIN_REFUSED) out.reason("login refused by the camera");
            }
            out.print(ret == ZEV_OK ? ZEV_ERR_NOT_CONNECTED : ret);
            ZEV_CAMSDK_Fini();
            return ret == ZEV_OK ? ZEV_ERR_NOT_CONNECTED : ret;
        }
    }
    int r = action->run(s);
    if (s.handle != nullptr) ZEV_CAMSDK_DisConnect(s.handle);
    ZEV_CAMSDK_Fini();
    return r;
}
