// The groups of emulated cameras: each a forked process in a network namespace of its own, joined
// to this one by a veth pair (or a radio link) and driven over a socket pair with one line per
// request.
#include "netfault/netfault.h"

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
#include <cerrno>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"

namespace netfault {

// A group of cameras: a forked process in a network namespace of its own, driven over a socket
// pair with one line per request.

void write_line(int fd, const std::string &s) {
    // A short write is carried on from off and an interrupted one is repeated. Other errors end
    // the call silently, so a caller learns that the peer is gone from its next read_line.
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

// Bytes read beyond the newline stay in buf for the next call, so each descriptor needs one buffer
// kept for its whole life. With "ok\npush 3" in buf, the line is "ok" and "push 3" waits for the
// rest. False means end of stream or a read error.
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

// One emulated camera as the child process sees it, shared by the command loop, its pusher thread
// and the camera's observer. The observer holds a plain pointer to it, so the object must not
// move.
struct GroupCamera {
    int cam = 0;  // global index
    std::unique_ptr<camsim::Camera> camera;
    std::unique_ptr<camsim::DeviceState> device;  // answers the clock and GPIO commands
    std::unique_ptr<camsim::AuxServer> aux;
    std::mutex mu;  // guards pushes, acks, next_seq
    std::vector<PushRecord> pushes;
    std::map<int, int> acks;  // connection index -> acknowledgements received on it
    uint32_t next_seq = 1;
    // Reports still to be pushed in a burst. It is atomic because the command loop adds to it
    // while the pusher takes from it, both without mu.
    std::atomic<int> flood{0};
};

// Pushes one report; records it when the camera wrote it to a connection.
void group_push(GroupCamera &g) {
    uint32_t seq;
    {
        // The number is used up even if the camera turns out to be disconnected or the push fails,
        // so gaps in the recorded numbers are normal. The lock is released before the push so that
        // the observer can count acknowledgements meanwhile.
        std::lock_guard<std::mutex> lk(g.mu);
        seq = g.next_seq++;
    }
    int conn = g.camera->connections();
    if (!g.camera->connected()) return;
    // Taken before the push, so the recorded time is not later than the write itself.
    int64_t at = now_ms();
    if (g.camera->push_report(kLprResult, plate_body(g.cam, seq))) {
        std::lock_guard<std::mutex> lk(g.mu);
        g.pushes.push_back(PushRecord{g.cam, seq, conn, at});
    }
}

// Runs the child's side of the protocol: wait for "go", start the cameras, answer "ready", obey
// requests until "end" or a closed socket, then send the tallies closed by "done". The result
// becomes the exit status of the process.
int group_main(int ctl, int group, int first_cam, int count, uint64_t seed) {
    std::string buf, line;
    // The cameras start on addresses that make_groups adds to this namespace from outside, and it
    // sends "go" only after that.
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
        // Moving g into cams moves the pointer and not the object, so gp stays good for the
        // observer. Capturing g by reference would leave it dangling after this round of the loop.
        GroupCamera *gp = g.get();
        g->camera->set_observer([gp](const camsim::Message &m) {
            if (m.cmd == "lprResultRsp") {
                std::lock_guard<std::mutex> lk(gp->mu);
                ++gp->acks[m.connection];
            }
        });
        std::string err;
        if (!g->camera->start(&err)) {
            // make_groups prints this line when it arrives in place of "ready".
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
        // Only i is copied, as it changes with the loop. The rest is shared by reference, so cams
        // must not change size from here on, and the threads must be joined before these locals
        // go.
        pushers.emplace_back([&, i] {
            GroupCamera &g = *cams[static_cast<size_t>(i)];
            // The global index gives each camera its own repeatable sequence: seed 1 and camera 3
            // start from 7922.
            std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(g.cam));
            while (!ending) {
                // Takes the whole pending burst in one step, so a request arriving during the
                // pushes is kept for the next round. Requests for 100 and 50 made before the
                // thread wakes become one burst of 150.
                int f = g.flood.exchange(0);
                for (int k = 0; k < f && !ending; ++k) group_push(g);
                // One round in four pushes, and rounds are 100 to 499 ms apart, which comes to a
                // report about every 1.2 s for a logged-in camera. Bursts ignore both pushing and
                // the login.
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
        // A request without an index, such as "stop", leaves idx at -1 and g null. The "ok" below
        // says that the line was handled, not that it named a camera.
        GroupCamera *g = (idx >= 0 && idx < count) ? cams[static_cast<size_t>(idx)].get() : nullptr;
        if (what == "forget" && g != nullptr) {
            g->camera->drop_connection();
        } else if (what == "flood" && g != nullptr) {
            g->flood += n;
        } else if (what == "stop") {
            pushing = false;
            // This drops bursts not yet taken up; one that a pusher has already taken runs on.
            for (auto &c : cams) c->flood = 0;
        } else if (what == "end") {
            // No "ok" follows "end": the next lines the parent reads are the tallies.
            break;
        }
        write_line(ctl, "ok");
    }
    // The pushers are joined before the tallies are written, so that no push is added after its
    // camera's list has been sent. The flag also cuts a running burst short.
    ending = true;
    for (auto &t : pushers) t.join();
    for (auto &c : cams) {
        // The cameras are still running here, so the observer may still be counting
        // acknowledgements.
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
        // The device was built on a reference to the camera, so it goes while the camera still
        // exists.
        c->device.reset();
    }
    return 0;
}

bool Group::request(const std::string &line) {
    // The lock covers the request and its reply as one exchange. The fault loops of several
    // cameras share this socket, and without it one could take the "ok" meant for another.
    std::lock_guard<std::mutex> lk(mu);
    write_line(ctl, line);
    std::string reply;
    return read_line(ctl, &buf, &reply) && reply == "ok";
}

bool Group::set_delay(int ms, int jitter) {
    std::lock_guard<std::mutex> lk(mgmt_mu);
    if (mgmt < 0) return false;
    // While a delay is on, the end time is INT64_MAX, which keeps fault_loop from calling a camera
    // behind this link stuck. Clearing the delay starts its back-off allowance from now. A delay
    // of 120 with jitter 40 is sent as "delay 120+40".
    delayed_until = ms > 0 ? INT64_MAX : now_ms();
    write_line(mgmt, "delay " + std::to_string(ms) + "+" + std::to_string(jitter));
    return read_mgmt().find("1000 Success") != std::string::npos;
}

std::string Group::read_mgmt() {
    std::string got;
    char tmp[1024];
    // A reply ends with the prompt, which may arrive split over several reads. Reading up to it
    // each time keeps one command's reply from being taken for the next one's.
    while (got.find("$ ") == std::string::npos) {
        ssize_t n = read(mgmt, tmp, sizeof tmp);
        if (n <= 0) break;
        got.append(tmp, static_cast<size_t>(n));
    }
    return got;
}

std::vector<std::unique_ptr<Group>> g_groups;

void kill_groups() {
    for (auto &g : g_groups) {
        // The tests for a positive pid matter: kill with 0 would signal this whole process group,
        // and with -1 every process it may signal.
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
    // This also returns a failed fork's -1, which the callers test for.
    if (pid != 0) return pid;
    // The setting survives the exec. Linux sends the signal when the thread that forked ends, so
    // the helpers should be started from a thread that lasts as long as they are needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A descriptor made by dup2 lacks the close-on-exec flag, so the helper keeps its standard
    // input although the pipe was opened with O_CLOEXEC.
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    execvp(a[0], a.data());
    // Reached only if the exec failed. The parent already has a pid by then and notices through
    // the interface that never appears.
    _exit(127);
}

bool wait_for_interface(const std::string &name) {
    // Gives up after 100 tries 50 ms apart, about 5 s.
    for (int i = 0; i < 100; ++i) {
        if (if_nametoindex(name.c_str()) != 0) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    fprintf(stderr, "netfault: interface %s did not appear\n", name.c_str());
    return false;
}

// Builds a path on which wirefilter can delay packets. Traffic routed to brb leaves by tapb,
// passes wirefilter and the hub, comes back in at tapa and crosses bra to the veth's host end.
// Replies take the same way back.
bool make_radio_link(Group &g, std::set<std::string> *ours) {
    std::string n = std::to_string(g.index);
    std::string bra = "nfa" + n, brb = "nfb" + n, tapa = "nft" + n + "a", tapb = "nft" + n + "b";
    std::string tmpl = scratch("netfault-vde");
    // mkdtemp writes the chosen name into its argument, so it needs a writable, terminated copy.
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
    // Holding the write end open keeps the helpers' standard input from reaching end of file until
    // end_radio_links closes it.
    g.helper_stdin = in[1];
    g.switch_pid =
        spawn({"vde_switch", "--hub", "--tap", tapa, "--sock", g.vde_dir + "/sw"}, g.vde_dir + "/switch.log", in[0]);
    if (g.switch_pid < 0 || !wait_for_interface(tapa)) return false;
    // wirefilter connects to the hub's socket, so that must exist first. Running out of tries is
    // not an error here; the wait for tapb below catches it.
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
    // From here addresses and routes belong on the far bridge, since a route through host_if would
    // bypass the delay. make_groups must therefore build its address lines after this call.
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
    // Confirms that the management socket obeys and starts the link from a known state without
    // delay.
    return g.set_delay(0, 0);
}

void end_radio_links() {
    for (auto &g : g_groups) {
        if (!g->radio) continue;
        if (g->mgmt >= 0) close(g->mgmt);
        if (g->helper_stdin >= 0) close(g->helper_stdin);
        for (pid_t *p : {&g->filter_pid, &g->switch_pid}) {
            if (*p <= 0) continue;
            // The helpers are asked to end and are reaped before their directory, which holds
            // their sockets and logs, is removed.
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = -1;
        }
        run_cmd({"rm", "-rf", g->vde_dir});
    }
}

void on_fatal_signal(int sig) {
    kill_groups();
    // With the default action back in place, raising the signal again ends the process with the
    // status of that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Forks the groups (before any thread of this process exists), wires their namespaces and starts
// their cameras. False when something could not be made.
bool make_groups(const Options &o) {
    // Rounds up: 10 cameras at 4 per group make 3 groups, the last with 2.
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
            // The parent waits for this before moving the veth end by pid. Sent before unshare, it
            // could let the move resolve to the namespace both still share.
            write_line(sv[1], "netns");
            _exit(group_main(sv[1], gi, g->first_cam, g->count, o.seed));
        }
        close(sv[1]);
        g->pid = pid;
        g->ctl = sv[0];
        std::string line;
        if (!read_line(g->ctl, &g->buf, &line) || line != "netns") return false;
        // Stored before the wiring, so that kill_groups reaches this child if a later step fails.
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
            // The addresses are /32 and imply no neighbours, so each camera needs a route of its
            // own. The batch adds the source address and raises the link first, as the routes
            // depend on both.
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
    // The sets start empty and the rules stay fixed; a fault is switched by adding or removing an
    // address. Each loss rate needs its own set because the rate is a constant in its rule.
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
    // Random values 0 to 4 out of 0 to 99 are dropped for loss5. The input chain does the same, so
    // about 90% of round trips survive at that level.
    for (int l : kLoss)
        nft += "  ip daddr @loss" + std::to_string(l) + " numgen random mod 100 < " + std::to_string(l) + " drop\n";
    nft +=
        " }\n chain in { type filter hook input priority 0; policy accept;\n"
        "  ip saddr @halfopen ct mark set 0x77\n  ct mark 0x77 drop\n  ip saddr @part drop\n";
    for (int l : kLoss)
        nft += "  ip saddr @loss" + std::to_string(l) + " numgen random mod 100 < " + std::to_string(l) + " drop\n";
    nft += " }\n}\n";
    if (!run_batch({"nft", "-f"}, nft)) return false;
    // Cameras start only once every group is wired and the rules are loaded.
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

}  // namespace netfault
