// The fault soak: N emulated cameras, each on its own loopback address with one library handle,
// misbehave at random for T seconds while host threads issue commands and the cameras push plate
// results with pictures. Then every fault stops, and every handle must be online again within the
// reconnect back-off bound. Prints a table and exits non-zero when an invariant was broken.
//
//   zev_soak [--cameras N] [--seconds T] [--host-threads H] [--seed S]
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "zev_camsdk.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEV_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEV_SOAK_ASAN 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kLoginId = 50000;
constexpr uint32_t kLprResult = 50030;
// Longest gap between reconnect attempts (32 periods of about a second), one period more, a login
// wait of 3 s and some slack for a loaded machine.
constexpr int kBackoffBoundS = 32 + 1 + 3 + 9;

struct Options {
    int cameras = 50;
    int seconds = 300;
    int host_threads = 4;
    uint64_t seed = 1;
};

enum Fault {
    kDrop,
    kHeartbeatSilence,
    kRefused,
    kNotListening,
    kGarbage,
    kSplit,
    kLateReplies,
    kMissingReplies,
    kReportsDuringRelogin,
    kLoginRefusedOnce,
    kAckFlood,
    kFaultKinds
};
const char *const kFaultNames[kFaultKinds] = {
    "connection dropped",
    "heartbeats unanswered",
    "connections refused",
    "not listening",
    "garbage between frames",
    "frames in pieces",
    "replies late",
    "replies missing",
    "reports during re-login",
    "login refused once",
    "report flood, acks stalled",
};
// Faults after which the connection goes down: pushes are not counted as due while one is in effect.
bool disrupts(Fault f) {
    return f == kDrop || f == kHeartbeatSilence || f == kRefused || f == kNotListening || f == kReportsDuringRelogin ||
           f == kLoginRefusedOnce || f == kAckFlood;
}

std::atomic<long> g_faults[kFaultKinds];
std::atomic<long> g_host_reconnects{0};
std::atomic<long> g_queue_full{0};
std::atomic<long> g_pushed{0}, g_pushed_due{0}, g_push_failed{0};
std::atomic<long> g_delivered{0}, g_garbled{0}, g_unknown{0}, g_duplicate{0}, g_bad_args{0};

