// Checks and figures.
#include "netfault/netfault.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace netfault {

// Turns what the handles recorded into verdicts and figures. A failed check goes through broken,
// which prints it and raises a shared count without stopping, so one run can report several
// failures. The status and log are copied under the camera's lock, which lets the callbacks go on
// appending while a check walks its copy. Waiting for the handles works differently: it polls the
// library with a real command.
int g_failures = 0;
void broken(const std::string &what) {
    printf("CHECK FAILED: %s\n", what.c_str());
    ++g_failures;
}

std::vector<std::pair<int64_t, int>> status_of(Cam &c) {
    std::lock_guard<std::mutex> lk(c.mu);
    return c.status;
}
std::vector<LogEvent> log_of(Cam &c) {
    std::lock_guard<std::mutex> lk(c.mu);
    return c.log;
}

// Takes a copy because it sorts. For an even count it gives the upper middle value, so 1, 2, 3, 4
// yields 3, and an empty input yields 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Waits until every handle is online and answers a command; seconds taken, or -1.
double wait_all_online(double bound_s) {
    auto t0 = Clock::now();
    std::vector<bool> ok(g_cams.size(), false);
    while (std::chrono::duration<double>(Clock::now() - t0).count() < bound_s) {
        bool all = true;
        for (size_t i = 0; i < g_cams.size(); ++i) {
            // A handle that has answered once is not asked again, so success does not mean that
            // all were online at the same moment.
            if (ok[i]) continue;
            CamTime t{};
            if (online(*g_cams[i]) && ZEV_CAMSDK_GetTime(g_cams[i]->handle, &t) == 0)
                ok[i] = true;
            else
                all = false;
        }
        if (all) return std::chrono::duration<double>(Clock::now() - t0).count();
        std::this_thread::sleep_for(milliseconds(200));
    }
    for (size_t i = 0; i < g_cams.size(); ++i)
        if (!ok[i]) printf("  %s is not online\n", g_cams[i]->addr.c_str());
    return -1;
}

// Heartbeat ticks from the last heartbeat reply before t_detect to the heartbeat check failure at
// t_detect, with the period measured from the replies before the fault.
double ticks_to_detect(const char *what, const std::vector<LogEvent> &log, int64_t fault_t0, int64_t *detect_at) {
    std::vector<int64_t> replies;
    int64_t detect = 0;
    for (const LogEvent &e : log) {
        if (e.what == 2) replies.push_back(e.t);
        if (e.what == 3 && e.t > fault_t0 && detect == 0) detect = e.t;
    }
    *detect_at = detect;
    // No heartbeat failure was logged after the fault; detect_at is then 0.
    if (detect == 0) return -1;
    std::vector<double> gaps;
    int64_t last = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        if (replies[i] >= detect) break;
        last = replies[i];
        // Gaps that end after the fault are left out, since lost replies would stretch the period.
        // With replies at 1000, 2000 and 3000, a fault at 3500 and the failure at 18000, the
        // result is 15000 / 1000 = 15 ticks.
        if (i > 0 && replies[i] <= fault_t0) gaps.push_back(static_cast<double>(replies[i] - replies[i - 1]));
    }
    double period = gaps.empty() ? 1000.0 : median(gaps);
    printf("  %s: last heartbeat reply %.2f s before the heartbeat check failed, period %.0f ms\n", what,
           (detect - last) / 1000.0, period);
    return (detect - last) / period;
}

// The failed reconnect attempts after from (and before until): their announced waits must be 2,
// 4, 8, 16, 32 in turn, each gap between attempts as long as the wait announced, and no attempt
// may succeed.
void check_backoff(Cam &c, int64_t from, int64_t until, size_t want_lines, const std::string &what) {
    std::vector<LogEvent> fails;
    int successes = 0;
    for (const LogEvent &e : log_of(c)) {
        if (e.t < from || e.t > until) continue;
        if (e.what == 1) ++successes;
        if (e.what == 0) fails.push_back(e);
    }
    if (successes > 0)
        broken(what + ": " + std::to_string(successes) +
               " \"重连成功\" lines while the camera could not be reached (a connect that failed counted as made)");
    std::string seen;
    for (const LogEvent &e : fails) seen += std::to_string(e.value) + " ";
    printf("  %s: failed attempts announce waits of %s\n", what.c_str(), seen.c_str());
    if (fails.size() < want_lines) {
        broken(what + ": " + std::to_string(fails.size()) + " failed reconnect attempts, want at least " +
               std::to_string(want_lines));
        return;
    }
    static const int kWaits[] = {2, 4, 8, 16, 32, 32, 32};
    // Attempts beyond the seventh are not checked.
    for (size_t i = 0; i < fails.size() && i < 7; ++i) {
        if (fails[i].value != kWaits[i])
            broken(what + ": attempt " + std::to_string(i + 1) + " announced " + std::to_string(fails[i].value) +
                   " s, want " + std::to_string(kWaits[i]));
        if (i + 1 < fails.size()) {
            double gap = (fails[i + 1].t - fails[i].t) / 1000.0;
            // The margins allow for scheduling and for the time an attempt takes: a wait of 2 s
            // accepts 1.6 to 3.0 s, and one of 32 s accepts 30.1 to 36.0 s.
            if (gap < kWaits[i] * 0.95 - 0.3 || gap > kWaits[i] * 1.1 + 0.8)
                broken(what + ": " + std::to_string(gap) + " s between attempts " + std::to_string(i + 1) + " and " +
                       std::to_string(i + 2) + ", want about " + std::to_string(kWaits[i]));
        }
    }
}

int64_t first_status_after(Cam &c, int status, int64_t t) {
    for (auto &s : status_of(c))
        if (s.second == status && s.first >= t) return s.first;
    // Zero stands for no such status. The first match is the earliest because on_status appends in
    // order of arrival.
    return 0;
}

}  // namespace netfault
