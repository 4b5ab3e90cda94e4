// What the pieces of the network-fault host share: its bounds and options, the camera groups in
// their namespaces, the host's handles with what they saw, the faults made, and the checks.
#pragma once

#include <log4cxx/appenderskeleton.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zev_camsdk.h"

namespace netfault {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kLprResult = 50030;
// Longest gap between reconnect attempts (32 periods of about a second), one period more, a login
// wait of 3 s and slack for a loaded machine.
constexpr double kBackoffBoundS = 32 + 1 + 3 + 9;
// A command waits 3 s for its reply; writing its frame may take 3 s (and 1 s per 16 KiB), after
// waiting up to as long for another frame's write on the same connection; and slack for a loaded
// machine (two cores under the sanitizers measured 7.51 s against an earlier bound of 7.5 s).
constexpr double kCommandBoundS = 3 + 3 + 3 + 3;
// An auxiliary request: 3 s to connect, up to 3 s for each wait in sending and receiving.
constexpr double kAuxBoundS = 3 + 3 + 3 + 3 + 1.5;
// The blackhole scenario: healthy cameras and cameras cut off.
constexpr int kHealthy = 10;
constexpr int kBlackholed = 400;

inline int64_t now_ms() { return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count(); }

struct Options {
    int cameras = 50;
    int seconds = 300;
    uint64_t seed = 1;
    int per_group = 10;
    int host_threads = 4;
    std::string mode = "soak";
    std::string table;
};

// plates.cpp: plate results and addresses.
struct PlateShape {
    int full = 0, plate = 0;
    uint64_t sum = 0;
};
uint64_t fnv1a(const unsigned char *p, size_t n, uint64_t h = 1469598103934665603ull);
std::string plate_pictures(int cam, uint32_t seq, PlateShape *shape);
std::string plate_body(int cam, uint32_t seq);
std::string cam_address(int group, int index);
std::string host_address(int group);

// netns.cpp: commands run from this process, and the check that nothing leads out.
bool run_cmd(const std::vector<std::string> &argv, bool quiet_fail = false);
std::string scratch(const char *name);
bool run_batch(const std::vector<std::string> &prefix, const std::string &text);
bool isolated(const std::set<std::string> &ours, std::string *why);

// cameras.cpp: the groups of cameras, each a forked process in a namespace of its own.
struct PushRecord {
    int cam;
    uint32_t seq;
    int conn;
    int64_t at_ms;
};

void write_line(int fd, const std::string &s);
bool read_line(int fd, std::string *buf, std::string *line);

struct Group {
    int index = 0, first_cam = 0, count = 0;
    pid_t pid = -1;
    int ctl = -1;
    std::string buf;
    std::mutex mu;  // one request at a time on ctl
    std::string host_if, cam_if;
    std::string route_if;  // where the cameras' routes lead: host_if, or the far bridge of a radio link
    // A radio link: the veth's host end on bridge nfa, a vde_switch hub on tap nft..a, wirefilter
    // between it and tap nft..b on bridge nfb, which holds the host address.
    bool radio = false;
    std::string vde_dir;
    pid_t switch_pid = -1, filter_pid = -1;
    int helper_stdin = -1;  // vde_switch and wirefilter end when their standard input does
    int mgmt = -1;          // wirefilter's management connection
    std::mutex mgmt_mu;     // guards mgmt

