// The report of a run: which fault each lost report and failed call belongs to, the table of
// figures by fault kind, and the checks on them.
#include "netfault/netfault.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace netfault {

struct KindFigures {
    long made = 0, detected = 0;
    std::vector<double> detect_s, recover_s;
    long lost_unacked = 0, lost_queue_full = 0, lost_unexplained = 0;
};

void report(const Options &opt, int64_t start, const std::vector<PushRecord> &pushes,
            std::map<std::pair<int, int>, int> &acks) {
    // Which fault a report or a command belongs to: the one in effect on its camera, from its start
    // until the handle was online again.
    std::vector<KindFigures> fig(kKinds + 1);
    std::vector<std::pair<int64_t, int64_t>> windows;  // per fault: from, until online again
    long held_by_delay = 0;
    double longest_held = 0;
    std::string slow;  // recoveries beyond the back-off bound, not held up by a delay
    for (const Fault &f : g_faults) {
        Cam &c = *g_cams[static_cast<size_t>(f.cam)];
        KindFigures &k = fig[f.kind];
        ++k.made;
        int64_t off = first_status_after(c, 0, f.t0);
        int64_t until = f.t1;
        // A drop belongs to this fault when it came before the camera's next fault began.
        int64_t next = INT64_MAX;
        for (const Fault &o : g_faults)
            if (o.cam == f.cam && o.t0 > f.t0) next = std::min(next, o.t0);
        if (off != 0 && off <= f.t1 + 20000 && off < next) {
            ++k.detected;
            k.detect_s.push_back((off - f.t0) / 1000.0);
            // From the later of the drop and the fault's end to online again.
            int64_t from = std::max(off, f.t1);
            int64_t on = first_status_after(c, 1, from);
            if (on != 0) {
                // A reconnect waits 40 ms for the camera to accept: behind a delayed link none
                // succeeds until the delay goes. Those recoveries are counted apart.
                bool held = false;
                for (const Fault &d : g_faults)
                    if (d.kind == kDelay && d.cam == f.cam && d.t0 != f.t0 && d.t0 < on && d.t1 > from) held = true;
                if (held) {
                    ++held_by_delay;
                    longest_held = std::max(longest_held, (on - from) / 1000.0);
                } else {
                    k.recover_s.push_back((on - from) / 1000.0);
                    if (on - from > static_cast<int64_t>(kBackoffBoundS * 1000)) {
                        char b[256];
                        snprintf(b, sizeof b,
                                 "  slow: %s %s made %.1f s, cleared %.1f s, offline %.1f s, online %.1f s\n",
                                 c.addr.c_str(), kKindNames[f.kind], (f.t0 - start) / 1000.0, (f.t1 - start) / 1000.0,
                                 (off - start) / 1000.0, (on - start) / 1000.0);
                        slow += b;
                    }
                }
                until = on;
            }
        }
        // TCP may still be backing off for a while after the fault ends.
        windows.emplace_back(f.t0 - 500, std::max(until + 1000, f.t1 + 20000));
    }
    // fault kind (kKinds: none) -> (call, code) -> count
    auto kind_at = [&](int cam, int64_t t) {
        int kind = kKinds;
        for (size_t i = 0; i < g_faults.size(); ++i)
            if (g_faults[i].cam == cam && t >= windows[i].first && t <= windows[i].second) kind = g_faults[i].kind;
        return kind;
    };
    std::map<int, std::map<std::pair<std::string, int>, long>> g_codes;
    for (const Call &c : g_calls) ++g_codes[kind_at(c.cam, c.at)][{c.what, c.code}];
    std::map<std::pair<int, int>, int> seen_on_conn;
    long sent = 0, delivered = 0, lost = 0;
    for (const PushRecord &p : pushes) {
        ++sent;
        Cam &c = *g_cams[static_cast<size_t>(p.cam)];
        int n;
        long qf;
        {
            std::lock_guard<std::mutex> lk(c.mu);
            auto it = c.delivered.find(p.seq);
            n = it == c.delivered.end() ? 0 : it->second;
            qf = c.queue_full;
        }
        int order = seen_on_conn[{p.cam, p.conn}]++;
        bool acked = order < acks[{p.cam, p.conn}];
        if (n > 0) {
            ++delivered;
            continue;
        }
        ++lost;
        KindFigures &k = fig[static_cast<size_t>(kind_at(p.cam, p.at_ms))];
        if (!acked)
            ++k.lost_unacked;
        else if (qf > 0)
            ++k.lost_queue_full;
        else
            ++k.lost_unexplained;
    }

    // The table.
    std::ostringstream t;
    char line[512];
    snprintf(line, sizeof line, "%-20s %5s %8s %15s %15s  %-14s %-36s %s\n", "fault", "made", "dropped",
             "detect med/max", "recover med/max", "reports lost", "(unacked/queue full/unexplained)",
             "calls ok/all, failed by code");
    t << line;
    for (int k = 0; k <= kKinds; ++k) {
        KindFigures &f = fig[static_cast<size_t>(k)];
        std::string codes;
        for (auto &kv : g_codes[k])
            if (kv.first.second != 0)
                codes += kv.first.first + " " + std::to_string(kv.first.second) + ":" + std::to_string(kv.second) + " ";
        long ok = 0, all = 0;
        for (auto &kv : g_codes[k]) {
            all += kv.second;
            if (kv.first.second == 0) ok += kv.second;
        }
        codes = std::to_string(ok) + "/" + std::to_string(all) + " ok " + codes;
        if (k == kKinds && codes.empty() && f.lost_unacked + f.lost_queue_full + f.lost_unexplained == 0) continue;
        if (k < kKinds && f.made == 0) continue;
        auto mm = [](const std::vector<double> &v) {
            char b[64];
            if (v.empty()) return std::string("-");
            snprintf(b, sizeof b, "%.1f/%.1f s", median(v), *std::max_element(v.begin(), v.end()));
            return std::string(b);
        };
        char lost[64];
        snprintf(lost, sizeof lost, "%ld/%ld/%ld", f.lost_unacked, f.lost_queue_full, f.lost_unexplained);
        snprintf(line, sizeof line, "%-20s %5ld %8ld %15s %15s  %-51s %s\n", k == kKinds ? "(no fault)" : kKindNames[k],
                 f.made, f.detected, mm(f.detect_s).c_str(), mm(f.recover_s).c_str(), lost, codes.c_str());
        t << line;
        if (f.lost_unexplained > 0)
            broken(std::to_string(f.lost_unexplained) + " reports acknowledged but never delivered (" +
                   (k == kKinds ? "no fault" : kKindNames[k]) + ")");
    }
    t << slow;
    if (held_by_delay > 0) {
        snprintf(line, sizeof line,
                 "recoveries held up by a delay on the radio link (not in the figures above): %ld, longest %.1f s\n",
                 held_by_delay, longest_held);
        t << line;
    }
    snprintf(line, sizeof line,
             "reports: %ld sent, %ld delivered, %ld lost; %ld garbled, %ld twice, %ld unknown; slowest command %.2f s, "
             "auxiliary request %.2f s, %ld over their bound\n",
             sent, delivered, lost, g_garbled.load(), g_duplicate.load(), g_unknown.load(), g_worst_cmd, g_worst_aux,
             g_late.load());
    t << line;
    printf("%s", t.str().c_str());
    if (!opt.table.empty()) std::ofstream(opt.table) << t.str();
    for (const std::string &w : g_stuck) broken(w);
    if (g_garbled > 0) broken("garbled reports");
    if (g_duplicate > 0) broken("reports delivered twice");
    if (g_unknown > 0) broken("reports of no camera");
    if (g_late > 0) broken("commands that outlasted their time-out");
    for (auto &kv : g_codes)
        for (auto &code : kv.second) {
            int c = code.first.second;
            if (c != 0 && c != 4 && c != 5 && c != 6 && c != 8)
                broken("a command ended with code " + std::to_string(c));
            if (kv.first == kKinds && c != 0)
                broken(std::to_string(code.second) + " calls (" + code.first.first + ") failed with " +
                       std::to_string(c) + " while no fault was in effect on their camera");
        }
}

}  // namespace netfault
