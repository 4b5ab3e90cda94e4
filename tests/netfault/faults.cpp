// The fault switches (nftables sets, routes, the half-open trick) and the schedules that throw them.
#include "netfault/netfault.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

namespace netfault {

// Fault switches.
bool nft_set(const char *set, const std::string &addr, bool add) {
    return run_cmd({"nft", add ? "add" : "delete", "element", "ip", "netfault", set, "{ " + addr + " }"});
}
bool route(Cam &c, bool present) {
    Group &g = *g_groups[static_cast<size_t>(c.group)];
    if (present)
        return run_cmd({"ip", "route", "add", c.addr + "/32", "dev", g.route_if, "src", host_address(c.group)});
    return run_cmd({"ip", "route", "del", c.addr + "/32", "dev", g.route_if});
}
const char *loss_set(int pct) {
    switch (pct) {
        case 1: return "loss1";
        case 5: return "loss5";
        case 10: return "loss10";
        case 20: return "loss20";
        default: return "loss30";
    }
}
// Marks the camera's connection, lets a heartbeat meet the mark, and has the camera forget it.
void half_open(Cam &c) {
    nft_set("halfopen", c.addr, true);
    std::this_thread::sleep_for(milliseconds(1500));
    g_groups[static_cast<size_t>(c.group)]->request("forget " + std::to_string(c.in_group));
    nft_set("halfopen", c.addr, false);
}

void sleep_until_ms(int64_t t, const std::atomic<bool> &stop) {
    while (!stop && now_ms() < t) std::this_thread::sleep_for(milliseconds(std::min<int64_t>(50, t - now_ms() + 1)));
}

// One camera's faults on a schedule from the seed; none starts that would not clear by end.
void fault_loop(Cam &c, uint64_t seed, int64_t end, const std::atomic<bool> &stop) {
    std::mt19937_64 rng(seed * 104729 + static_cast<uint64_t>(c.index));
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const int kLossLevels[] = {1, 5, 10, 20, 30};
    sleep_until_ms(now_ms() + rnd(1000, 8000), stop);
    while (!stop) {
        Kind k = static_cast<Kind>(rnd(0, kDelay - 1));  // a delay holds a whole radio link: delay_loop
        int dur = 0, param = 0;
        switch (k) {
            case kLoss: dur = rnd(10000, 40000), param = kLossLevels[rnd(0, 4)]; break;
            case kPartition: dur = rnd(5000, 40000); break;
            case kRejectIcmp:
            case kRejectRst: dur = rnd(5000, 20000); break;
            case kRoute: dur = rnd(5000, 25000); break;
            case kMixed: dur = rnd(5000, 25000), param = 20; break;
            case kHalfOpen: dur = 1500; break;
            case kFlood: dur = 0, param = rnd(100, 400); break;
            case kDelay:
            case kKinds: break;
        }
        if (now_ms() + dur + 500 > end) break;
        Fault f{k, c.index, now_ms(), 0, param};
        switch (k) {
            case kLoss: nft_set(loss_set(param), c.addr, true); break;
            case kPartition: nft_set("part", c.addr, true); break;
            case kRejectIcmp: nft_set("rej_icmp", c.addr, true); break;
            case kRejectRst: nft_set("rej_rst", c.addr, true); break;
            case kRoute: route(c, false); break;
            case kMixed:
                nft_set(loss_set(param), c.addr, true);
                route(c, false);
                break;
            case kHalfOpen: half_open(c); break;
            case kFlood:
                g_groups[static_cast<size_t>(c.group)]->request("flood " + std::to_string(c.in_group) + " " +
                                                                std::to_string(param));
                break;
            case kDelay:
            case kKinds: break;
        }
        if (k != kHalfOpen && k != kFlood) sleep_until_ms(f.t0 + dur, stop);
        switch (k) {
            case kLoss: nft_set(loss_set(param), c.addr, false); break;
            case kPartition: nft_set("part", c.addr, false); break;
            case kRejectIcmp: nft_set("rej_icmp", c.addr, false); break;
            case kRejectRst: nft_set("rej_rst", c.addr, false); break;
            case kRoute: route(c, true); break;
            case kMixed:
                route(c, true);
                nft_set(loss_set(param), c.addr, false);
                break;
            default: break;
        }
        f.t1 = now_ms();
        record(f);
        // The heartbeat has 15 ticks to notice what it will notice (a half-open connection looks
        // well until then), so no other fault starts before; then the handle must be online
        // within the back-off bound of the later of this fault's end and the end of a delay on
        // the camera's link.
        sleep_until_ms(f.t0 + 17000, stop);
        Group &g = *g_groups[static_cast<size_t>(c.group)];
        for (;;) {
            int64_t since = std::max(f.t1, g.delayed_until.load());
            if (stop || online(c)) break;
            if (since != INT64_MAX && now_ms() - since > static_cast<int64_t>(kBackoffBoundS * 1000)) {
                std::lock_guard<std::mutex> lk(g_faults_mu);
                g_stuck.push_back(c.addr + " still offline " + std::to_string((now_ms() - f.t1) / 1000) +
                                  " s after a fault (" + kKindNames[k] + ") cleared");
                break;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        sleep_until_ms(now_ms() + rnd(2000, 12000), stop);
    }
}

// A radio link's delay and jitter on a schedule from the seed: one fault per camera behind it.
void delay_loop(Group &g, uint64_t seed, int64_t end, const std::atomic<bool> &stop) {
    std::mt19937_64 rng(seed * 7 + static_cast<uint64_t>(g.index));
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    sleep_until_ms(now_ms() + rnd(2000, 10000), stop);
    while (!stop) {
        int dur = rnd(10000, 40000), ms = rnd(50, 500), jitter = rnd(0, 200);
        if (now_ms() + dur + 500 > end) break;
        int64_t t0 = now_ms();
        if (!g.set_delay(ms, jitter)) fprintf(stderr, "netfault: wirefilter refused a delay\n");
        sleep_until_ms(t0 + dur, stop);
        g.set_delay(0, 0);
        int64_t t1 = now_ms();
        for (int i = 0; i < g.count; ++i) record(Fault{kDelay, g.first_cam + i, t0, t1, ms});
        sleep_until_ms(now_ms() + rnd(5000, 20000), stop);
    }
}

// Adds or removes many addresses of one set in one nft run.
bool nft_set_many(const char *set, const std::vector<std::string> &addrs, bool add) {
    std::string list;
    for (const std::string &a : addrs) list += (list.empty() ? "" : ", ") + a;
    return run_batch({"nft", "-f"},
                     std::string(add ? "add" : "delete") + " element ip netfault " + set + " { " + list + " }\n");
}

}  // namespace netfault