// Counts the log lines that mean a report may have been dropped on purpose.
class QueueFullCounter : public log4cxx::AppenderSkeleton {
  public:
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
        const std::string &text = event->getRenderedMessage();
        if (text.find("数据队列满") != std::string::npos) ++g_queue_full;
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

[[maybe_unused]] uint64_t fnv1a(const unsigned char *p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Pushed {
    int full = 0, plate = 0;
    uint64_t sum = 0;
    bool due = false;  // pushed while logged in with no connection fault in effect
    int delivered = 0;
};

// Status reports of one handle, in order.
struct StatusTrack {
    std::mutex mu;  // guards seq
    std::vector<int> seq;
};

struct Cam {
    int index = 0;
    std::string addr;
    std::unique_ptr<camsim::Camera> cam;
    std::unique_ptr<camsim::AuxServer> aux;
    std::shared_mutex handle_mu;  // guards handle and track: host calls share it, replacing the handle owns it
    void *handle = nullptr;
    StatusTrack *track = nullptr;
    std::mutex push_mu;  // guards pushed and next_seq
    std::map<uint32_t, Pushed> pushed;
    uint32_t next_seq = 1;
    std::atomic<bool> disrupted{false};
    std::mt19937_64 rng;
};

std::vector<std::unique_ptr<Cam>> g_cams;
std::mutex g_tracks_mu;  // guards g_tracks
std::vector<std::unique_ptr<StatusTrack>> g_tracks;
std::mutex g_codes_mu;  // guards g_codes
std::map<std::string, std::map<int, long>> g_codes;

void count_code(const char *what, int code) {
    std::lock_guard<std::mutex> lk(g_codes_mu);
    ++g_codes[what][code];
}

int rnd(std::mt19937_64 &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

void ZEV_STDCALL on_status(void *user, void *, int status, int, int) {
    auto *t = static_cast<StatusTrack *>(user);
    std::lock_guard<std::mutex> lk(t->mu);
    t->seq.push_back(status);
}

void ZEV_STDCALL on_plate(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                          int plate_len) {
    auto *c = static_cast<Cam *>(user);
    if (r == nullptr || full_len < 0 || plate_len < 0 || (full == nullptr) != (full_len == 0) ||
        (plate == nullptr) != (plate_len == 0) || memchr(r->plateNum, 0, sizeof r->plateNum) == nullptr) {
        ++g_bad_args;
        return;
    }
    int cam = -1;
    unsigned seq = 0;
    if (sscanf(r->plateNum, "K%dN%u", &cam, &seq) != 2 || cam != c->index) {
        ++g_unknown;
        return;
    }
    uint64_t sum = fnv1a(plate, static_cast<size_t>(plate_len), fnv1a(full, static_cast<size_t>(full_len)));
    std::lock_guard<std::mutex> lk(c->push_mu);
    auto it = c->pushed.find(seq);
    if (it == c->pushed.end()) {
        ++g_unknown;
        return;
    }
    Pushed &p = it->second;
    if (p.full != full_len || p.plate != plate_len || p.sum != sum) {
        ++g_garbled;
        return;
    }
    if (p.delivered++ > 0)
        ++g_duplicate;
    else
        ++g_delivered;
}

bool online(Cam &c) {
    std::shared_lock<std::shared_mutex> lk(c.handle_mu);
    int st = 0;
    return c.handle != nullptr && ZEV_CAMSDK_GetStatus(c.handle, &st) == 0 && st == 1 && c.cam->logged_in();
}

// Connects a fresh handle (the caller owns handle_mu). False when the camera does not take it.
bool connect_handle(Cam &c) {
    int ret = 0;
    void *h = ZEV_CAMSDK_Connect(c.addr.c_str(), "admin", "pw", 1, 1, 0, &ret);
    if (h == nullptr) return false;
    auto track = std::make_unique<StatusTrack>();
    ZEV_CAMSDK_SetCamStatusCallback(h, on_status, track.get());
    ZEV_CAMSDK_SetLprRltEventCallback(h, on_plate, &c);
    c.handle = h;
    c.track = track.get();
    std::lock_guard<std::mutex> lk(g_tracks_mu);
    g_tracks.push_back(std::move(track));
    return true;
}

// Pushes one plate result whose plate text names it and whose pictures are random bytes.
void push_plate(Cam &c, bool small) {
    int full = small ? rnd(c.rng, 0, 1500) : rnd(c.rng, 0, 60000);
    int plate = small ? rnd(c.rng, 0, 300) : rnd(c.rng, 0, 4000);
    std::string pics(static_cast<size_t>(full + plate), '\0');
    for (char &b : pics) b = static_cast<char>(c.rng());
    const auto *pp = reinterpret_cast<const unsigned char *>(pics.data());
    uint64_t sum = fnv1a(pp + full, static_cast<size_t>(plate), fnv1a(pp, static_cast<size_t>(full)));
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lk(c.push_mu);
        seq = c.next_seq++;
    }
    char json[512];
    snprintf(json, sizeof json,
             "{\"cmd\":\"lprResult\",\"triggerType\":\"videoTrigger\",\"plateInfo\":{\"plateNum\":\"K%dN%u\","
             "\"plateColor\":\"blue\",\"confidence\":97},\"fullPicLen\":%d,\"platePicLen\":%d,"
             "\"capTime\":\"2026/01/02 03:04:05\"}",
             c.index, seq, full, plate);
    std::string body = std::string(json) + '\0' + pics;
    bool due = !c.disrupted && online(c);
    {
        std::lock_guard<std::mutex> lk(c.push_mu);
        c.pushed[seq] = Pushed{full, plate, sum, false, 0};
    }
    bool ok = c.cam->push_report(kLprResult, body);
    ++g_pushed;
    if (!ok) ++g_push_failed;
    if (ok && due) {
        std::lock_guard<std::mutex> lk(c.push_mu);
        c.pushed[seq].due = true;
        ++g_pushed_due;
    }
}

long undelivered_due(Cam &c) {
    std::lock_guard<std::mutex> lk(c.push_mu);
    long n = 0;
    for (auto &kv : c.pushed)
        if (kv.second.due && kv.second.delivered == 0) ++n;
    return n;
}

// Before a fault that takes the connection down: what was due has time to arrive.
void drain(Cam &c) {
    auto end = Clock::now() + milliseconds(3000);
    while (undelivered_due(c) > 0 && Clock::now() < end) std::this_thread::sleep_for(milliseconds(20));
}

std::string garbage(std::mt19937_64 &rng) {
    std::string g;
    int n = rnd(rng, 1, 300);
    for (int i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(rng());
        g.push_back(static_cast<char>(b == 0xba ? 0x5a : b));  // never a magic: it could hide a frame
    }
    if (rnd(rng, 0, 2) == 0) {
        // A header whose body length is out of range: skipped four bytes behind its magic.
        static const unsigned char kBad[] = {0xba, 0xba, 0xba, 0x5a, 4, 0, 0, 0, 0x6e, 0xc3, 0, 0, 3,    0, 0, 0,
                                             1,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0, 0, 0xdd, 5, 0, 0};
        g.append(reinterpret_cast<const char *>(kBad), sizeof kBad);
    }
    return g;
}

void restore(Cam &c) {
    camsim::Camera &cam = *c.cam;
    cam.set_answer_heartbeat(true);
    cam.set_answer_commands(true);
    cam.set_reading(true);
    cam.set_answer_login(true);
    cam.set_refuse_connections(false);
    cam.set_listening(true);
    cam.set_split_frames(0);
    cam.set_reply_delay(0);
    cam.set_login_result(0);
    cam.set_handler(kLoginId, nullptr);
}

// One camera's misbehaviour: a fault every few seconds, plate results in between.
void camera_loop(Cam &c, Clock::time_point end) {
    camsim::Camera &cam = *c.cam;
    auto now = Clock::now();
    auto next_fault = now + milliseconds(rnd(c.rng, 1000, 6000));
    auto next_push = now + milliseconds(rnd(c.rng, 200, 1500));
    auto fault_end = now;
    int active = -1;          // a fault in effect until fault_end
    bool recovering = false;  // after a disruptive fault, until the handle is online again
    size_t split = 0;
    while ((now = Clock::now()) < end) {
        if (active >= 0 && now >= fault_end) {
            restore(c);
            split = 0;
            active = -1;
        }
        if (recovering && active < 0 && online(c)) {
            std::this_thread::sleep_for(milliseconds(500));
            recovering = false;
            c.disrupted = false;
        }
        if (active < 0 && !recovering && now >= next_fault) {
            Fault f = static_cast<Fault>(rnd(c.rng, 0, kFaultKinds - 1));
            ++g_faults[f];
            if (disrupts(f)) {
                drain(c);
                c.disrupted = true;
                recovering = true;
            }
            int lasting = 0;
            switch (f) {
                case kDrop: cam.drop_connection(); break;
                case kHeartbeatSilence:
                    cam.set_answer_heartbeat(false);
                    lasting = rnd(c.rng, 16000, 20000);
                    break;
                case kRefused:
                    cam.set_refuse_connections(true);
                    cam.drop_connection();
                    lasting = rnd(c.rng, 2000, 8000);
                    break;
                case kNotListening:
                    cam.set_listening(false);
                    cam.drop_connection();
                    lasting = rnd(c.rng, 2000, 12000);
                    break;
                case kGarbage: cam.send_raw(garbage(c.rng)); break;
                case kSplit: {
                    static const size_t kChunks[] = {1, 2, 5, 13, 64, 333};
                    split = kChunks[rnd(c.rng, 0, 5)];
                    cam.set_split_frames(split);
                    lasting = rnd(c.rng, 2000, 6000);
                    break;
                }
                case kLateReplies:
                    cam.set_reply_delay(rnd(c.rng, 200, 4000));
                    lasting = rnd(c.rng, 3000, 8000);
                    break;
                case kMissingReplies:
                    cam.set_answer_commands(false);
                    lasting = rnd(c.rng, 2000, 6000);
                    break;
                case kReportsDuringRelogin: {
                    // The login reply is held back while reports arrive on the new connection.
                    int hold = rnd(c.rng, 300, 800);
                    cam.set_handler(kLoginId, [hold](const camsim::Message &) {
                        camsim::Reply r;
                        r.body = "{\"cmd\":\"connDevRsp\",\"errMsg\":\"noerror\"}";
                        r.delay_ms = hold;
                        return r;
                    });
                    int before = cam.connections();
                    cam.drop_connection();
                    if (cam.wait_connected(5000, before + 1)) {
                        for (int i = rnd(c.rng, 1, 3); i > 0; --i) push_plate(c, true);
                    }
                    cam.wait_for_count(kLoginId, cam.count(kLoginId) + 1, 3000);
                    std::this_thread::sleep_for(milliseconds(hold + 100));
                    cam.set_handler(kLoginId, nullptr);
                    break;
                }
                case kLoginRefusedOnce: {
                    // A refused login ends the channel's attempts for good: the host connects anew.
                    size_t logins = cam.count(kLoginId);
                    cam.set_login_result(5);
                    cam.drop_connection();
                    cam.wait_for_count(kLoginId, logins + 1, 8000);
                    cam.set_login_result(0);
                    std::unique_lock<std::shared_mutex> lk(c.handle_mu);
                    ZEV_CAMSDK_DisConnect(c.handle);
                    c.handle = nullptr;
                    c.track = nullptr;
                    for (int attempt = 0; attempt < 10 && !connect_handle(c); ++attempt)
                        std::this_thread::sleep_for(milliseconds(500));
                    ++g_host_reconnects;
                    break;
                }
                case kAckFlood: {
                    // The camera stops reading and floods GPIO reports: the acknowledgements stall until
                    // the connection is dropped (a send that stops part-way, the back-pressure of the
                    // library's queue, or the heartbeat), and the handle must come back logged in.
                    static const std::string report =
                        "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}" + std::string(400, ' ');
                    int before = cam.connections();
                    cam.set_reading(false);
                    auto flood_end = Clock::now() + milliseconds(20000);
                    while (Clock::now() < flood_end && cam.connections() == before && Clock::now() < end) {
                        for (int i = 0; i < 200; ++i)
                            if (!cam.push_report(50024, report)) break;
                        if (cam.wait_connected(1, before + 1)) break;
                    }
                    cam.set_reading(true);
                    break;
                }
                case kFaultKinds: break;
            }
            if (lasting > 0) {
                active = f;
                fault_end = Clock::now() + milliseconds(lasting);
            }
            next_fault = Clock::now() + milliseconds(lasting + rnd(c.rng, 2000, 9000));
        }
        if (now >= next_push) {
            push_plate(c, split != 0 && split < 64);
            next_push = Clock::now() + milliseconds(rnd(c.rng, 400, 2500));
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    restore(c);
}

// A host thread: commands on random handles, and auxiliary requests, until the end.
void host_loop(uint64_t seed, Clock::time_point end) {
    std::mt19937_64 rng(seed);
    while (Clock::now() < end) {
        Cam &c = *g_cams[static_cast<size_t>(rnd(rng, 0, static_cast<int>(g_cams.size()) - 1))];
        int op = rnd(rng, 0, 9);
        if (op == 0) {
            int vol[6] = {};
            count_code("GetVolumeParam (aux)", ZEV_CAMSDK_GetVolumeParam(c.addr.c_str(), vol));
        } else {
            std::shared_lock<std::shared_mutex> lk(c.handle_mu);
            if (c.handle != nullptr) {
                if (op < 6)
                    count_code("SetLcdBkLight",
                               ZEV_CAMSDK_SetLcdBkLight(c.handle, static_cast<unsigned>(rnd(rng, 1, 10))));
                else
                    count_code("ClearOsd", ZEV_CAMSDK_ClearOsd(c.handle));
            }
        }
        std::this_thread::sleep_for(milliseconds(rnd(rng, 5, 40)));
    }
}

long proc_status(const char *key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return atol(line.c_str() + n + 1);
    return -1;
}

bool parse_options(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        long v = atol(argv[++i]);
        if (a == "--cameras" && v >= 1 && v <= 2000)
            o->cameras = static_cast<int>(v);
        else if (a == "--seconds" && v >= 1 && v <= 86400)
            o->seconds = static_cast<int>(v);
        else if (a == "--host-threads" && v >= 0 && v <= 64)
            o->host_threads = static_cast<int>(v);
        else if (a == "--seed")
            o->seed = static_cast<uint64_t>(v);
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, &opt)) {
        fprintf(stderr, "usage: zev_soak [--cameras N] [--seconds T] [--host-threads H] [--seed S]\n");
        return 2;
    }
    // A first thread started and joined, so that a sanitizer's helper thread (started with the first
    // thread) is there already when the threads are counted.
    std::thread([] {}).join();
    long threads_before = proc_status("Threads");
    ZEV_CAMSDK_Init();
    auto root = log4cxx::Logger::getRootLogger();
    root->setLevel(log4cxx::Level::getWarn());
    auto counter = std::make_shared<QueueFullCounter>();
    root->addAppender(counter);

    int failures = 0;
    long missing = 0;  // plate results due but not delivered
    auto broken = [&](const char *what, long value) {
        printf("INVARIANT BROKEN: %s (%ld)\n", what, value);
        ++failures;
    };

    for (int i = 0; i < opt.cameras; ++i) {
        auto c = std::make_unique<Cam>();
        c->index = i;
        c->addr = "127.0." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250);
        c->rng.seed(opt.seed * 1000003u + static_cast<uint64_t>(i));
        c->cam = std::make_unique<camsim::Camera>(camsim::Config{c->addr, 9117, "admin", "pw"});
        c->cam->set_record_limit(64);
        c->cam->set_receive_buffer(16384);  // a camera that stops reading stalls the library's sends soon
        c->aux = std::make_unique<camsim::AuxServer>();
        std::string err;
        bool ok = c->cam->start(&err);
        if (!ok) {
            fprintf(stderr, "camera %s: %s\n", c->addr.c_str(), err.c_str());
        } else if (!(ok = c->aux->start(c->addr))) {
            fprintf(stderr, "camera %s: cannot bind port 8117 (another soak running?)\n", c->addr.c_str());
        } else {
            std::unique_lock<std::shared_mutex> lk(c->handle_mu);
            if (!(ok = connect_handle(*c))) fprintf(stderr, "camera %s: connect failed\n", c->addr.c_str());
        }
        g_cams.push_back(std::move(c));
        if (!ok) {
            // Everything started so far is stopped, so that the library's threads end before exit.
            for (auto &cam : g_cams) {
                if (cam->handle != nullptr) ZEV_CAMSDK_DisConnect(cam->handle);
                cam->cam->stop();
                cam->aux->stop();
            }
            g_cams.clear();
            root->removeAppender(counter);
            ZEV_CAMSDK_Fini();
            return 2;
        }
    }
    long threads_start = proc_status("Threads"), rss_start = proc_status("VmRSS");
    printf("soak: %d cameras, %d s, %d host threads, seed %" PRIu64 "%s\n", opt.cameras, opt.seconds, opt.host_threads,
           opt.seed,
           ""
    );
    fflush(stdout);

    auto t0 = Clock::now();
    auto end = t0 + std::chrono::seconds(opt.seconds);
    std::vector<std::thread> workers;
    for (auto &c : g_cams) workers.emplace_back(camera_loop, std::ref(*c), end);
    for (int i = 0; i < opt.host_threads; ++i) workers.emplace_back(host_loop, opt.seed * 7919u + i, end);
    // RSS at each quarter of the run: memory that keeps growing shows here, memory that settles does not.
    std::vector<long> rss_quarters;
    for (int q = 1; q <= 4; ++q) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(opt.seconds * 250 * q));
        rss_quarters.push_back(proc_status("VmRSS"));
    }
    for (auto &t : workers) t.join();

    // Every fault has stopped (each camera loop restores its camera on the way out).
    auto faults_off = Clock::now();
    int offline = 0;
    double recovery_s = 0;
    for (;;) {
        offline = 0;
        for (auto &c : g_cams)
            if (!online(*c)) ++offline;
        recovery_s = std::chrono::duration<double>(Clock::now() - faults_off).count();
        if (offline == 0 || recovery_s > kBackoffBoundS) break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (offline > 0) broken("handles not online again within the back-off bound", offline);

    // One more plate result per camera, now that all is quiet: each must arrive.
    for (auto &c : g_cams) push_plate(*c, false);
    auto settle = Clock::now() + milliseconds(15000);
    do {
        missing = 0;
        for (auto &c : g_cams) missing += undelivered_due(*c);
        if (missing > 0) std::this_thread::sleep_for(milliseconds(50));
    } while (missing > 0 && Clock::now() < settle);
    // A report dropped by a full queue is allowed its loss, one per queue-full line.
    if (missing > g_queue_full) broken("plate results due but not delivered", missing);
    if (g_garbled > 0) broken("plate results delivered garbled", g_garbled);
    if (g_unknown > 0) broken("plate results delivered that were never pushed", g_unknown);
    if (g_duplicate > 0) broken("plate results delivered twice", g_duplicate);
    if (g_bad_args > 0) broken("plate callbacks with inconsistent arguments", g_bad_args);
    // Every handle is online again: its last status report may still be on its way to the host.
    auto last_reports_in = [&] {
        for (auto &c : g_cams) {
            if (c->track == nullptr) continue;
            std::lock_guard<std::mutex> tl(c->track->mu);
            if (!c->track->seq.empty() && c->track->seq.back() != 1) return false;
        }
        return true;
    };
    auto reported = Clock::now() + milliseconds(15000);
    while (!last_reports_in() && Clock::now() < reported) std::this_thread::sleep_for(milliseconds(50));

    // Status reports: offline first, never online twice in a row, online last.
    long reports = 0, offline_reports = 0, online_reports = 0, repeated_offline = 0, bad_order = 0, not_online_last = 0;
    {
        std::lock_guard<std::mutex> lk(g_tracks_mu);
        for (auto &t : g_tracks) {
            std::lock_guard<std::mutex> tl(t->mu);
            int prev = 1;  // Connect's own login counts as online
            for (int s : t->seq) {
                ++reports;
                (s == 1 ? online_reports : offline_reports)++;
                if (s == 1 && prev == 1) ++bad_order;
                if (s == 0 && prev == 0) ++repeated_offline;
                prev = s;
            }
        }
    }
    for (auto &c : g_cams) {
        if (c->track == nullptr) {
            ++not_online_last;  // the host could not connect again
            continue;
        }
        std::lock_guard<std::mutex> tl(c->track->mu);
        if (!c->track->seq.empty() && c->track->seq.back() != 1) ++not_online_last;
    }
    if (bad_order > 0) broken("online reported without an offline report before it", bad_order);
    if (not_online_last > 0) broken("handles whose last status report is not online", not_online_last);

    long unexpected_codes = 0;
    for (auto &kv : g_codes)
        for (auto &code : kv.second)
            if (code.first != 0 && code.first != 4 && code.first != 5 && code.first != 6 && code.first != 8)
                unexpected_codes += code.second;
    if (unexpected_codes > 0) broken("commands with a result code a fault cannot explain", unexpected_codes);

    long threads_end = proc_status("Threads"), rss_end = proc_status("VmRSS");
    for (auto &c : g_cams) {
        std::unique_lock<std::shared_mutex> lk(c->handle_mu);
        if (c->handle != nullptr) ZEV_CAMSDK_DisConnect(c->handle);
        c->handle = nullptr;
    }
    for (auto &c : g_cams) {
        c->cam->stop();
        c->aux->stop();
    }
    long reconnects = 0;
    for (auto &c : g_cams) reconnects += c->cam->connections() - 1;
    root->removeAppender(counter);
    ZEV_CAMSDK_Fini();
    long threads_after = proc_status("Threads");
    if (threads_after != threads_before) broken("threads left after every handle and camera stopped", threads_after);

    printf("\n%-40s %12s\n", "faults injected", "count");
    long total_faults = 0;
    for (int f = 0; f < kFaultKinds; ++f) {
        printf("  %-38s %12ld\n", kFaultNames[f], g_faults[f].load());
        total_faults += g_faults[f];
    }
    printf("  %-38s %12ld\n", "all", total_faults);
    printf("%-40s %12ld\n", "TCP connections re-opened (camera side)", reconnects);
    printf("%-40s %12ld\n", "handles replaced by the host", g_host_reconnects.load());
    printf("%-40s %12ld\n", "status reports", reports);
    printf("  %-38s %12ld\n", "offline", offline_reports);
    printf("  %-38s %12ld\n", "online", online_reports);
    printf("  %-38s %12ld\n", "offline again (failed re-login)", repeated_offline);
    printf("  %-38s %12ld\n", "online without offline before", bad_order);
    printf("%-40s\n", "commands by result code");
    for (auto &kv : g_codes) {
        printf("  %-38s", kv.first.c_str());
        for (auto &code : kv.second) printf("  %d: %ld", code.first, code.second);
        printf("\n");
    }
    printf("%-40s %12ld\n", "plate results pushed", g_pushed.load());
    printf("  %-38s %12ld\n", "push failed (connection down)", g_push_failed.load());
    printf("  %-38s %12ld\n", "due (logged in, no connection fault)", g_pushed_due.load());
    printf("  %-38s %12ld\n", "due and not delivered", missing);
    printf("  %-38s %12ld\n", "delivered intact", g_delivered.load());
    printf("  %-38s %12ld\n", "delivered garbled", g_garbled.load());
    printf("  %-38s %12ld\n", "delivered twice", g_duplicate.load());
    printf("%-40s %12ld\n", "queue-full log lines", g_queue_full.load());
    printf("%-40s %12.1f\n", "seconds until all online after faults", recovery_s);
    printf("%-40s %6ld -> %ld (%ld after stop)\n", "threads", threads_start, threads_end, threads_after);
    printf("%-40s %6ld ->", "RSS KiB (start, each quarter, end)", rss_start);
    for (long r : rss_quarters) printf(" %ld", r);
    printf(" -> %ld\n", rss_end);
#if ZEV_SOAK_ASAN
    printf("%-40s %12s\n", "leaks", "LeakSanitizer reports at exit");
#else
    printf("%-40s %12s\n", "leaks", "not checked (no LeakSanitizer)");
#endif
    printf("%s\n", failures == 0 ? "all invariants held" : "SOME INVARIANTS BROKEN");
    g_cams.clear();
    return failures == 0 ? 0 : 1;
}
