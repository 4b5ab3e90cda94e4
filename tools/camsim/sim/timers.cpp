// zevcam-sim's timers: plates on an interval, GPIO and RS485 pushes, the faults on a period, and
// the screen shown after a change.
#include <chrono>
#include <fstream>
#include <thread>

#include "camsim/screen_html.h"
#include "camsim/sim/program.h"
#include "platform/platform.h"

namespace zevsim {

namespace {

constexpr int kTickMs = 10;

// Prints the screen's page and rewrites the --screen page (whole: written aside, then renamed).
void show_screen(Sim &s) {
    std::string text = s.screen.page_text();
    out_line("screen:\n" + (text.empty() ? std::string("  (no page)") : text));
    if (s.args.screen_html.empty()) return;
    std::string tmp = s.args.screen_html + ".tmp";
    std::ofstream(tmp, std::ios::binary) << camsim::render_screen_html(s.screen.snapshot());
    plat::replace_file(tmp.c_str(), s.args.screen_html.c_str());
}

// True every period_s seconds (never for 0): *last holds when it last was.
bool every(int period_s, int64_t now, int64_t *last) {
    if (period_s <= 0 || now < *last + period_s * 1000LL) return false;
    *last = now;
    return true;
}

}  // namespace

void run_timers(Sim &s) {
    const Args &a = s.args;
    int64_t start = plat::now_ms();
    int64_t next_plate = start + a.interval_ms, last_gpio = start, last_rs485 = start, last_drop = start,
            last_garbage = start;
    int pushed = 0;
    while (!s.stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        int64_t t = plat::now_ms();
        if (a.plates > 0 && pushed < a.plates && t >= next_plate && s.cam.logged_in()) {
            s.push(s.source.make());
            ++pushed;
            next_plate = t + a.interval_ms;
        }
        if (every(a.gpio_every_s, t, &last_gpio)) s.device.change_input(1, s.device.gpio(1) ? 0 : 1);
        if (every(a.rs485_every_s, t, &last_rs485)) s.device.push_rs485(0, "\x01\x02\x03\xA5");
        if (every(a.drop_every_s, t, &last_drop)) {
            s.cam.drop_connection();
            out_line("fault: dropped the connection");
        }
        if (every(a.garbage_every_s, t, &last_garbage)) {
            s.cam.send_raw("\x13\x37garbage\xba\xba");
            out_line("fault: stray bytes sent");
        }
        int64_t login = s.logged_in_at;
        if (a.silent_after_s > 0 && login != 0 && t >= login + a.silent_after_s * 1000LL)
            s.cam.set_answer_heartbeat(false);
        int64_t due = s.screen_due;
        if (due != 0 && t >= due && s.screen_due.compare_exchange_strong(due, 0)) show_screen(s);
    }
}

}  // namespace zevsim
