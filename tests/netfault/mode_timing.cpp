// The single-fault modes: the reconnect back-off (backoff), the heartbeat's detection of a
// partition and of a half-open connection (partition, halfopen), rejects (reject) and a delayed
// radio link that must not drop (delay).
#include "netfault/netfault.h"

#include <cstdio>
#include <thread>

namespace netfault {

void scenario_backoff() {
    Cam &c = *g_cams[0];
    std::this_thread::sleep_for(milliseconds(2000));
    int64_t t0 = now_ms();
    route(c, false);
    g_groups[0]->request("forget 0");
    // Attempts after 1, 2, 4, 8 and 16 periods: the fifth announces 32 s.
    int64_t deadline = t0 + 40000;
    while (now_ms() < deadline) {
        bool seen32 = false;
        for (const LogEvent &e : log_of(c))
            if (e.t > t0 && e.what == 0 && e.value == 32) seen32 = true;
        if (seen32) break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    int64_t t1 = now_ms();
    route(c, true);
    int64_t off = first_status_after(c, 0, t0);
    if (off == 0) broken("backoff: no offline report after the connection closed");
    check_backoff(c, t0, t1, 5, "no route");
    for (const LogEvent &e : log_of(c))
        if (e.what == 0 && e.t > t0) {
            if (off != 0 && e.t - off > 2500) broken("backoff: first attempt later than 2.5 s after the drop");
            break;
        }
    Fault f{kRoute, 0, t0, t1, 0};
    record(f);
}

void scenario_partition(bool half) {
    Cam &c = *g_cams[0];
    std::this_thread::sleep_for(milliseconds(4000));
    int64_t t0 = now_ms();
    int64_t t1;
    if (half) {
        half_open(c);  // the fault is made and over: the library has yet to notice
        t1 = now_ms();
        std::this_thread::sleep_for(milliseconds(18500));
    } else {
        nft_set("part", c.addr, true);
        std::this_thread::sleep_for(milliseconds(25000));
        nft_set("part", c.addr, false);
        t1 = now_ms();
    }
    record(Fault{half ? kHalfOpen : kPartition, 0, t0, t1, 0});
    int64_t detect = 0;
    double ticks = ticks_to_detect(half ? "half-open" : "partition", log_of(c), t0, &detect);
    printf("  %s detected after %.2f heartbeat ticks\n", half ? "half-open connection" : "partition", ticks);
    if (ticks < 14.5 || ticks > 16.5)
        broken(std::string(half ? "half-open" : "partition") + ": detected after " + std::to_string(ticks) +
               " heartbeat ticks, want 15 to 16");
    for (size_t i = 1; i < g_cams.size(); ++i)
        if (first_status_after(*g_cams[i], 0, 0) != 0) broken(g_cams[i]->addr + " went offline without a fault");
}

void scenario_reject() {
    Cam &rst = *g_cams[0], &icmp = *g_cams[1];
    std::this_thread::sleep_for(milliseconds(3000));
    int64_t t0 = now_ms();
    nft_set("rej_rst", rst.addr, true);
    nft_set("rej_icmp", icmp.addr, true);
    std::this_thread::sleep_for(milliseconds(34000));
    int64_t t1 = now_ms();
    nft_set("rej_rst", rst.addr, false);
    nft_set("rej_icmp", icmp.addr, false);
    record(Fault{kRejectRst, 0, t0, t1, 0});
    record(Fault{kRejectIcmp, 1, t0, t1, 0});
    int64_t off = first_status_after(rst, 0, t0);
    if (off == 0 || off - t0 > 2500) broken("reject (reset): the connection was not dropped at the next heartbeat");
    // Dropped at once: attempts after 1, 2, 4, 8 and 16 periods fit in the 34 s.
    check_backoff(rst, t0, t1, 5, "reject (reset)");
    int64_t detect = 0;
    double ticks = ticks_to_detect("reject (unreachable)", log_of(icmp), t0, &detect);
    printf("  reject (unreachable) detected after %.2f heartbeat ticks\n", ticks);
    if (ticks < 14.5 || ticks > 16.5)
        broken("reject (unreachable): detected after " + std::to_string(ticks) + " heartbeat ticks, want 15 to 16");
    // Detected after about 15 s: attempts after 1, 2, 4 and 8 periods fit in the rest.
    check_backoff(icmp, t0, t1, 3, "reject (unreachable)");
}

// A radio link with 300 ms of delay and 200 ms of jitter each way: the handles stay online and
// every command is answered, later by at least the added round trip.
void scenario_delay() {
    Group &g = *g_groups.back();
    auto timed_get = [](Cam &c, double *s) {
        CamTime t{};
        auto t0 = Clock::now();
        int code = ZEV_CAMSDK_GetTime(c.handle, &t);
        *s = std::chrono::duration<double>(Clock::now() - t0).count();
        return code;
    };
    std::this_thread::sleep_for(milliseconds(2000));
    double before = 0, s = 0;
    timed_get(*g_cams[0], &before);
    int64_t t0 = now_ms();
    if (!g.set_delay(300, 200)) broken("delay: wirefilter refused the delay");
    std::vector<double> rtts;
    while (now_ms() - t0 < 20000) {
        for (auto &c : g_cams) {
            int code = timed_get(*c, &s);
            if (code != 0) broken("delay: GetTime on " + c->addr + " failed with " + std::to_string(code));
            rtts.push_back(s);
        }
        std::this_thread::sleep_for(milliseconds(200));
    }
    g.set_delay(0, 0);
    int64_t t1 = now_ms();
    for (auto &c : g_cams) record(Fault{kDelay, c->index, t0, t1, 300});
    double med = median(rtts);
    printf("  GetTime took %.3f s before, %.3f s (median of %zu) under the delay\n", before, med, rtts.size());
    if (med < 0.2) broken("delay: the link was not delayed");
    for (auto &c : g_cams)
        if (first_status_after(*c, 0, 0) != 0) broken(c->addr + " went offline under a delay the heartbeat allows");
}

}  // namespace netfault
