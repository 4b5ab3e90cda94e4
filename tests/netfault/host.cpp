// The host side: one handle per camera, what each saw (status changes, timing lines of the
// library's log, plate results checked against what was sent), and host threads issuing calls.
#include "netfault/netfault.h"

#include <log4cxx/spi/loggingevent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace netfault {

// Gathers what the library shows of each camera and loads it with calls. A log line finds its
// camera by the address it begins with, while status and plate callbacks get theirs through the
// user pointer; their records go into the Cam under its mutex. Plates are checked by rebuilding,
// from the camera and sequence number, what should have been sent. Faults and calls are appended
// from several threads, so each list has its own mutex.
std::vector<std::unique_ptr<Cam>> g_cams;
bool g_every_beat = false;
std::map<std::string, int> g_by_addr;
std::atomic<long> g_garbled{0}, g_unknown{0}, g_duplicate{0}, g_late{0};
std::mutex g_faults_mu;
std::vector<Fault> g_faults;
std::vector<std::string> g_stuck;
std::mutex g_calls_mu;
std::vector<Call> g_calls;
double g_worst_cmd = 0, g_worst_aux = 0;

void record(const Fault &f) {
    std::lock_guard<std::mutex> lk(g_faults_mu);
    g_faults.push_back(f);
}

void Watcher::append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) {
    const std::string &text = event->getRenderedMessage();
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon > 20) return;
    // The map is read without a lock, so it must be filled before log lines arrive and stay
    // unchanged after.
    auto it = g_by_addr.find(text.substr(0, colon));
    if (it == g_by_addr.end()) return;
    Cam &c = *g_cams[static_cast<size_t>(it->second)];
    int64_t t = now_ms();
    int what = -1, value = 0;
    size_t p;
    if ((p = text.find("重连失败，")) != std::string::npos) {
        what = 0;
        value = atoi(text.c_str() + p + strlen("重连失败，"));
    } else if (text.find("重连成功") != std::string::npos) {
        what = 1;
    } else if (text.find("收到心跳回复数据") != std::string::npos) {
        what = 2;
    } else if (text.find("心跳检测失败") != std::string::npos) {
        what = 3;
    } else if (text.find("回调数据队列满") != std::string::npos) {
        // A full callback queue is only counted and gets no entry in the timing log.
        std::lock_guard<std::mutex> lk(c.mu);
        ++c.queue_full;
        return;
    }
    if (what < 0) return;
    std::lock_guard<std::mutex> lk(c.mu);
    // Replies at 1000, 2000 and 3000 shrink to one entry at 3000. That still gives the last reply
    // before a failure but loses the gaps, so measuring the period needs g_every_beat or at most
    // four cameras.
    if (what == 2 && !c.log.empty() && c.log.back().what == 2 && g_cams.size() > 4 && !g_every_beat) {
        c.log.back().t = t;  // many cameras: only the last reply of a run is kept
        return;
    }
    c.log.push_back(LogEvent{t, what, value});
}

void ZEV_STDCALL on_status(void *user, void *, int status, int, int) {
    auto *c = static_cast<Cam *>(user);
    std::lock_guard<std::mutex> lk(c->mu);
    c->status.emplace_back(now_ms(), status);
}

void ZEV_STDCALL on_plate(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                          int plate_len) {
    auto *c = static_cast<Cam *>(user);
    int cam = -1;
    unsigned seq = 0;
    // The terminator is looked for first because sscanf would otherwise run past the array. Camera
    // 3 accepts "K3N17" and counts "K4N17" as unknown.
    if (r == nullptr || memchr(r->plateNum, 0, sizeof r->plateNum) == nullptr ||
        sscanf(r->plateNum, "K%dN%u", &cam, &seq) != 2 || cam != c->index) {
        ++g_unknown;
        return;
    }
    PlateShape want;
    plate_pictures(cam, seq, &want);
    // One running hash covers the full picture and then the plate picture. Negative lengths hash
    // as empty and then fail the length comparison.
    uint64_t sum = fnv1a(plate, static_cast<size_t>(std::max(plate_len, 0)),
                         fnv1a(full, static_cast<size_t>(std::max(full_len, 0))));
    if (full_len != want.full || plate_len != want.plate || sum != want.sum) {
        ++g_garbled;
        return;
    }
    std::lock_guard<std::mutex> lk(c->mu);
    // The first delivery finds 0 and each later one adds a duplicate.
    if (c->delivered[seq]++ > 0) ++g_duplicate;
}

bool online(Cam &c) {
    int st = 0;
    return ZEV_CAMSDK_GetStatus(c.handle, &st) == 0 && st == 1;
}

void count_code(int cam, int64_t at, const char *call, int code, double seconds, bool aux) {
    std::lock_guard<std::mutex> lk(g_calls_mu);
    g_calls.push_back(Call{cam, at, call, code});
    double &worst = aux ? g_worst_aux : g_worst_cmd;
    worst = std::max(worst, seconds);
    // Lateness is judged by duration alone, whatever code the call returned.
    if (seconds > (aux ? kAuxBoundS : kCommandBoundS)) ++g_late;
}

void host_loop(uint64_t seed, Clock::time_point end) {
    std::mt19937_64 rng(seed);
    while (Clock::now() < end) {
        Cam &c = *g_cams[rng() % g_cams.size()];
        // One call in ten is an auxiliary request by address, five read the time and four set the
        // output.
        int op = static_cast<int>(rng() % 10);
        auto t0 = Clock::now();
        int64_t at = now_ms();
        int code;
        const char *call = op == 0 ? "aux" : op < 6 ? "get" : "set";
        if (op == 0) {
            char a1[16], a2[16], a3[16], id[64];
            code = ZEV_CAMSDK_GetNetCfg(c.addr.c_str(), a1, a2, a3, id);
        } else if (op < 6) {
            CamTime t{};
            code = ZEV_CAMSDK_GetTime(c.handle, &t);
        } else {
            // One value: replies are matched by command id, so two threads setting different values on
            // one handle could each take the other's echo.
            code = ZEV_CAMSDK_SetGpioVal(c.handle, 1, 1);
        }
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        count_code(c.index, at, call, code, s, op == 0);
        std::this_thread::sleep_for(milliseconds(20 + static_cast<int>(rng() % 80)));
    }
}

}  // namespace netfault
