// The soak: faults of every kind, alone and mixed, on every camera on a schedule from the seed,
// while host threads issue commands and auxiliary requests.
#include "netfault/netfault.h"

#include <functional>
#include <thread>

namespace netfault {

void scenario_soak(const Options &opt, int64_t start) {
    int64_t end = start + static_cast<int64_t>(opt.seconds) * 1000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto &c : g_cams) threads.emplace_back(fault_loop, std::ref(*c), opt.seed, end, std::cref(stop));
    for (auto &g : g_groups)
        if (g->radio) threads.emplace_back(delay_loop, std::ref(*g), opt.seed, end, std::cref(stop));
    auto host_end = Clock::now() + milliseconds(end - now_ms());
    for (int i = 0; i < opt.host_threads; ++i) threads.emplace_back(host_loop, opt.seed * 31 + i, host_end);
    for (auto &t : threads) t.join();
}

}  // namespace netfault
