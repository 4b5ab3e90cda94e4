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
// it cannot run (not root, not isolated).
#include <arpa/inet.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "common/private_net.h"
#include "zev_camsdk.h"

namespace {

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

int64_t now_ms() { return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count(); }

struct Options {
    int cameras = 50;
    int seconds = 300;
    uint64_t seed = 1;
    int per_group = 10;
    int host_threads = 4;
    std::string mode = "soak";
    std::string table;
};

// ---------------------------------------------------------------------------------------------
// Plate results: what camera `cam` sends as its report number `seq` follows from the two numbers,
// so the host checks every delivered report without being told what was sent.

struct PlateShape {
    int full = 0, plate = 0;
    uint64_t sum = 0;
};

uint64_t fnv1a(const unsigned char *p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string plate_pictures(int cam, uint32_t seq, PlateShape *shape) {
    std::mt19937_64 rng(static_cast<uint64_t>(cam) * 1000003u + seq);
    int full = static_cast<int>(rng() % 20000), plate = static_cast<int>(rng() % 3000);
    std::string pics(static_cast<size_t>(full + plate), '\0');
    for (char &b : pics) b = static_cast<char>(rng());
    const auto *p = reinterpret_cast<const unsigned char *>(pics.data());
    shape->full = full;
    shape->plate = plate;
    shape->sum = fnv1a(p + full, static_cast<size_t>(plate), fnv1a(p, static_cast<size_t>(full)));
    return pics;
}

std::string plate_body(int cam, uint32_t seq) {
    PlateShape s;
    std::string pics = plate_pictures(cam, seq, &s);
    char json[512];
    snprintf(json, sizeof json,
             "{\"cmd\":\"lprResult\",\"triggerType\":\"videoTrigger\",\"plateInfo\":{\"plateNum\":\"K%dN%u\","
             "\"plateColor\":\"blue\",\"confidence\":97},\"fullPicLen\":%d,\"platePicLen\":%d,"
             "\"capTime\":\"2026/01/02 03:04:05\"}",
             cam, seq, s.full, s.plate);
    return std::string(json) + '\0' + pics;
}

std::string cam_address(int group, int index) {
    return "10.77." + std::to_string(group) + "." + std::to_string(index + 1);
}
std::string host_address(int group) { return "10.77." + std::to_string(group) + ".254"; }

// ---------------------------------------------------------------------------------------------
// Commands run from this process (ip, nft, nsenter), never through a shell.

bool run_cmd(const std::vector<std::string> &argv, bool quiet_fail = false) {
    // The argument array is made before the fork: this process has many threads, and a child that
    // allocates before exec can wait for ever on an allocator lock another thread held at the fork.
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!ok && !quiet_fail) {
        std::string line;
        for (const std::string &s : argv) line += s + " ";
        fprintf(stderr, "netfault: command failed: %s\n", line.c_str());
    }
    return ok;
}

// Scratch files go where run.sh says (a directory it removes at its exit), else into /tmp.
std::string scratch(const char *name) {
    const char *dir = getenv("NETFAULT_TMP");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name + "-XXXXXX";
}

bool run_batch(const std::vector<std::string> &prefix, const std::string &text) {
    std::string tmpl = scratch("netfault-batch");
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::vector<std::string> argv = prefix;
    argv.push_back(path.data());
    ok = ok && run_cmd(argv);
    unlink(path.data());
    return ok;
}

// This namespace must have no way out: interfaces only loopback and the ones made here, routes
// only on those.
bool isolated(const std::set<std::string> &ours, std::string *why) {
    struct if_nameindex *ifs = if_nameindex();
    if (ifs == nullptr) {
        *why = "cannot list interfaces";
        return false;
    }
    bool ok = true;
    for (struct if_nameindex *i = ifs; i->if_index != 0; ++i) {
        std::string name = i->if_name;
        if (name != "lo" && ours.count(name) == 0) {
            *why = "interface " + name + " was not made here";
            ok = false;
        }
    }
    if_freenameindex(ifs);
    if (!ok) return false;
    auto check_routes = [&](const char *file, int iface_field) {
        std::ifstream in(file);
        std::string line;
        bool header = std::string(file) == "/proc/net/route";
        while (std::getline(in, line)) {
            if (header) {
                header = false;
                continue;
            }
            std::istringstream ls(line);
            std::vector<std::string> f;
            std::string w;
            while (ls >> w) f.push_back(w);
            if (f.empty()) continue;
            std::string dev = iface_field >= 0 ? f[static_cast<size_t>(iface_field)] : f.back();
            if (dev != "lo" && ours.count(dev) == 0) {
                *why = std::string("a route in ") + file + " leads through " + dev;
                return false;
            }
        }
        return true;
    };
    return check_routes("/proc/net/route", 0) && check_routes("/proc/net/ipv6_route", -1);
}

// ---------------------------------------------------------------------------------------------
// A group of cameras: a forked process in a network namespace of its own, driven over a socket
// pair with one line per request.

struct PushRecord {
    int cam;
    uint32_t seq;
    int conn;
    int64_t at_ms;
};

void write_line(int fd, const std::string &s) {
    std::string l = s + "\n";
    size_t off = 0;
    while (off < l.size()) {
        ssize_t n = write(fd, l.data() + off, l.size() - off);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += static_cast<size_t>(n);
    }
}

bool read_line(int fd, std::string *buf, std::string *line) {
    for (;;) {
        size_t nl = buf->find('\n');
        if (nl != std::string::npos) {
            *line = buf->substr(0, nl);
            buf->erase(0, nl + 1);
            return true;
        }
        char tmp[4096];
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf->append(tmp, static_cast<size_t>(n));
    }
}

struct GroupCamera {
    int cam = 0;  // global index
    std::unique_ptr<camsim::Camera> camera;
    std::unique_ptr<camsim::DeviceState> device;  // answers the clock and GPIO commands
    std::unique_ptr<camsim::AuxServer> aux;
    std::mutex mu;  // guards pushes, acks, next_seq
    std::vector<PushRecord> pushes;
    std::map<int, int> acks;  // connection index -> acknowledgements received on it
    uint32_t next_seq = 1;
    std::atomic<int> flood{0};
};

// Pushes one report; records it when the camera wrote it to a connection.
void group_push(GroupCamera &g) {
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        seq = g.next_seq++;
    }
    int conn = g.camera->connections();
    if (!g.camera->connected()) return;
    int64_t at = now_ms();
    if (g.camera->push_report(kLprResult, plate_body(g.cam, seq))) {
        std::lock_guard<std::mutex> lk(g.mu);
        g.pushes.push_back(PushRecord{g.cam, seq, conn, at});
    }
}

