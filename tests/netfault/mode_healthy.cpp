// What healthy cameras see beside unreachable ones (blackhole) and beside a far camera taking an
// upload over a slow link (far).
#include "netfault/netfault.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/private_net.h"

namespace netfault {

// What the healthy cameras see meanwhile: how long a Connect, a command and a reconnect take, and
// the longest gap between heartbeat replies. Healthy figures are a few milliseconds and one period;
// a library that lets one camera's network hold up the others shows seconds. The run fails only on
// bounds far from both, so that a loaded machine never fails it on timing.
constexpr double kConnectFailS = 1.5;
constexpr double kBeatGapFailS = 5.0;
struct HealthyFigures {
    std::vector<double> connect_s, disconnect_s, command_s, reconnect_s;
    double beat_gap_s = 0;
    int failed = 0;
};

// Longest gap between heartbeat replies of c in [t0, t1].
double beat_gap(Cam &c, int64_t t0, int64_t t1) {
    int64_t prev = t0, gap = 0;
    for (const LogEvent &e : log_of(c)) {
        if (e.what != 2 || e.t < t0 || e.t > t1) continue;
        gap = std::max(gap, e.t - prev);
        prev = e.t;
    }
    return std::max(gap, t1 - prev) / 1000.0;
}

// Until `until` (ms): a command on each healthy camera but the last, whose handle is disconnected
// and connected again each round.
void watch_healthy(const std::vector<Cam *> &healthy, int64_t until, HealthyFigures *f) {
    Cam &spare = *healthy.back();
    while (now_ms() < until) {
        for (size_t i = 0; i + 1 < healthy.size(); ++i) {
            CamTime t{};
            auto t0 = Clock::now();
            int code = ZEV_CAMSDK_GetTime(healthy[i]->handle, &t);
            f->command_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (code != 0) ++f->failed;
        }
        ZEV_CAMSDK_SetCamStatusCallback(spare.handle, nullptr, nullptr);
        auto d0 = Clock::now();
        ZEV_CAMSDK_DisConnect(spare.handle);
        f->disconnect_s.push_back(std::chrono::duration<double>(Clock::now() - d0).count());
        int ret = 0;
        auto t0 = Clock::now();
        spare.handle = ZEV_CAMSDK_Connect(spare.addr.c_str(), "admin", "pw", 1, 1, 0, &ret);
        f->connect_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (spare.handle == nullptr) {
            ++f->failed;
            broken("a Connect to the healthy " + spare.addr + " failed with " + std::to_string(ret));
            spare.handle = ZEV_CAMSDK_Connect(spare.addr.c_str(), "admin", "pw", 1, 1, 0, &ret);
            if (spare.handle == nullptr) return;
        }
        ZEV_CAMSDK_SetCamStatusCallback(spare.handle, on_status, &spare);
        std::this_thread::sleep_for(milliseconds(200));
    }
}

void print_healthy(const char *when, const HealthyFigures &f) {
    auto max_of = [](const std::vector<double> &v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    printf("  %-34s", when);
    if (!f.connect_s.empty())
        printf(" connect med/max %6.1f/%6.1f ms  disconnect max %6.1f ms ", median(f.connect_s) * 1000,
               max_of(f.connect_s) * 1000, max_of(f.disconnect_s) * 1000);
    printf(" command med/max %6.1f/%6.1f ms  heartbeat gap max %5.2f s", median(f.command_s) * 1000,
           max_of(f.command_s) * 1000, f.beat_gap_s);
    if (!f.reconnect_s.empty()) printf("  reconnect %4.1f s", max_of(f.reconnect_s));
    printf("  failed %d\n", f.failed);
}

void check_healthy(const std::string &what, const HealthyFigures &f) {
    for (double s : f.connect_s)
        if (s > kConnectFailS) {
            broken(what + ": a Connect to a healthy camera took " + std::to_string(s) + " s");
            break;
        }
    for (double s : f.disconnect_s)
        if (s > kConnectFailS) {
            broken(what + ": a DisConnect of a healthy camera took " + std::to_string(s) + " s");
            break;
        }
    if (f.beat_gap_s > kBeatGapFailS)
        broken(what + ": a healthy camera went " + std::to_string(f.beat_gap_s) + " s without a heartbeat reply");
    if (f.failed != 0) broken(what + ": " + std::to_string(f.failed) + " calls on healthy cameras failed");
}

// 400 connected cameras are cut off at once (a site switch failing: every packet dropped) while
// 10 healthy ones go on. Their connections are first reset, so that all 400 drop together and
// their attempts come due in the same walks; then everything to them is dropped for 25 s.
void scenario_blackhole() {
    for (auto &g : g_groups) g->request("stop");  // no plate results: the figures are about the network
    std::vector<Cam *> healthy, cut;
    std::vector<std::string> cut_addrs;
    for (auto &c : g_cams) {
        if (c->index < kHealthy) {
            healthy.push_back(c.get());
        } else {
            cut.push_back(c.get());
            cut_addrs.push_back(c->addr);
        }
    }
    HealthyFigures before, during;
    int64_t b0 = now_ms();
    watch_healthy(healthy, b0 + 3000, &before);
    before.beat_gap_s = 0;
    for (size_t i = 0; i + 1 < healthy.size(); ++i)
        before.beat_gap_s = std::max(before.beat_gap_s, beat_gap(*healthy[i], b0, now_ms()));

    int64_t t0 = now_ms();
    if (!nft_set_many("rej_rst", cut_addrs, true)) broken("blackhole: nft refused the reset rule");
    // Each drops at its next heartbeat: within a few periods.
    int64_t wait_end = now_ms() + 15000;
    size_t down = 0;
    while (now_ms() < wait_end) {
        down = 0;
        for (Cam *c : cut)
            if (!online(*c)) ++down;
        if (down == cut.size()) break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (down != cut.size()) broken("blackhole: " + std::to_string(cut.size() - down) + " cameras never dropped");
    if (!nft_set_many("part", cut_addrs, true) || !nft_set_many("rej_rst", cut_addrs, false))
        broken("blackhole: nft refused the drop rule");
    int64_t d0 = now_ms();
    watch_healthy(healthy, d0 + 25000, &during);
    int64_t d1 = now_ms();
    for (size_t i = 0; i + 1 < healthy.size(); ++i)
        during.beat_gap_s = std::max(during.beat_gap_s, beat_gap(*healthy[i], d0, d1));
    nft_set_many("part", cut_addrs, false);
    int64_t t1 = now_ms();
    long attempts = 0, reconnected = 0;
    for (Cam *c : cut) {
        record(Fault{kPartition, c->index, t0, t1, 0});
        for (const LogEvent &e : log_of(*c)) {
            if (e.what == 0 && e.t >= d0 && e.t <= d1) ++attempts;
            if (e.what == 1 && e.t >= d0 && e.t <= d1) ++reconnected;
        }
    }
    for (Cam *c : healthy)
        if (first_status_after(*c, 0, t0) != 0 && c != healthy.back())
            broken("blackhole: the healthy " + c->addr + " went offline");
    printf("  %zu cameras cut off for %.1f s: %ld failed attempts, %ld reconnects (must be 0)\n", cut.size(),
           (d1 - d0) / 1000.0, attempts, reconnected);
    if (reconnected != 0) broken("blackhole: a camera behind the blackhole \"reconnected\"");
    print_healthy("healthy cameras before:", before);
    print_healthy("healthy while 400 are unreachable:", during);
    check_healthy("blackhole", during);
}

// A camera 100 ms away each way (a gate on 4G or a VPN) connects and reconnects; then, behind
// 300 +- 150 ms and 320 kbit/s, a 512 KiB advertising picture goes up in one command while the
// healthy camera's commands, heartbeat and a reconnect of its own keep their timing.
void scenario_far() {
    for (auto &g : g_groups) g->request("stop");
    Cam &near = *g_cams[0];
    Cam &far = *g_cams[1];
    Group &link = *g_groups.back();
    printf("  Connect 100 ms away: %.2f s\n", far.connect_s);
    int64_t f0 = now_ms();
    link.request("forget 0");
    int64_t off = 0, on = 0;
    while (now_ms() - f0 < 30000 && on == 0) {
        if (off == 0) off = first_status_after(far, 0, f0);
        if (off != 0) on = first_status_after(far, 1, off);
        std::this_thread::sleep_for(milliseconds(50));
    }
    if (on == 0)
        broken("far: the camera 100 ms away was not online again within 30 s of a drop");
    else
        printf("  reconnect 100 ms away: online %.2f s after the drop\n", (on - off) / 1000.0);

    std::string path = std::string(getenv("NETFAULT_TMP") ? getenv("NETFAULT_TMP") : "/tmp") + "/advert.jpg";
    constexpr size_t kPicture = 512 * 1024;
    std::ofstream(path, std::ios::binary) << camtest::padded_jpeg(kPicture);
    if (!link.set_delay(300, 150)) broken("far: wirefilter refused the delay");
    {
        std::lock_guard<std::mutex> mk(link.mgmt_mu);
        write_line(link.mgmt, "bandwidth 40000");
        if (link.read_mgmt().find("1000 Success") == std::string::npos) broken("far: wirefilter refused the bandwidth");
    }
    int result = -1;
    double upload_s = 0;
    std::atomic<bool> done{false};
    std::thread upload([&] {
        auto t0 = Clock::now();
        result = ZEV_CAMSDK_UploadAdvertPic(far.handle, 1, path.c_str());
        upload_s = std::chrono::duration<double>(Clock::now() - t0).count();
        done = true;
    });
    HealthyFigures during;
    int64_t u0 = now_ms();
    std::this_thread::sleep_for(milliseconds(2000));
    // The healthy camera drops mid-upload: its reconnect must not wait for the upload.
    int64_t r0 = now_ms();
    g_groups[0]->request("forget 0");
    int64_t r_off = 0, r_on = 0;
    while (now_ms() - r0 < 30000 && r_on == 0) {
        if (r_off == 0) r_off = first_status_after(near, 0, r0);
        if (r_off != 0) r_on = first_status_after(near, 1, r_off);
        std::this_thread::sleep_for(milliseconds(20));
    }
    if (r_on == 0)
        broken("far: the healthy camera did not reconnect during the upload");
    else
        during.reconnect_s.push_back((r_on - r_off) / 1000.0);
    while (!done) {
        CamTime t{};
        auto t0 = Clock::now();
        if (ZEV_CAMSDK_GetTime(near.handle, &t) != 0) ++during.failed;
        during.command_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        std::this_thread::sleep_for(milliseconds(200));
    }
    upload.join();
    int64_t u1 = now_ms();
    during.beat_gap_s = beat_gap(near, r_on != 0 ? r_on : u0, u1);
    {
        std::lock_guard<std::mutex> mk(link.mgmt_mu);
        write_line(link.mgmt, "bandwidth 0");
        link.read_mgmt();
    }
    link.set_delay(0, 0);
    printf("  upload of %zu KiB at 320 kbit/s, 300 +- 150 ms away: result %d after %.1f s (allowed %.0f s)\n",
           kPicture / 1024, result, upload_s, 3 + kPicture / 16384.0);
    if (result != 0) broken("far: the upload over the slow link failed with " + std::to_string(result));
    if (first_status_after(far, 0, u0) != 0) broken("far: the upload cost the slow camera its connection");
    print_healthy("healthy camera during the upload:", during);
    check_healthy("far", during);
    if (!during.reconnect_s.empty() && during.reconnect_s[0] > kBeatGapFailS)
        broken("far: the healthy camera's reconnect took " + std::to_string(during.reconnect_s[0]) + " s");
}

}  // namespace netfault
