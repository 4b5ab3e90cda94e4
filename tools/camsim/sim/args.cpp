// zevcam-sim's command line.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "camsim/sim/program.h"

#ifndef ZEV_VERSION
// The fallback has to stay a string literal: the version texts below are built by literal
// concatenation, which would not compile with a number or a variable.
#define ZEV_VERSION "unknown"
#endif

namespace zevsim {

// Each option is bound to a field of *a, so an option that is not given leaves the default from
// Args in place. *exit_now is written just for --help and --version, so the caller has to set it
// to false beforehand to tell those apart from a normal start.
bool parse_args(int argc, char **argv, Args *a, bool *exit_now) {
    CLI::App app{
        "zevcam-sim: an emulated ZEV licence-plate camera for people without one. It serves the command\n"
        "channel (port 9117) and the auxiliary channel (port 8117) on one address, answers every command\n"
        "the library sends, prints a line per message it receives and can misbehave on purpose.",
        "zevcam-sim"};
    app.set_version_flag("--version", "zevcam-sim " ZEV_VERSION);
    app.footer(
        "Lines on standard input push at once: plate TEXT [COLOR] | gpio N VALUE | rs485 CHANNEL HEX | drop | quit.\n"
        "It stops on Ctrl-C and at the end of its input.\n\n"
        "Example:\n"
        "  zevcam-sim --address 127.0.0.5 --user admin --password secret --plates 10 --interval 2000");
    // One validator shared by the numeric options: it refuses negative numbers, and its upper end
    // still fits an int. A period at that end, 100000000 s, is 100000000000 ms, which is why the
    // timers multiply by 1000LL.
    auto count = CLI::Range(0, 100000000);
    app.add_option("--address", a->address, "the address to bind (default 127.0.0.1)");
    app.add_option("--user", a->user, "the user it logs in (default admin)");
    app.add_option("--password", a->password, "that user's password (default admin)");
    app.add_option("--plates", a->plates, "push N plate results once a host is logged in")->check(count);
    app.add_option("--interval", a->interval_ms, "milliseconds between them (default 1000)")->check(count);
    // Without this option the string stays empty, and Sim::push then leaves the camera's delivery
    // setting as it is.
    app.add_option("--mode", a->mode, "deliver results together or apart (default: as the library asks)")
        ->check(CLI::IsMember({"together", "apart"}));
    app.add_option("--pictures", a->pictures_dir, "JPEG files of this directory as full pictures");
    app.add_option("--plate-list", a->plate_list, "plates from this file, lines \"PLATE COLOUR\"");
    app.add_option("--gpio-every", a->gpio_every_s, "toggle GPIO input 1 every S seconds")->check(count);
    app.add_option("--rs485-every", a->rs485_every_s, "push RS485 data every S seconds")->check(count);
    app.add_option("--screen", a->screen_html, "the gate screen as an HTML page, rewritten after every change");
    app.add_option("--drop-every", a->drop_every_s, "fault: drop the connection every S seconds")->check(count);
    // Counted from the latest login request, not from the program's start: a new login turns the
    // heartbeat answers on again and restarts the count.
    app.add_option("--silent-after", a->silent_after_s, "fault: stop answering heartbeats S seconds after a login")
        ->check(count);
    app.add_flag("--refuse-login", a->refuse_login, "fault: refuse every login");
    app.add_flag("--split-frames", a->split_frames, "fault: write everything in pieces of 7 bytes");
    app.add_option("--garbage-every", a->garbage_every_s, "fault: send stray bytes every S seconds")->check(count);
    app.add_option("--slow-reply", a->slow_reply_ms, "fault: every reply waits MS milliseconds")->check(count);
    app.add_flag("--quiet", a->quiet, "no line per message");
    try {
        // CLI11 reports --help and --version by throwing as well. CLI::Success derives from
        // CLI::ParseError, so its handler has to come first; the other way round, asking for help
        // would end as an error.
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        // The exception's name tells the two requests apart. The string from app.help() is a
        // temporary that lives until printf returns, so its c_str() must not be kept beyond this
        // statement.
        printf("%s", e.get_name() == "CallForVersion" ? "zevcam-sim " ZEV_VERSION "\n" : app.help().c_str());
        *exit_now = true;
        return true;
    } catch (const CLI::ParseError &e) {
        // Errors and the help that follows them go to stderr, so standard output carries nothing
        // but the requested help or version text.
        fprintf(stderr, "zevcam-sim: %s\n%s", e.what(), app.help().c_str());
        return false;
    }
    return true;
}

}  // namespace zevsim
