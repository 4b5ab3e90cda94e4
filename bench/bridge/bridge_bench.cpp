// zevcam-bridge end to end, on this machine's loopback (127.88.0.0/16):
//   1. throughput: plates with 100 KB of pictures (90 000 + 10 000 bytes) from one emulated camera
//      through the library, the bridge (its own process, journal on), mosquitto and a subscriber,
//      beside mosquitto_pub publishing the same 100 KB per message to the same broker and
//      subscriber: the floor. The two alternate for --rounds rounds; medians and the ratio.
//   2. scale: --cameras emulated cameras (200) on one bridge: time until all are online, the
//      bridge's CPU and memory idle, then with every camera sending one plate a second (50 KB of
//      pictures) for --seconds (20), and how many plates arrived.
//
//      Each plate's latency: from just before the camera writes it to its plate message arriving
//      at the subscriber (camera, library, bridge with its journal, broker), p50, p99 and max.
//
//   bridge_bench [--plates 300] [--rounds 3] [--cameras 200] [--seconds 20] [--bridge PROGRAM] [--net 88]
//   --bridge runs another build of zevcam-bridge (to compare two builds in the same minutes).
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>

#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "common/bridge_harness.h"

using namespace bridgetest;

namespace {

// --net N moves everything to 127.N.0.0/16: two runs on one machine then keep apart.
int g_net = 88;
// main builds this again from g_net once the flags are read, so nothing may use it before then.
std::string kBrokerAddr = "127.88.0.1";
constexpr int kBrokerPort = 18831;  // not 1883: a system broker may hold that on every address

// Seconds on the steady clock: fit for differences and deadlines, and unaffected when the system
// time is set.
double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds (user + system) of a process, from /proc.
double proc_cpu_s(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting fields is reliable only after the last ')'. The text two characters
    // further on is field 3, where the loop starts.
    size_t rp = s.rfind(')');
    if (rp == std::string::npos) return 0;
    std::istringstream is(s.substr(rp + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && is >> field; ++i) {
        if (i == 14) ut = std::stoull(field);
        if (i == 15) st = std::stoull(field);
    }
    // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 250 ticks
    // are 2.5 s, and nothing finer than 10 ms can be seen.
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The key includes its colon, as in "VmRSS:"; atol skips the blanks after it and stops at the
// unit. Despite the name, "Threads:" yields a plain count. A process that is gone, or a missing
// key, gives -1.
long proc_status_kib(int pid, const char *key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
    return -1;
}

std::string address(int i) {
    return "127." + std::to_string(g_net) + "." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// Writes the password file and the bridge's configuration into dir and returns the configuration's
// path. Both phases use the same file names, so the second call replaces the first one's files.
// The camN names set here are the ones the subscriptions in main expect in the topics.
std::string config(const std::string &dir, int cameras) {
    std::ofstream(dir + "/campw") << "pw\n";
    std::string y = "broker: {host: " + kBrokerAddr + ", port: " + std::to_string(kBrokerPort) +
                    ", client_id: bench-bridge}\njournal: {path: " + dir +
                    "/journal.db, max_bytes: 4294967296}\n"
                    "stats_interval: 0\ncameras:\n";
    for (int i = 0; i < cameras; ++i)
        y +=
            "  - {name: cam" + std::to_string(i) + ", address: " + address(i) + ", password_file: " + dir + "/campw}\n";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // bridge is given its path.
    std::ofstream(dir + "/bridge.yaml") << y;
    return dir + "/bridge.yaml";
}

// The order of the members matters: they are destroyed from last to first, so dev goes before the
// Camera it was built on. Holding both by pointer keeps the Camera at one address when a Cam moves
// into or within the vector.
struct Cam {
    std::unique_ptr<camsim::Camera> cam;
    std::unique_ptr<camsim::DeviceState> dev;
};

std::vector<Cam> start_cameras(int n) {
    std::vector<Cam> v;
    for (int i = 0; i < n; ++i) {
        Cam c;
        // All cameras share one port and differ by address alone, as separate devices on a network
        // would.
        c.cam = std::make_unique<camsim::Camera>(camsim::Config{address(i), 9117, "admin", "pw"});
        std::string err;
        // A camera that cannot start ends the whole benchmark, since figures for fewer cameras
        // than asked for would mislead.
        if (!c.cam->start(&err)) {
            fprintf(stderr, "camera %s: %s\n", address(i).c_str(), err.c_str());
            exit(1);
        }
        c.cam->set_record_limit(64);
        c.dev = std::make_unique<camsim::DeviceState>(*c.cam);
        v.push_back(std::move(c));
    }
    return v;
}

size_t count_on(Subscriber &s, const std::string &suffix) { return s.count_ending(suffix); }

// Polls every 2 ms, so a finish can be noticed about that much late. Running out of time returns
// false and stops nothing; the caller decides what to report.
bool wait_count(Subscriber &s, const std::string &suffix, size_t n, double timeout_s) {
    double end = now_s() + timeout_s;
    while (now_s() < end) {
        if (count_on(s, suffix) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Works on its own copy, so the caller's samples keep their order. An even count gives the upper
// of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Runs the two phases one after the other against one broker and one temporary directory. Each
// phase has its own cameras, subscriber and bridge process, and ends its bridge before its cameras
// go out of scope.
int main(int argc, char **argv) {
    int plates = 300, rounds = 3, cameras = 200, seconds = 20;
    std::string program = bridge_path();
    char cwd[4096] = "";  // the bridge runs in the benchmark's directory: a relative --bridge is made absolute
    // Arguments are read in pairs of name and value. An unknown name is skipped along with its
    // value, and a last word without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = atoi(argv[i + 1]);
        if (a == "--bridge")
            program = argv[i + 1][0] == '/' ? std::string(argv[i + 1])
                                            : std::string(getcwd(cwd, sizeof cwd)) + "/" + argv[i + 1];
        else if (a == "--net")
            g_net = v;
        else if (a == "--plates")
            plates = v;
        else if (a == "--rounds")
            rounds = v;
        else if (a == "--cameras")
            cameras = v;
        else if (a == "--seconds")
            seconds = v;
    }
    kBrokerAddr = "127." + std::to_string(g_net) + ".0.1";
    // Writing to a connection that the other side has closed then returns an error instead of
    // ending the benchmark.
    signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Hundreds of cameras need many sockets, so the soft limit goes up to the hard one. This comes
    // before the broker and the bridge start, because child processes inherit the limit.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    char tmpl[] = "/tmp/zev-bridge-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    Broker broker(kBrokerAddr, kBrokerPort, dir);
    if (!broker.start()) {
        fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Counts the cores this process may run on, which can be fewer than the machine has when it is
    // pinned to some of them.
    sched_getaffinity(0, sizeof cpus, &cpus);
    printf("zevcam-bridge benchmark, %d cores\n", CPU_COUNT(&cpus));

    // ---- 1. throughput -------------------------------------------------------------------------
    {
        std::vector<Cam> cams = start_cameras(1);
        Child bridge;
        bridge.start(program, {config(dir, 1)}, dir + "/bridge.log", dir);
        Subscriber sub;
        sub.connect(kBrokerAddr, kBrokerPort, {"zevcam/cam0/plate/full", "zevcam/cam0/status", "floor/#"});
        // Pushing waits until the camera reports a subscription for plate results, so the bridge's
        // start-up stays out of the first round. After 10 s the rounds begin regardless.
        double until = now_s() + 10;
        while (now_s() < until && !cams[0].dev->lpr_subscribed())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        camsim::PlateRecord rec;
        rec.full_pic = std::string(90000, 'F');
        rec.full_pic[0] = '\xFF', rec.full_pic[1] = '\xD8';
        rec.plate_pic = std::string(10000, 'P');
        std::string floor_file = dir + "/floor.bin";
        // The floor's message is the same 90 000 + 10 000 picture bytes, written to a file because
        // mosquitto_pub takes its payload from one.
        std::ofstream(floor_file, std::ios::binary) << rec.full_pic << rec.plate_pic;
        std::vector<double> bridge_rate, floor_rate, ratio;
        for (int r = 0; r < rounds; ++r) {
            // Counts start from zero for each measurement; messages left from the one before would
            // end the waits too early.
            sub.clear();
            double t0 = now_s();
            // Before push i, at least i - 16 plates must have arrived: push 20 waits for the
            // fourth arrival. At most 17 are then under way, below the library's 21. The count is
            // cast to int because i - 16 is negative at first and would turn into a huge number in
            // an unsigned comparison.
            for (int i = 0; i < plates; ++i) {
                // The library holds at most 21 reports for a slow host: stay within that.
                while (static_cast<int>(count_on(sub, "/plate/full")) < i - 16)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                cams[0].dev->push_plate(rec);
            }
            bool all = wait_count(sub, "/plate/full", static_cast<size_t>(plates), 60);
            // The time runs from the first push to the last arrival at the subscriber, so it
            // covers the whole path and not just the sending.
            double b = plates / (now_s() - t0);
            sub.clear();
            t0 = now_s();
            std::string cmd = "mosquitto_pub -h " + kBrokerAddr + " -p " + std::to_string(kBrokerPort) +
                              " -q 1 -t floor/x --repeat " + std::to_string(plates) + " -f " + floor_file;
            // Blocks until mosquitto_pub has exited, so the floor's time also includes starting
            // that program and connecting it.
            int rc = system(cmd.c_str());
            bool all_floor = wait_count(sub, "floor/x", static_cast<size_t>(plates), 60);
            double f = plates / (now_s() - t0);
            // The round's rates still enter the medians; this line is what tells the reader that
            // they include a timeout or a failed command.
            if (!all || !all_floor || rc != 0) fprintf(stderr, "round %d: not everything arrived\n", r);
            bridge_rate.push_back(b);
            floor_rate.push_back(f);
            // The ratio is taken within a round, where both sides ran moments apart, so a change
            // in the machine's load between rounds affects it less than it would a ratio of the
            // two medians.
            ratio.push_back(b / f);
        }
        printf("\nthroughput: %d plates of 100 KB per round, %d rounds (medians)\n", plates, rounds);
        // A plate is 100 000 bytes, or 0.1 MB, so 50 plates a second are shown as 5.0 MB/s.
        printf("  bridge (camera -> library -> bridge -> broker -> subscriber)  %8.1f plates/s  %6.1f MB/s\n",
               median(bridge_rate), median(bridge_rate) * 0.1);
        printf("  floor  (mosquitto_pub, the same 100 KB per message)           %8.1f msgs/s    %6.1f MB/s\n",
               median(floor_rate), median(floor_rate) * 0.1);
        auto mm = std::minmax_element(ratio.begin(), ratio.end());
        printf("  ratio bridge / floor                                          %8.2f (lowest %.2f, highest %.2f)\n",
               median(ratio), *mm.first, *mm.second);
        // Read while the bridge is still running: its /proc entry goes away with the process.
        // VmHWM is the highest resident size it has reached.
        printf("  bridge process: CPU %.1f s, peak RSS %ld KiB\n", proc_cpu_s(bridge.pid()),
               proc_status_kib(bridge.pid(), "VmHWM:"));
        // The next phase's bridge uses the same client id, directory and journal path, so this one
        // has to end first. A broker drops the older of two clients with the same id.
        bridge.signal(SIGTERM);
        bridge.wait(30000);
        sub.disconnect();
    }

    // ---- 2. scale ------------------------------------------------------------------------------
    {
        // Removes the first phase's journal, so that the second bridge does not start with entries
        // from it.
        unlink((dir + "/journal.db").c_str());
        std::vector<Cam> cams = start_cameras(cameras);
        Subscriber sub;
        // Subscribed before the bridge starts, so the status messages are seen as they come. A +
        // stands for exactly one topic level, so zevcam/+/plate leaves out the plate/full messages
        // with the pictures.
        sub.connect(kBrokerAddr, kBrokerPort, {"zevcam/+/status", "zevcam/+/plate"});
        Child bridge;
        // Taken before the process starts, so the time until all are online includes the bridge's
        // own start-up.
        double t0 = now_s();
        bridge.start(program, {config(dir, cameras)}, dir + "/bridge.log", dir);
        double until = t0 + 120;
        auto online = [&] {
            // A set of topics, so a camera that reports online twice counts once.
            std::set<std::string> on;
            for (const auto &m : sub.messages())
                if (m.payload == "online") on.insert(m.topic);
            return on.size();
        };
        // Statuses only so far: the copy is small.
        while (now_s() < until && online() < static_cast<size_t>(cameras) + 1)  // + the bridge's own
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double connect_s = now_s() - t0;
        size_t n_online = online() - 1;
        int pid = bridge.pid();
        long rss_connected = proc_status_kib(pid, "VmRSS:");
        long threads = proc_status_kib(pid, "Threads:");
        double c0 = proc_cpu_s(pid), w0 = now_s();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // CPU seconds over elapsed seconds, as percent of one core: 0.25 s of CPU in 5 s is 5 %.
        // Several busy threads can take it above 100.
        double idle_pct = 100 * (proc_cpu_s(pid) - c0) / (now_s() - w0);
        camsim::PlateRecord rec;
        rec.full_pic = std::string(45000, 'F');
        rec.plate_pic = std::string(5000, 'P');
        // Drops the status messages, so the copy taken for the latencies later holds what came
        // from here on.
        sub.clear();
        // Both baselines are taken again, which keeps connecting and idling out of the figures
        // under load.
        c0 = proc_cpu_s(pid), w0 = now_s();
        int pushed = 0;
        // Each plate's number names it ("C<camera>S<second>"): its push time, by that name.
        std::map<std::string, std::chrono::steady_clock::time_point> pushed_at;
        for (int s = 0; s < seconds; ++s) {
            double second_start = now_s();
            for (int i = 0; i < cameras; ++i) {
                rec.plate_num = "C" + std::to_string(i) + "S" + std::to_string(s);
                auto at = std::chrono::steady_clock::now();
                // A plate counts as pushed when push_plate returns more than 0. Others are neither
                // timed nor waited for, so they do not hold up the drain below.
                if (cams[static_cast<size_t>(i)].dev->push_plate(rec) > 0) {
                    ++pushed;
                    pushed_at[rec.plate_num] = at;
                }
                // Spreads the pushes over the second: with 200 cameras one is due every 5 ms. Due
                // times are reckoned from the start of the second, so a slow push is caught up by
                // shorter waits and does not shift the ones after it.
                double due = second_start + (i + 1) * 1.0 / cameras;
                while (now_s() < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        // Load figures stop at the last push; the work of delivering what is still under way shows
        // in drain_s instead.
        double load_wall = now_s() - w0;
        double load_cpu = proc_cpu_s(pid) - c0;
        double t_end = now_s();
        wait_count(sub, "/plate", static_cast<size_t>(pushed), 60);
        double drain_s = now_s() - t_end;
        size_t got = count_on(sub, "/plate");
        std::vector<double> latency_ms;
        for (const auto &m : sub.messages()) {
            // The length check comes first because size() - 6 would wrap around for a shorter
            // topic.
            if (m.topic.size() < 6 || m.topic.compare(m.topic.size() - 6, 6, "/plate") != 0) continue;
            cJSON *j = cJSON_ParseWithLength(m.payload.data(), m.payload.size());
            cJSON *p = cJSON_GetObjectItemCaseSensitive(j, "plate");
            // A payload that does not parse leaves j null, which cJSON's lookup, type test and
            // delete all accept, so it ends up here as an unknown plate and is skipped.
            auto it = cJSON_IsString(p) ? pushed_at.find(p->valuestring) : pushed_at.end();
            if (it != pushed_at.end()) {
                // The camera's push and the subscriber's arrival are both timed in this process on
                // the steady clock, so the difference needs no clock matching.
                latency_ms.push_back(std::chrono::duration<double, std::milli>(m.at - it->second).count());
                pushed_at.erase(it);  // a copy sent again counts once, first arrival
            }
            cJSON_Delete(j);
        }
        std::sort(latency_ms.begin(), latency_ms.end());
        // Takes the sample at index q * n, rounded down and held to the last one. Of 10 samples
        // p50 is the sixth smallest and p99 the largest. The samples must already be sorted.
        auto pct = [&](double q) {
            return latency_ms.empty()
                       ? 0.0
                       : latency_ms[std::min(latency_ms.size() - 1, static_cast<size_t>(q * latency_ms.size()))];
        };
        printf("\nscale: %d cameras on one bridge\n", cameras);
        printf("  all online after                 %8.2f s (%zu of %d)\n", connect_s, n_online, cameras);
        printf("  bridge threads                   %8ld\n", threads);
        printf("  RSS connected                    %8ld KiB\n", rss_connected);
        printf("  CPU idle (one core = 100)        %8.1f %%\n", idle_pct);
        printf("  plates: 1/s per camera, 50 KB, %d s\n", seconds);
        printf("    CPU under load                 %8.1f %%\n", 100 * load_cpu / load_wall);
        printf("    RSS now / peak                 %8ld / %ld KiB\n", proc_status_kib(pid, "VmRSS:"),
               proc_status_kib(pid, "VmHWM:"));
        printf("    pushed, arrived                %8d, %zu (last arrived %.2f s after the last push)\n", pushed, got,
               drain_s);
        printf("    camera to subscriber p50 / p99 / max  %.2f / %.2f / %.2f ms (%zu plates)\n", pct(0.5), pct(0.99),
               latency_ms.empty() ? 0.0 : latency_ms.back(), latency_ms.size());
        bridge.signal(SIGTERM);
        int st = bridge.wait(60000);
        printf("  SIGTERM: exit %d\n", st);
        sub.disconnect();
        // Every DeviceState is gone before the first Camera is destroyed, as each was built on a
        // reference to its Camera.
        for (auto &c : cams) c.dev.reset();
    }
    broker.stop();
    // Takes the logs, journal and configuration with it, so the printed figures are all that
    // remains. The path comes from the fixed template above and needs no quoting for the shell.
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) return 1;
    return 0;
}