    bool request(const std::string &line);
    // wirefilter's delay of both directions, "MS+JITTER"; true when it answered success.
    std::atomic<int64_t> delayed_until{0};  // ms: a delay was in effect until then (INT64_MAX: still is)
    bool set_delay(int ms, int jitter);
    std::string read_mgmt();
};

extern std::vector<std::unique_ptr<Group>> g_groups;

void kill_groups();
void end_radio_links();
void on_fatal_signal(int sig);
bool make_groups(const Options &o);

// host.cpp: the host side, one handle per camera.
enum Kind { kLoss, kPartition, kRejectIcmp, kRejectRst, kRoute, kHalfOpen, kFlood, kMixed, kDelay, kKinds };
inline const char *const kKindNames[kKinds] = {"loss 1-30 %",    "partition",          "reject (unreachable)",
                                               "reject (reset)", "route removed",      "half-open",
                                               "report flood",   "mixed (loss+route)", "delay 50-500 ms+jitter"};

struct Fault {
    Kind kind;
    int cam;
    int64_t t0 = 0, t1 = 0;  // made, cleared (ms)
    int param = 0;
};

struct LogEvent {
    int64_t t;
    int what;  // 0 reconnect failed (value: seconds), 1 reconnected, 2 heartbeat reply, 3 heartbeat check failed
    int value;
};

struct Cam {
    int index = 0, group = 0, in_group = 0;
    std::string addr;
    void *handle = nullptr;
    std::mutex mu;  // guards status, log, delivered, queue_full
    std::vector<std::pair<int64_t, int>> status;
    std::vector<LogEvent> log;
    std::map<uint32_t, int> delivered;
    long queue_full = 0;
    double connect_s = 0;  // the first Connect
};

extern std::vector<std::unique_ptr<Cam>> g_cams;
extern bool g_every_beat;  // keep every heartbeat reply in the camera logs (not only the last of a run)
extern std::map<std::string, int> g_by_addr;
extern std::atomic<long> g_garbled, g_unknown, g_duplicate, g_late;
extern std::mutex g_faults_mu;  // guards g_faults, g_stuck
extern std::vector<Fault> g_faults;
extern std::vector<std::string> g_stuck;  // handles not online within the back-off bound after a fault
struct Call {
    int cam;
    int64_t at;
    const char *what;
    int code;
};
extern std::mutex g_calls_mu;  // guards g_calls, g_worst_cmd, g_worst_aux
extern std::vector<Call> g_calls;
extern double g_worst_cmd, g_worst_aux;

void record(const Fault &f);

// The library's log lines that carry the reconnect and heartbeat timing, by camera.
class Watcher : public log4cxx::AppenderSkeleton {
  public:
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override;
    void close() override {}
    bool requiresLayout() const override { return false; }
};

void ZEV_STDCALL on_status(void *user, void *, int status, int, int);
void ZEV_STDCALL on_plate(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                          int plate_len);
bool online(Cam &c);
void host_loop(uint64_t seed, Clock::time_point end);

// faults.cpp: the fault switches and the schedules that throw them.
bool nft_set(const char *set, const std::string &addr, bool add);
bool nft_set_many(const char *set, const std::vector<std::string> &addrs, bool add);
bool route(Cam &c, bool present);
void half_open(Cam &c);
void fault_loop(Cam &c, uint64_t seed, int64_t end, const std::atomic<bool> &stop);
void delay_loop(Group &g, uint64_t seed, int64_t end, const std::atomic<bool> &stop);

// checks.cpp: checks and figures.
extern int g_failures;
void broken(const std::string &what);
std::vector<std::pair<int64_t, int>> status_of(Cam &c);
std::vector<LogEvent> log_of(Cam &c);
double median(std::vector<double> v);
double wait_all_online(double bound_s);
double ticks_to_detect(const char *what, const std::vector<LogEvent> &log, int64_t fault_t0, int64_t *detect_at);
void check_backoff(Cam &c, int64_t from, int64_t until, size_t want_lines, const std::string &what);
int64_t first_status_after(Cam &c, int status, int64_t t);

// The modes: mode_soak.cpp, mode_timing.cpp (single faults), mode_healthy.cpp (what healthy cameras
// see beside unreachable, far and slow ones).
void scenario_soak(const Options &opt, int64_t start);
void scenario_backoff();
void scenario_partition(bool half);
void scenario_reject();
void scenario_delay();
void scenario_blackhole();
void scenario_far();

// report.cpp: which fault each lost report and failed call belongs to, the table, and its checks.
void report(const Options &opt, int64_t start, const std::vector<PushRecord> &pushes,
            std::map<std::pair<int, int>, int> &acks);

}  // namespace netfault
