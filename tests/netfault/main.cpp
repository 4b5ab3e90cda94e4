// Network faults between the library and its cameras. Run as root inside a private network
// namespace that has nothing but loopback (tests/netfault/run.sh makes one): the program checks
// that, then makes one namespace per group of emulated cameras (a forked process each), joined to
// this namespace by a veth pair, with addresses 10.77.G.C that exist only in those namespaces.
// Faults are nftables rules in this namespace (loss, partition, reject with an ICMP unreachable or
// a TCP reset, the dropped packets of a half-open connection), removed routes, and delay with
// jitter by wirefilter on a radio link (vde_switch and tap devices) for the last group; the cameras
// add report floods. The host side is the library with one handle per camera and host threads issuing
// commands and auxiliary requests.
//
//   netfault_host [--cameras N] [--seconds T] [--seed S] [--per-group K] [--host-threads H]
//                 [--mode soak|backoff|partition|halfopen|reject|delay|blackhole|far] [--table FILE]
//
// soak: faults of every kind, alone and mixed, on a schedule from the seed for T seconds; then every
// handle must be online within the back-off bound. The other modes are single-fault scenarios
// that check the reconnect and heartbeat timing; blackhole and far check that unreachable, far and
// slow cameras hold up no healthy camera. Exits 0 when every check held, 1 otherwise, 2 when
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "netfault/netfault.h"

using namespace netfault;