int group_main(int ctl, int group, int first_cam, int count, uint64_t seed) {
    std::string buf, line;
    if (!read_line(ctl, &buf, &line) || line != "go") return 1;
    std::vector<std::unique_ptr<GroupCamera>> cams;
    for (int i = 0; i < count; ++i) {
        auto g = std::make_unique<GroupCamera>();
        g->cam = first_cam + i;
        camsim::Config cfg;
        cfg.address = cam_address(group, i);
        cfg.password = "pw";
        g->camera = std::make_unique<camsim::Camera>(cfg);
        g->camera->set_record_limit(64);
        g->device = std::make_unique<camsim::DeviceState>(*g->camera);
        GroupCamera *gp = g.get();
        g->camera->set_observer([gp](const camsim::Message &m) {
            if (m.cmd == "lprResultRsp") {
                std::lock_guard<std::mutex> lk(gp->mu);
                ++gp->acks[m.connection];
            }
        });
        std::string err;
        if (!g->camera->start(&err)) {
            write_line(ctl, "error camera " + cfg.address + " " + err);
            return 1;
        }
        g->aux = std::make_unique<camsim::AuxServer>();
        if (!g->aux->start(cfg.address)) {
            write_line(ctl, "error aux " + cfg.address);
            return 1;
        }
        cams.push_back(std::move(g));
    }
    write_line(ctl, "ready");

    std::atomic<bool> pushing{true}, ending{false};
    std::vector<std::thread> pushers;
    for (int i = 0; i < count; ++i) {
        pushers.emplace_back([&, i] {
            GroupCamera &g = *cams[static_cast<size_t>(i)];
            std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(g.cam));
            while (!ending) {
                int f = g.flood.exchange(0);
                for (int k = 0; k < f && !ending; ++k) group_push(g);
                if (pushing && g.camera->logged_in() && rng() % 4 == 0) group_push(g);
                std::this_thread::sleep_for(milliseconds(100 + static_cast<int>(rng() % 400)));
            }
        });
    }
    while (read_line(ctl, &buf, &line)) {
        std::istringstream ls(line);
        std::string what;
        int idx = -1, n = 0;
        ls >> what >> idx >> n;
        GroupCamera *g = (idx >= 0 && idx < count) ? cams[static_cast<size_t>(idx)].get() : nullptr;
        if (what == "forget" && g != nullptr) {
            g->camera->drop_connection();
        } else if (what == "flood" && g != nullptr) {
            g->flood += n;
        } else if (what == "stop") {
            pushing = false;
            for (auto &c : cams) c->flood = 0;
        } else if (what == "end") {
            break;
        }
        write_line(ctl, "ok");
    }
    ending = true;
    for (auto &t : pushers) t.join();
    for (auto &c : cams) {
        std::lock_guard<std::mutex> lk(c->mu);
        for (const PushRecord &p : c->pushes)
            write_line(ctl, "push " + std::to_string(p.cam) + " " + std::to_string(p.seq) + " " +
                                std::to_string(p.conn) + " " + std::to_string(p.at_ms));
        for (auto &kv : c->acks)
            write_line(ctl, "acks " + std::to_string(c->cam) + " " + std::to_string(kv.first) + " " +
                                std::to_string(kv.second));
    }
    write_line(ctl, "done");
    for (auto &c : cams) {
        c->camera->stop();
        c->aux->stop();
        c->device.reset();
    }
    return 0;
}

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

    bool request(const std::string &line) {
        std::lock_guard<std::mutex> lk(mu);
        write_line(ctl, line);
        std::string reply;
        return read_line(ctl, &buf, &reply) && reply == "ok";
    }
    // wirefilter's delay of both directions, "MS+JITTER"; true when it answered success.
    std::atomic<int64_t> delayed_until{0};  // ms: a delay was in effect until then (INT64_MAX: still is)
    bool set_delay(int ms, int jitter) {
        std::lock_guard<std::mutex> lk(mgmt_mu);
        if (mgmt < 0) return false;
        delayed_until = ms > 0 ? INT64_MAX : now_ms();
        write_line(mgmt, "delay " + std::to_string(ms) + "+" + std::to_string(jitter));
        return read_mgmt().find("1000 Success") != std::string::npos;
    }
    std::string read_mgmt() {
        std::string got;
        char tmp[1024];
        while (got.find("$ ") == std::string::npos) {
            ssize_t n = read(mgmt, tmp, sizeof tmp);
            if (n <= 0) break;
            got.append(tmp, static_cast<size_t>(n));
        }
        return got;
    }
};

