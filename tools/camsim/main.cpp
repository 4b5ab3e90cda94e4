// zevcam-sim: an emulated camera for people without one. It serves the command channel (9117) and
// the auxiliary channel (8117) on one loopback address, keeps the state behind every command, pushes
// plate results, GPIO changes and RS485 data, prints what it receives and can misbehave on purpose.
// Its parts live in sim/: the options, the input commands, the timers.
#include <atomic>
#include <thread>

#include "camsim/sim/program.h"
#include "platform/platform.h"

namespace {
std::atomic<zevsim::Sim *> g_sim{nullptr};
void on_stop() {
    if (zevsim::Sim *s = g_sim.load()) s->stopping = true;
}
}  // namespace

int main(int argc, char **argv) {
    zevsim::Args a;
    bool exit_now = false;
    if (!zevsim::parse_args(argc, argv, &a, &exit_now)) return 2;
    if (exit_now) return 0;

    zevsim::Sim sim(a);
    // Before the ready line: whoever waits for it may ask the program to end at once.
    g_sim = &sim;
    plat::on_stop_request(on_stop);
    if (!sim.start()) {
        g_sim = nullptr;
        return 1;
    }
    std::thread input([&] { zevsim::read_commands(sim); });
    zevsim::run_timers(sim);
    // The input thread looks at stopping between reads (on Windows its reads come from a thread of
    // the platform layer's, which ends with the process).
    input.join();
    g_sim = nullptr;
    sim.stop();
    return 0;
}