namespace {

bool parse_options(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (k == "--cameras")
            o->cameras = atoi(v.c_str());
        else if (k == "--seconds")
            o->seconds = atoi(v.c_str());
        else if (k == "--seed")
            o->seed = strtoull(v.c_str(), nullptr, 10);
        else if (k == "--per-group")
            o->per_group = atoi(v.c_str());
        else if (k == "--host-threads")
            o->host_threads = atoi(v.c_str());
        else if (k == "--mode")
            o->mode = v;
        else if (k == "--table")
            o->table = v;
        else
            return false;
    }
    static const std::set<std::string> kModes = {"soak",   "backoff", "partition", "halfopen",
                                                 "reject", "delay",   "blackhole", "far"};
    return o->cameras >= 1 && o->cameras <= 2000 && o->per_group >= 1 && o->per_group <= 250 && o->seconds >= 1 &&
           o->host_threads >= 0 && kModes.count(o->mode) == 1 && (o->cameras + o->per_group - 1) / o->per_group <= 250;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, &opt)) {
        fprintf(stderr,
                "usage: netfault_host [--cameras N] [--seconds T] [--seed S] [--per-group K] [--host-threads H]\n"
                "                     [--mode soak|backoff|partition|halfopen|reject|delay|blackhole|far]\n"
                "                     [--table FILE]\n");
        return 2;
    }
    if (opt.mode == "backoff") opt.cameras = 1;
    if (opt.mode == "partition" || opt.mode == "halfopen" || opt.mode == "reject" || opt.mode == "delay")
        opt.cameras = 2;
    if (opt.mode == "blackhole") {
        opt.cameras = kHealthy + kBlackholed;
        opt.per_group = 41;
    }
    if (opt.mode == "far") {
        opt.cameras = 2;
        opt.per_group = 1;
    }
    if (opt.mode != "soak") opt.host_threads = 0;
    if (geteuid() != 0) {
        fprintf(stderr, "netfault: needs root (network namespaces)\n");
        return 2;
    }
    signal(SIGINT, on_fatal_signal);
    signal(SIGTERM, on_fatal_signal);
    signal(SIGPIPE, SIG_IGN);
    if (!make_groups(opt)) {
        kill_groups();
        return 2;
    }
    printf("netfault %s: %d cameras in %zu namespaces, seed %" PRIu64 "\n", opt.mode.c_str(), opt.cameras,
           g_groups.size(), opt.seed);
    fflush(stdout);

    for (int i = 0; i < opt.cameras; ++i) {
        auto c = std::make_unique<Cam>();
        c->index = i;
        c->group = i / opt.per_group;
        c->in_group = i % opt.per_group;
        c->addr = cam_address(c->group, c->in_group);
        g_by_addr[c->addr] = i;
        g_cams.push_back(std::move(c));
    }
    g_every_beat = opt.mode == "blackhole" || opt.mode == "far";
    if (opt.mode == "far") {
        // The far camera is 100 ms away each way from the start: Connect itself must get through.
        // Send buffers of at most 64 KiB in this namespace let the link, not the host's memory,
        // pace an upload.
        std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 16384 65536\n";
        if (!g_groups.back()->set_delay(100, 0)) broken("far: wirefilter refused the delay");
    }
    ZEV_CAMSDK_Init();
    auto root = log4cxx::Logger::getRootLogger();
    root->setLevel(log4cxx::Level::getInfo());
    root->addAppender(std::make_shared<Watcher>());

    for (auto &c : g_cams) {
        int ret = 0;
        auto c0 = Clock::now();
        c->handle = ZEV_CAMSDK_Connect(c->addr.c_str(), "admin", "pw", 1, 1, 0, &ret);
        c->connect_s = std::chrono::duration<double>(Clock::now() - c0).count();
        if (c->handle == nullptr) {
            printf("connect to %s failed: %d\n", c->addr.c_str(), ret);
            kill_groups();
            return 1;
        }
        ZEV_CAMSDK_SetCamStatusCallback(c->handle, on_status, c.get());
        ZEV_CAMSDK_SetLprRltEventCallback(c->handle, on_plate, c.get());
    }

    int64_t start = now_ms();
    int64_t last_clear = start;
    if (opt.mode == "soak") {
        scenario_soak(opt, start);
    } else if (opt.mode == "backoff") {
        scenario_backoff();
    } else if (opt.mode == "partition" || opt.mode == "halfopen") {
        scenario_partition(opt.mode == "halfopen");
    } else if (opt.mode == "delay") {
        scenario_delay();
    } else if (opt.mode == "blackhole") {
        scenario_blackhole();
    } else if (opt.mode == "far") {
        scenario_far();
    } else {
        scenario_reject();
    }
    {
        std::lock_guard<std::mutex> lk(g_faults_mu);
        for (const Fault &f : g_faults) last_clear = std::max(last_clear, f.t1);
    }
    double bound = kBackoffBoundS - (now_ms() - last_clear) / 1000.0;
    double back = wait_all_online(std::max(bound, 1.0));
    if (back < 0)
        broken("not every handle was online and answering within " + std::to_string(kBackoffBoundS) +
               " s after the last fault cleared");
    else
        printf("every handle online and answering %.1f s after the last fault cleared\n",
               (now_ms() - last_clear) / 1000.0);
    if (opt.mode == "backoff") {
        bool reconnected = false;
        for (const LogEvent &e : log_of(*g_cams[0]))
            if (e.what == 1 && e.t >= last_clear) reconnected = true;
        if (!reconnected) broken("backoff: no \"重连成功\" once the route was back");
    }

    // Reports: the cameras stop pushing, what is in flight arrives, then they tell what they sent.
    for (auto &g : g_groups) g->request("stop");
    std::this_thread::sleep_for(milliseconds(4000));
    std::vector<PushRecord> pushes;
    std::map<std::pair<int, int>, int> acks;
    for (auto &g : g_groups) {
        write_line(g->ctl, "end");
        std::string line;
        while (read_line(g->ctl, &g->buf, &line) && line != "done") {
            std::istringstream ls(line);
            std::string what;
            ls >> what;
            if (what == "push") {
                PushRecord p{};
                ls >> p.cam >> p.seq >> p.conn >> p.at_ms;
                pushes.push_back(p);
            } else if (what == "acks") {
                int cam = 0, conn = 0, n = 0;
                ls >> cam >> conn >> n;
                acks[{cam, conn}] = n;
            }
        }
    }
    for (auto &c : g_cams) {
        // What DisConnect itself reports is no fault's.
        ZEV_CAMSDK_SetCamStatusCallback(c->handle, nullptr, nullptr);
        ZEV_CAMSDK_DisConnect(c->handle);
    }
    ZEV_CAMSDK_Fini();
    end_radio_links();
    for (auto &g : g_groups) {
        int st = 0;
        waitpid(g->pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) broken("camera group " + std::to_string(g->index) + " failed");
        g->pid = -1;
    }

    report(opt, start, pushes, acks);
    printf("%s: %s\n", opt.mode.c_str(), g_failures == 0 ? "all checks held" : "CHECKS FAILED");
    return g_failures == 0 ? 0 : 1;
}