std::vector<std::unique_ptr<Group>> g_groups;

void kill_groups() {
    for (auto &g : g_groups) {
        if (g->pid > 0) kill(g->pid, SIGKILL);
        if (g->filter_pid > 0) kill(g->filter_pid, SIGKILL);
        if (g->switch_pid > 0) kill(g->switch_pid, SIGKILL);
    }
}

// Starts a helper program as a child of this process (ended with it), its output into log.
pid_t spawn(const std::vector<std::string> &argv, const std::string &log, int stdin_fd) {
    // Nothing is allocated between the fork and the exec (see run_cmd).
    std::vector<char *> a;
    for (const std::string &x : argv) a.push_back(const_cast<char *>(x.c_str()));
    a.push_back(nullptr);
    const char *log_path = log.c_str();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    execvp(a[0], a.data());
    _exit(127);
}

bool wait_for_interface(const std::string &name) {
    for (int i = 0; i < 100; ++i) {
        if (if_nametoindex(name.c_str()) != 0) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    fprintf(stderr, "netfault: interface %s did not appear\n", name.c_str());
    return false;
}

bool make_radio_link(Group &g, std::set<std::string> *ours) {
    std::string n = std::to_string(g.index);
    std::string bra = "nfa" + n, brb = "nfb" + n, tapa = "nft" + n + "a", tapb = "nft" + n + "b";
    std::string tmpl = scratch("netfault-vde");
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return false;
    g.vde_dir = dir.data();
    if (!run_cmd({"ip", "link", "add", bra, "type", "bridge"}) ||
        !run_cmd({"ip", "link", "add", brb, "type", "bridge"}))
        return false;
    ours->insert(bra);
    ours->insert(brb);
    ours->insert(tapa);
    ours->insert(tapb);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    g.helper_stdin = in[1];
    g.switch_pid =
        spawn({"vde_switch", "--hub", "--tap", tapa, "--sock", g.vde_dir + "/sw"}, g.vde_dir + "/switch.log", in[0]);
    if (g.switch_pid < 0 || !wait_for_interface(tapa)) return false;
    for (int i = 0; i < 100 && access((g.vde_dir + "/sw/ctl").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(milliseconds(50));
    g.filter_pid = spawn({"wirefilter", "-M", g.vde_dir + "/mgmt", "-v", g.vde_dir + "/sw:tap://" + tapb},
                         g.vde_dir + "/filter.log", in[0]);
    close(in[0]);
    if (g.filter_pid < 0 || !wait_for_interface(tapb)) return false;
    std::string b = "link set " + g.host_if + " master " + bra + "\nlink set " + tapa + " master " + bra +
                    "\nlink set " + tapb + " master " + brb + "\n";
    for (const std::string &i : {bra, brb, tapa, tapb}) b += "link set " + i + " up\n";
    if (!run_batch({"ip", "-batch"}, b)) return false;
    g.route_if = brb;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s/mgmt", g.vde_dir.c_str());
    for (int i = 0; i < 100 && g.mgmt < 0; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
            g.mgmt = fd;
        } else {
            close(fd);
            std::this_thread::sleep_for(milliseconds(50));
        }
    }
    if (g.mgmt < 0) return false;
    g.read_mgmt();  // the banner and the prompt
    return g.set_delay(0, 0);
}

void end_radio_links() {
    for (auto &g : g_groups) {
        if (!g->radio) continue;
        if (g->mgmt >= 0) close(g->mgmt);
        if (g->helper_stdin >= 0) close(g->helper_stdin);
        for (pid_t *p : {&g->filter_pid, &g->switch_pid}) {
            if (*p <= 0) continue;
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = -1;
        }
        run_cmd({"rm", "-rf", g->vde_dir});
    }
}

void on_fatal_signal(int sig) {
    kill_groups();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Forks the groups (before any thread of this process exists), wires their namespaces and starts
// their cameras. False when something could not be made.
bool make_groups(const Options &o) {
    int groups = (o.cameras + o.per_group - 1) / o.per_group;
    // The last group of a soak with several groups sits behind a radio link (delay and jitter).
    int radio_group = (o.mode == "soak" && groups >= 2) || o.mode == "delay" || o.mode == "far" ? groups - 1 : -1;
    std::set<std::string> ours;
    std::string why;
    if (!isolated(ours, &why)) {
        fprintf(stderr, "netfault: this network namespace is not private (%s): nothing is sent\n", why.c_str());
        return false;
    }
    for (int gi = 0; gi < groups; ++gi) {
        auto g = std::make_unique<Group>();
        g->index = gi;
        g->first_cam = gi * o.per_group;
        g->count = std::min(o.per_group, o.cameras - g->first_cam);
        g->host_if = "nfh" + std::to_string(gi);
        g->route_if = g->host_if;
        g->cam_if = "nfc" + std::to_string(gi);
        g->radio = gi == radio_group;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(sv[0]);
            if (unshare(CLONE_NEWNET) != 0) {
                write_line(sv[1], "error unshare");
                _exit(1);
            }
            write_line(sv[1], "netns");
            _exit(group_main(sv[1], gi, g->first_cam, g->count, o.seed));
        }
        close(sv[1]);
        g->pid = pid;
        g->ctl = sv[0];
        std::string line;
        if (!read_line(g->ctl, &g->buf, &line) || line != "netns") return false;
        g_groups.push_back(std::move(g));
        Group &gr = *g_groups.back();
        std::string pid_s = std::to_string(pid);
        if (!run_cmd({"ip", "link", "add", gr.host_if, "type", "veth", "peer", "name", gr.cam_if})) return false;
        ours.insert(gr.host_if);
        ours.insert(gr.cam_if);
        if (!run_cmd({"ip", "link", "set", gr.cam_if, "netns", pid_s})) return false;
        if (gr.radio && !make_radio_link(gr, &ours)) return false;
        std::string host =
            "addr add " + host_address(gi) + "/32 dev " + gr.route_if + "\nlink set " + gr.host_if + " up\n";
        std::string cam = "link set lo up\nlink set " + gr.cam_if + " up\n";
        for (int i = 0; i < gr.count; ++i) {
            host += "route add " + cam_address(gi, i) + "/32 dev " + gr.route_if + " src " + host_address(gi) + "\n";
            cam += "addr add " + cam_address(gi, i) + "/32 dev " + gr.cam_if + "\n";
        }
        cam += "route add " + host_address(gi) + "/32 dev " + gr.cam_if + "\n";
        if (!run_batch({"nsenter", "-t", pid_s, "-n", "ip", "-batch"}, cam)) return false;
        if (!run_batch({"ip", "-batch"}, host)) return false;
    }
    if (!isolated(ours, &why)) {
        fprintf(stderr, "netfault: after setup this namespace has a way out (%s): nothing is sent\n", why.c_str());
        return false;
    }
    std::string nft =
        "table ip netfault {\n"
        " set part { type ipv4_addr; }\n set halfopen { type ipv4_addr; }\n"
        " set rej_icmp { type ipv4_addr; }\n set rej_rst { type ipv4_addr; }\n";
    static const int kLoss[] = {1, 5, 10, 20, 30};
    for (int l : kLoss) nft += " set loss" + std::to_string(l) + " { type ipv4_addr; }\n";
    // A half-open connection: its flow is marked while the camera forgets it, and every later
    // packet of that flow is dropped, as by a NAT that forgot it; new connections pass.
    nft +=
        " chain out { type filter hook output priority 0; policy accept;\n"
        "  ip daddr @halfopen ct mark set 0x77\n  ct mark 0x77 drop\n  ip daddr @part drop\n"
        "  ip daddr @rej_icmp reject with icmp type host-unreachable\n"
        "  ip daddr @rej_rst meta l4proto tcp reject with tcp reset\n";
    for (int l : kLoss)
        nft += "  ip daddr @loss" + std::to_string(l) + " numgen random mod 100 < " + std::to_string(l) + " drop\n";
    nft +=
        " }\n chain in { type filter hook input priority 0; policy accept;\n"
        "  ip saddr @halfopen ct mark set 0x77\n  ct mark 0x77 drop\n  ip saddr @part drop\n";
    for (int l : kLoss)
        nft += "  ip saddr @loss" + std::to_string(l) + " numgen random mod 100 < " + std::to_string(l) + " drop\n";
    nft += " }\n}\n";
    if (!run_batch({"nft", "-f"}, nft)) return false;
    for (auto &g : g_groups) {
        write_line(g->ctl, "go");
        std::string line;
        if (!read_line(g->ctl, &g->buf, &line) || line != "ready") {
            fprintf(stderr, "netfault: group %d: %s\n", g->index, line.c_str());
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The host side.

enum Kind { kLoss, kPartition, kRejectIcmp, kRejectRst, kRoute, kHalfOpen, kFlood, kMixed, kDelay, kKinds };
const char *const kKindNames[kKinds] = {"loss 1-30 %",    "partition",          "reject (unreachable)",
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

std::vector<std::unique_ptr<Cam>> g_cams;
bool g_every_beat = false;  // keep every heartbeat reply in the camera logs (not only the last of a run)
std::map<std::string, int> g_by_addr;
std::atomic<long> g_garbled{0}, g_unknown{0}, g_duplicate{0}, g_late{0};
std::mutex g_faults_mu;  // guards g_faults, g_stuck
std::vector<Fault> g_faults;
std::vector<std::string> g_stuck;  // handles not online within the back-off bound after a fault
struct Call {
    int cam;
    int64_t at;
    const char *what;
    int code;
};
std::mutex g_calls_mu;  // guards g_calls, g_worst_cmd, g_worst_aux
std::vector<Call> g_calls;
double g_worst_cmd = 0, g_worst_aux = 0;

void record(const Fault &f) {
    std::lock_guard<std::mutex> lk(g_faults_mu);
    g_faults.push_back(f);
}

// The library's log lines that carry the reconnect and heartbeat timing, by camera.
class Watcher : public log4cxx::AppenderSkeleton {
  public:
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
        const std::string &text = event->getRenderedMessage();
        size_t colon = text.find(':');
        if (colon == std::string::npos || colon > 20) return;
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
            std::lock_guard<std::mutex> lk(c.mu);
            ++c.queue_full;
            return;
        }
        if (what < 0) return;
        std::lock_guard<std::mutex> lk(c.mu);
        if (what == 2 && !c.log.empty() && c.log.back().what == 2 && g_cams.size() > 4 && !g_every_beat) {
            c.log.back().t = t;  // many cameras: only the last reply of a run is kept
            return;
        }
        c.log.push_back(LogEvent{t, what, value});
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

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
    if (r == nullptr || memchr(r->plateNum, 0, sizeof r->plateNum) == nullptr ||
        sscanf(r->plateNum, "K%dN%u", &cam, &seq) != 2 || cam != c->index) {
        ++g_unknown;
        return;
    }
    PlateShape want;
    plate_pictures(cam, seq, &want);
    uint64_t sum = fnv1a(plate, static_cast<size_t>(std::max(plate_len, 0)),
                         fnv1a(full, static_cast<size_t>(std::max(full_len, 0))));
    if (full_len != want.full || plate_len != want.plate || sum != want.sum) {
        ++g_garbled;
        return;
    }
    std::lock_guard<std::mutex> lk(c->mu);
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
    if (seconds > (aux ? kAuxBoundS : kCommandBoundS)) ++g_late;
}

void host_loop(uint64_t seed, Clock::time_point end) {
    std::mt19937_64 rng(seed);
    while (Clock::now() < end) {
        Cam &c = *g_cams[rng() % g_cams.size()];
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

// ---------------------------------------------------------------------------------------------
// Checks and figures.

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
    if (detect == 0) return -1;
    std::vector<double> gaps;
    int64_t last = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        if (replies[i] >= detect) break;
        last = replies[i];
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
    for (size_t i = 0; i < fails.size() && i < 7; ++i) {
        if (fails[i].value != kWaits[i])
            broken(what + ": attempt " + std::to_string(i + 1) + " announced " + std::to_string(fails[i].value) +
                   " s, want " + std::to_string(kWaits[i]));
        if (i + 1 < fails.size()) {
            double gap = (fails[i + 1].t - fails[i].t) / 1000.0;
            if (gap < kWaits[i] * 0.95 - 0.3 || gap > kWaits[i] * 1.1 + 0.8)
                broken(what + ": " + std::to_string(gap) + " s between attempts " + std::to_string(i + 1) + " and " +
                       std::to_string(i + 2) + ", want about " + std::to_string(kWaits[i]));
        }
    }
}

int64_t first_status_after(Cam &c, int status, int64_t t) {
    for (auto &s : status_of(c))
        if (s.second == status && s.first >= t) return s.first;
    return 0;
}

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

// Adds or removes many addresses of one set in one nft run.
bool nft_set_many(const char *set, const std::vector<std::string> &addrs, bool add) {
    std::string list;
    for (const std::string &a : addrs) list += (list.empty() ? "" : ", ") + a;
    return run_batch({"nft", "-f"},
                     std::string(add ? "add" : "delete") + " element ip netfault " + set + " { " + list + " }\n");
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
    if (r_on == 0) broken("far: the healthy camera did not reconnect during the upload");
    else during.reconnect_s.push_back((r_on - r_off) / 1000.0);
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

struct KindFigures {
    long made = 0, detected = 0;
    std::vector<double> detect_s, recover_s;
    long lost_unacked = 0, lost_queue_full = 0, lost_unexplained = 0;
};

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
    static const std::set<std::string> kModes = {"soak",  "backoff", "partition", "halfopen",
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
        int64_t end = start + static_cast<int64_t>(opt.seconds) * 1000;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (auto &c : g_cams) threads.emplace_back(fault_loop, std::ref(*c), opt.seed, end, std::cref(stop));
        for (auto &g : g_groups)
            if (g->radio) threads.emplace_back(delay_loop, std::ref(*g), opt.seed, end, std::cref(stop));
        auto host_end = Clock::now() + milliseconds(end - now_ms());
        for (int i = 0; i < opt.host_threads; ++i) threads.emplace_back(host_loop, opt.seed * 31 + i, host_end);
        for (auto &t : threads) t.join();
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
    printf("%s: %s\n", opt.mode.c_str(), g_failures == 0 ? "all checks held" : "CHECKS FAILED");
    return g_failures == 0 ? 0 : 1;
}
