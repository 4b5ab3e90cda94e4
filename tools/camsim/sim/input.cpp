// The commands zevcam-sim reads on standard input, one a line.
#include <cstdlib>
#include <sstream>

#include "camsim/sim/program.h"
#include "platform/platform.h"

namespace zevsim {

namespace {
// How long a read waits before it looks at s.stopping again.
constexpr int kInputPollMs = 200;
}  // namespace

// The line is split at white space and words beyond those a command takes are ignored. A blank
// line does nothing and returns true, so the reading goes on.
bool Sim::run_command(const std::string &line) {
    std::istringstream is(line);
    std::string cmd;
    is >> cmd;
    if (cmd == "plate") {
        // The source supplies a whole record, picture included, and the typed words replace its
        // parts: "plate B12345" keeps the colour the source chose. It also moves the source on by
        // one, so a typed plate uses up a turn of the list.
        camsim::PlateRecord r = source.make();
        std::string text, colour;
        if (is >> text) r.plate_num = text;
        if (is >> colour) r.plate_color = colour;
        push(r);
    } else if (cmd == "gpio") {
        int n = 0, v = 0;
        if (is >> n >> v) out_line(device.change_input(n, v) ? "push gpio" : "push gpio: not pushed");
    } else if (cmd == "rs485") {
        int ch = 0;
        std::string hex, bytes;
        if (is >> ch >> hex) {
            // Takes whole pairs of digits: "A55A" gives A5 at i = 0 and 5A at i = 2. A std::string
            // carries its length, so a 00 byte stays part of the data.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
            out_line(device.push_rs485(ch, bytes) ? "push rs485" : "push rs485: not pushed");
        }
    } else if (cmd == "drop") {
        cam.drop_connection();
        out_line("dropped the connection");
    } else if (cmd == "quit") {
        return false;
    } else if (!cmd.empty()) {
        out_line("unknown input: " + cmd);
    }
    return true;
}

// A read may bring part of a line or several lines at once, so the bytes gather in pending.
// Complete lines are taken from there first, and standard input is read again when no newline is
// left.
void read_commands(Sim &s) {
    std::string pending;
    char chunk[4096];
    while (!s.stopping) {
        size_t nl = pending.find('\n');
        if (nl == std::string::npos) {
            size_t n = 0;
            plat::IoStatus st = plat::read_stdin(chunk, sizeof chunk, &n, kInputPollMs);
            // Nothing arrived within the poll time; going back to the loop's condition lets a stop
            // requested elsewhere take effect without any input.
            if (st == plat::IoStatus::would_block) continue;
            if (st != plat::IoStatus::ok) break;  // end of input
            pending.append(chunk, n);
            continue;
        }
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a console's line end
        if (!s.run_command(line)) break;
    }
    // Set on each way out of the loop, because run_timers loops on the same flag and would
    // otherwise keep running after "quit" or the end of input.
    s.stopping = true;
}

}  // namespace zevsim
