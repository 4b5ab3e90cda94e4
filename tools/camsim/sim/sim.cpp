// zevcam-sim's camera: the emulated camera, its state and screen, and what it prints of them.
#include <cstdio>

#include "camsim/sim/program.h"
#include "platform/platform.h"

namespace zevsim {

namespace {
constexpr uint16_t kCommandPort = 9117;
constexpr int kRecordLimit = 1000;   // the program never reads its record: a long run keeps only the last
constexpr int kScreenSettleMs = 20;  // the screen is shown once the command's handler has changed it
}  // namespace

Sim::Sim(const Args &a) : args(a), cam(camsim::Config{a.address, kCommandPort, a.user, a.password}), device(cam) {
    source.load(a);
    cam.set_record_limit(kRecordLimit);
    screen.install(cam);
    if (a.refuse_login) cam.set_login_result(1);
    if (a.split_frames) cam.set_split_frames(7);
    if (a.slow_reply_ms > 0) cam.set_reply_delay(a.slow_reply_ms);
    cam.set_observer([this](const camsim::Message &m) {
        if (m.cmd_id == camsim::kLoginId) {
            logged_in_at = plat::now_ms();
            cam.set_answer_heartbeat(true);
        }
        if (!args.quiet)
            out_line("recv " + (m.cmd.empty() ? std::string("-") : m.cmd) + " " + std::to_string(m.cmd_id) + " " +
                     compact(m));
        bool screen_cmd = m.cmd_id >= 50050 && m.cmd_id <= 50061;
        if (screen_cmd) screen_due = plat::now_ms() + kScreenSettleMs;
    });
}

bool Sim::start() {
    std::string err;
    if (!cam.start(&err)) {
        fprintf(stderr, "zevcam-sim: cannot bind %s:9117: %s\n", args.address.c_str(), err.c_str());
        return false;
    }
    if (!aux.start(args.address)) {
        fprintf(stderr, "zevcam-sim: cannot bind %s:8117\n", args.address.c_str());
        return false;
    }
    out_line("zevcam-sim: camera " + args.address + " on ports 9117 and 8117, user " + args.user);
    return true;
}

void Sim::stop() {
    aux.stop();
    cam.stop();
    out_line("zevcam-sim: stopped");
}

void Sim::push(const camsim::PlateRecord &r) {
    if (!args.mode.empty()) {
        auto d = cam.delivery();
        d.apart = args.mode == "apart";
        cam.set_delivery(d);
    }
    int id = device.push_plate(r);
    out_line(id ? "push plate " + r.plate_num + " " + r.plate_color + " id " + std::to_string(id)
                : std::string("push plate: not pushed (no subscription or no connection)"));
}

}  // namespace zevsim
