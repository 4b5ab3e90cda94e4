// Scale: 1000 emulated cameras, each on its own loopback address, all in a second process (so this
// process's CPU, memory and threads are the library's alone).
//   1. connect and log in all of them, one after the other;
//   2. idle: heartbeats only, for --idle seconds (60);
//   3. plates: every camera pushes one plate result per second with 50 KB of pictures, for --plates
//      seconds (30);
//   4. the socket limit: fill the library's sockets up to 4096, then a Connect that must fail at once;
//   5. disconnect all.
// For each phase: wall time, CPU of this process in percent of one core, RSS and threads; heartbeats
// sent and answered, spurious drops, results delivered.
//
// --unreachable N runs in a network namespace of its own: after step 1 the last N cameras go away
// and every packet to or from their addresses is dropped from then on, so that the library's
// reconnect attempts to them go unanswered; during step 2 a thread calls GetTime on the healthy
// cameras one after another (--gettime-every MS apart). N = 0 gives the same run without cameras
// cut off, to compare with.
//
//   scale [--cameras 1000] [--idle 60] [--plates 30] [--unreachable N] [--gettime-every 5]
//         [--log info|warn|off|debug] [--json]
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>
#include <sys/epoll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_camera.h"
#include "bench_host.h"
#include "bench_netns.h"
#include "bench_util.h"
#include "proctrl/proctrl_internal.h"
#include "sm/sm.h"

using namespace bench;

namespace {

constexpr int kNet = 78;                // cameras at 127.78.x.y
const std::string kFillerAddress = "127.78.250.1";  // takes any number of plain connections
const std::string kSpareAddress = "127.78.251.1";   // the camera of the connection beyond the limit
constexpr size_t kFullPic = 45000, kPlatePic = 5000;

// ---- the cameras' process ------------------------------------------------------------------------

// Accepts and holds plain TCP connections, reading and discarding what arrives.
class Filler {
  public:
    bool start(const std::string &address) {
        lfd_ = listen_on(address, 9117);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        if (lfd_ < 0 || ep_ < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = lfd_;
        epoll_ctl(ep_, EPOLL_CTL_ADD, lfd_, &ev);
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    ~Filler() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fds_) ::close(fd);
        if (lfd_ >= 0) ::close(lfd_);
        if (ep_ >= 0) ::close(ep_);
    }
    long accepted() const { return accepted_; }

  private:
    void loop() {
        epoll_event evs[64];
        char buf[4096];
        while (!stop_) {
            int n = epoll_wait(ep_, evs, 64, 100);
            for (int i = 0; i < n; ++i) {
                int fd = evs[i].data.fd;
                if (fd == lfd_) {
                    int c;
                    while ((c = ::accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.fd = c;
                        epoll_ctl(ep_, EPOLL_CTL_ADD, c, &ev);
                        fds_.push_back(c);
                        ++accepted_;
                    }
                    continue;
                }
                ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
            }
        }
    }
    int lfd_ = -1, ep_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> accepted_{0};
    std::vector<int> fds_;
};

// Every camera pushes one plate result per second, spread evenly over the second, from a few threads.
class Pushers {
  public:
    void start(std::vector<std::unique_ptr<camsim::Camera>> &cams, int seconds) {
        const int threads = 8;
        const size_t n = cams.size();
        int64_t t0 = now_ns() + 100000000;
        for (int k = 0; k < threads; ++k) {
            threads_.emplace_back([&cams, n, k, threads, seconds, t0, this] {
                FramedReport r = frame_plate_report(kFullPic, kPlatePic, k);
                for (int s = 0; s < seconds; ++s) {
                    for (size_t i = static_cast<size_t>(k); i < n; i += threads) {
                        int64_t due = t0 + int64_t(s) * 1000000000 + int64_t(i) * 1000000000 / int64_t(n);
                        int64_t wait = due - now_ns();
                        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
                        r.stamp(now_ns());
                        if (cams[i]->send_raw(r.bytes))
                            ++pushed_;
                        else
                            ++failed_;
                    }
                }
            });
        }
    }
    void wait() {
        for (auto &t : threads_) t.join();
        threads_.clear();
    }
    long pushed() const { return pushed_; }
    long failed() const { return failed_; }

  private:
    std::vector<std::thread> threads_;
    std::atomic<long> pushed_{0}, failed_{0};
};

int camera_process(LineChannel &ch, int count) {
    raise_nofile();
    std::vector<std::unique_ptr<camsim::Camera>> cams;
    for (int i = 0; i < count; ++i) {
        cams.emplace_back(new camsim::Camera(camsim::Config{camera_address(i, kNet), 9117, kUser, kPassword}));
        cams.back()->set_record_limit(4);
        std::string err;
        if (!cams.back()->start(&err)) {
            ch.send("error camera " + std::to_string(i) + ": " + err);
            return 1;
        }
    }
    camsim::Camera spare(camsim::Config{kSpareAddress, 9117, kUser, kPassword});
    Filler filler;
    std::string err;
    if (!spare.start(&err) || !filler.start(kFillerAddress)) {
        ch.send("error spare or filler: " + err);
        return 1;
    }
    Pushers pushers;
    ch.send("ready");
    std::string line;
    while (ch.read(&line)) {
        if (line == "stats") {
            size_t hb = 0, logins = 0, acks = 0;
            long conns = 0, connected = 0;
            for (auto &c : cams) {
                hb += c->count(camsim::kHeartbeatId);
                logins += c->count(camsim::kLoginId);
                acks += c->count(kLprResultId);
                conns += c->connections();
                connected += c->connected() ? 1 : 0;
            }
            ch.send(std::to_string(hb) + " " + std::to_string(logins) + " " + std::to_string(acks) + " " +
                    std::to_string(conns) + " " + std::to_string(connected));
        } else if (line.compare(0, 5, "push ") == 0) {
            pushers.start(cams, atoi(line.c_str() + 5));
            ch.send("pushing");
        } else if (line == "push_wait") {
            pushers.wait();
            ch.send(std::to_string(pushers.pushed()) + " " + std::to_string(pushers.failed()));
        } else if (line.compare(0, 4, "cut ") == 0) {
            // The last N cameras go away: their connections close and their addresses accept nothing.
            size_t n = std::min(cams.size(), static_cast<size_t>(atoi(line.c_str() + 4)));
            for (size_t i = cams.size() - n; i < cams.size(); ++i) cams[i]->stop();
            ch.send("cut");
        } else if (line == "spare") {
            ch.send(std::to_string(spare.connections()) + " " + std::to_string(filler.accepted()));
        }
    }
    pushers.wait();
    for (auto &c : cams) c->stop();
    spare.stop();
    return 0;
}

// ---- the library's process ---------------------------------------------------------------------------

// Counts the library's log lines that tell about heartbeats and drops (INFO and above must be on).
class LineCounter : public log4cxx::AppenderSkeleton {
  public:
    std::atomic<long> hb_sent{0}, hb_answered{0}, drops{0}, hb_failures{0}, reconnects{0}, reconnect_failures{0},
        data_queue_full{0}, event_queue_full{0}, frame_errors{0};
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
        const std::string &m = event->getRenderedMessage();
        if (m.find("cmdid:50002,已发送成功") != std::string::npos)
            ++hb_sent;
        else if (m.find("收到心跳回复数据") != std::string::npos)
            ++hb_answered;
        else if (m.find("连接已断开") != std::string::npos)
            ++drops;
        else if (m.find("心跳检测失败") != std::string::npos)
            ++hb_failures;
        else if (m.find("重连成功") != std::string::npos)
            ++reconnects;
        else if (m.find("重连失败") != std::string::npos)
            ++reconnect_failures;
        else if (m.find(" 数据队列满") != std::string::npos)
            ++data_queue_full;
        else if (m.find("回调数据队列满") != std::string::npos)
            ++event_queue_full;
        else if (m.find("丢包") != std::string::npos || m.find("错误") != std::string::npos)
            ++frame_errors;
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

struct Camera {
    void *handle = nullptr;
    PlateTap tap;
};

// Host callbacks of every camera: status changes and plate results.
struct HostCounters {
    std::atomic<long> offline{0}, online{0}, delivered{0};
    std::mutex mu;  // guards latency_us
    std::vector<double> latency_us;

    static void ZEV_STDCALL on_status(void *user, void *, int status, int, int) {
        auto *self = static_cast<HostCounters *>(user);
        ++(status != 0 ? self->online : self->offline);
    }
    static void on_plate(void *user, const unsigned char *full, int full_len, const unsigned char *, int) {
        int64_t t = now_ns();
        auto *self = static_cast<HostCounters *>(user);
        ++self->delivered;
        if (full_len < 8) return;
        std::lock_guard<std::mutex> lk(self->mu);
        self->latency_us.push_back((t - read_stamp(full)) / 1e3);
    }
};

void filler_callback(const unsigned char *, int, void *) {}

struct CameraStats {
    long hb = 0, logins = 0, acks = 0, conns = 0, connected = 0;
};
CameraStats camera_stats(LineChannel &ch) {
    CameraStats s;
    sscanf(ch.ask("stats").c_str(), "%ld %ld %ld %ld %ld", &s.hb, &s.logins, &s.acks, &s.conns, &s.connected);
    return s;
}

// Waits for the next heartbeat tick to start, then half a period, so that counters are read while
// no heartbeat is in flight.
void settle_between_ticks(const LineCounter *lc) {
    if (lc == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return;
    }
    long seen = lc->hb_sent;
    for (int i = 0; i < 300 && lc->hb_sent == seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The largest count of unanswered heartbeats over all channels, sampled while the phase runs. A
// heartbeat that goes unanswered leaves the count at 2 or more for a whole second; a sample reads a
// thousand handles' cold memory, so it is taken twice a second only.
constexpr int kSampleMs = 500;
int max_missed(const std::vector<Camera> &cams, size_t healthy) {
    int m = 0;
    for (size_t i = 0; i < healthy && i < cams.size(); ++i) {
        const Camera &c = cams[i];
        if (c.handle == nullptr) continue;
        zev::ProctrlHandle *ph = zev::sdk_from(c.handle)->proctrl;
        if (ph != nullptr) m = std::max(m, ph->missed_heartbeats.load());
    }
    return m;
}

// GetTime on the healthy cameras, one call after another, every_ms apart, until stopped.
class TimeSampler {
  public:
    void start(const std::vector<Camera> &cams, size_t healthy, int every_ms) {
        thread_ = std::thread([this, &cams, healthy, every_ms] {
            int64_t next = now_ns();
            for (size_t i = 0; !stop_ && healthy > 0; i = (i + 1) % healthy) {
                next += int64_t(every_ms) * 1000000;
                CamTime t{};
                int64_t t0 = now_ns();
                int code = cams[i].handle != nullptr ? get_time(cams[i].handle, &t) : -1;
                int64_t t1 = now_ns();
                if (code == 0)
                    latency_us_.push_back((t1 - t0) / 1e3);
                else
                    ++failed_;
                if (next > t1) std::this_thread::sleep_for(std::chrono::nanoseconds(next - t1));
            }
        });
    }
    // Ends the calls; the figures are read after this.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<double> &latency_us() const { return latency_us_; }
    long failed() const { return failed_; }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<double> latency_us_;
    long failed_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    Args args(argc, argv);
    const int count = static_cast<int>(args.num("cameras", 1000));
    const int idle_s = static_cast<int>(args.num("idle", 60));
    const int plates_s = static_cast<int>(args.num("plates", 30));
    // -1: no namespace, no cut, no GetTime calls (the run as it always was).
    const int unreachable = static_cast<int>(args.num("unreachable", -1));
    const int gettime_every_ms = static_cast<int>(std::max(1L, args.num("gettime-every", 5)));
    if (unreachable > count) {
        fprintf(stderr, "--unreachable %d: more than the %d cameras\n", unreachable, count);
        return 2;
    }
    const size_t healthy = static_cast<size_t>(count - std::max(unreachable, 0));
    long nofile = raise_nofile();
    // Entered before the cameras' process is forked, so that both live in it.
    PrivateNet net;
    if (unreachable >= 0 && !net.enter()) return 1;

    CameraProcess cams_process;
    if (!cams_process.start_ready([&](LineChannel &ch) { return camera_process(ch, count); }, 120000)) return 1;
    LineChannel &ch = cams_process.channel();

    // Linux 6.16 and later give a process a private futex hash that stays small (64 slots with 2000
    // threads), so that every wake-up walks a long chain of waiters; --futex-slots N sets its size
    // (0: the kernel's global hash) before the library starts its threads.
    long futex_slots = args.num("futex-slots", -1);
    if (futex_slots >= 0 && prctl(78 /* PR_FUTEX_HASH */, 1 /* SET_SLOTS */, futex_slots, 0, 0) != 0)
        perror("PR_FUTEX_HASH");
    LogSetup log(args);
    long rss_before_init = rss_kib();
    log.init_library();
    std::shared_ptr<LineCounter> lc;
    if (log.level() == "info" || log.level() == "debug") {
        lc = std::make_shared<LineCounter>();
        log4cxx::Logger::getRootLogger()->addAppender(lc);
    }
    Report rep("scale: " + std::to_string(count) + " cameras");
    rep.add_text("log_level", "library log level", log.level());
    rep.add_int("nofile", "open-file limit (soft, raised to hard)", nofile);
    rep.add_text("delivered_to", "plate results delivered to",
                 kPlateIsCallback ? "pfLprEvent" : "event thread (plate branch not built yet)");

    // 1. Connect all.
    HostCounters host;
    std::vector<Camera> cams(static_cast<size_t>(count));
    long rss0 = rss_kib(), threads0 = thread_count();
    int failed = 0;
    CpuMeter cpu;
    cpu.start();
    for (int i = 0; i < count; ++i) {
        Camera &c = cams[static_cast<size_t>(i)];
        c.handle = connect_or_say(camera_address(i, kNet));
        if (c.handle == nullptr) {
            ++failed;
            continue;
        }
        ZEV_CAMSDK_SetCamStatusCallback(c.handle, HostCounters::on_status, &host);
        c.tap.fn = HostCounters::on_plate;
        c.tap.user = &host;
        tap_plate_results(c.handle, &c.tap);
    }
    double connect_s = cpu.seconds();
    rep.section("1. connect and log in, one after the other");
    rep.add("connect_s", "time to connect all", connect_s, "s", 2);
    rep.add("connect_ms_each", "per camera", 1000 * connect_s / count, "ms", 2);
    rep.add("connect_cpu_pct", "CPU (one core = 100)", cpu.percent(), "%");
    rep.add_int("connect_failed", "connects that failed", failed);
    rep.add_int("sockets", "library sockets (sm_socket_count)", zev::sm_socket_count());
    rep.add_int("futex_slots", "private futex hash slots (0: the global hash)", prctl(78, 2, 0, 0, 0));

    // The cut: the last cameras close their connections and accept nothing any more; once the
    // library has seen every one of them drop, every packet to and from them is dropped, so that
    // its reconnect attempts meet silence.
    if (unreachable > 0) {
        long offline_before = host.offline;
        int64_t c0 = now_ns();
        ch.ask("cut " + std::to_string(unreachable));
        for (int i = 0; i < 6000 && host.offline - offline_before < unreachable; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        double offline_s = (now_ns() - c0) / 1e9;
        long seen_offline = host.offline - offline_before;
        std::vector<std::string> cut;
        for (int i = count - unreachable; i < count; ++i) cut.push_back(camera_address(i, kNet));
        bool cut_ok = net.cut(cut);
        rep.section("cut: " + std::to_string(unreachable) + " cameras behind a rule that drops everything");
        rep.add_int("unreachable", "cameras cut off", unreachable);
        rep.add_int("unreachable_offline", "of those, reported offline", seen_offline);
        rep.add("unreachable_offline_s", "all reported offline after", offline_s, "s", 2);
        rep.add_text("unreachable_rule", "drop rule", cut_ok ? "in place" : "refused by nft");
        if (!cut_ok) return 1;
    }

    // 2. Idle.
    settle_between_ticks(lc.get());
    long rss1 = rss_kib(), threads1 = thread_count();
    CameraStats cs0 = camera_stats(ch);
    long sent0 = lc ? lc->hb_sent.load() : 0, ans0 = lc ? lc->hb_answered.load() : 0;
    long drops0 = lc ? lc->drops.load() : 0, offline0 = host.offline;
    long long log0 = log.log_bytes();
    long rfail0 = lc ? lc->reconnect_failures.load() : 0;
    int missed = 0;
    TimeSampler sampler;
    cpu.start();
    if (unreachable >= 0) sampler.start(cams, healthy, gettime_every_ms);
    while (cpu.seconds() < idle_s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        missed = std::max(missed, max_missed(cams, healthy));
    }
    sampler.stop();
    double idle_cpu = cpu.percent(), idle_wall = cpu.seconds();
    long rfail1 = lc ? lc->reconnect_failures.load() : 0;
    long long log1 = log.log_bytes();
    settle_between_ticks(lc.get());
    CameraStats cs1 = camera_stats(ch);
    long sent1 = lc ? lc->hb_sent.load() : 0, ans1 = lc ? lc->hb_answered.load() : 0;
    rep.section(unreachable >= 0 ? "2. " + std::to_string(healthy) + " healthy cameras, " +
                                       std::to_string(unreachable) + " unreachable, GetTime every " +
                                       std::to_string(gettime_every_ms) + " ms (" + std::to_string(idle_s) + " s)"
                                 : "2. idle, heartbeats only (" + std::to_string(idle_s) + " s)");
    rep.add("idle_cpu_pct", "CPU (one core = 100)", idle_cpu, "%", 2);
    if (unreachable >= 0) {
        rep.add_stats("gettime", "GetTime on the healthy cameras", summarize(sampler.latency_us()), "us");
        rep.add_int("gettime_calls", "GetTime calls that succeeded",
                    static_cast<long long>(sampler.latency_us().size()));
        rep.add_int("gettime_failed", "GetTime calls that failed", sampler.failed());
        if (lc) rep.add_int("reconnect_failed", "failed reconnect attempts (log)", rfail1 - rfail0);
    }
    rep.add("rss_per_camera_kib", "RSS per connected camera", double(rss1 - rss0) / count, "KiB");
    rep.add_int("rss_kib", "RSS of the process", rss1, "KiB");
    rep.add_int("rss_before_init_kib", "RSS before ZEV_CAMSDK_Init", rss_before_init, "KiB");
    rep.add_int("threads", "threads", threads1);
    rep.add("threads_per_camera", "threads per camera", double(threads1 - threads0) / count, "", 2);
    rep.add_int("hb_camera_received", "heartbeats the cameras received", cs1.hb - cs0.hb);
    if (lc) {
        rep.add_int("hb_sent", "heartbeats sent (log)", sent1 - sent0);
        rep.add_int("hb_answered", "heartbeat replies received (log)", ans1 - ans0);
        rep.add_int("hb_failures", "heartbeat check failures", lc->hb_failures);
    }
    rep.add_int("max_missed", "most unanswered heartbeats seen on a channel", missed);
    rep.add_int("spurious_drops", "status offline reports (spurious drops)", host.offline - offline0);
    if (lc) rep.add_int("connection_closed_lines", "connections closed (log)", lc->drops - drops0);
    rep.add_int("camera_connections", "TCP connections the cameras accepted", cs1.conns);
    rep.add("log_bytes_per_s", "log written", (log1 - log0) / idle_wall / 1024, "KiB/s");
    rep.add_text("target_idle_cpu", "target <= 5 % of one core", idle_cpu <= 5 ? "met" : "missed");
    rep.add_text("target_idle_rss", "target <= 256 KiB per camera", (rss1 - rss0) / double(count) <= 256 ? "met" : "missed");
    rep.add_text("target_no_drop", "target no spurious drop",
                 host.offline == offline0 && cs1.conns == count ? "met" : "missed");
    bool all_answered = lc ? (ans1 - ans0 == sent1 - sent0 && cs1.hb - cs0.hb == sent1 - sent0) : missed <= 1;
    rep.add_text("target_hb_answered", "target every heartbeat answered", all_answered ? "met" : "missed");

    // 3. Plates.
    if (plates_s > 0) {
        long delivered0 = host.delivered;
        {
            std::lock_guard<std::mutex> lk(host.mu);
            host.latency_us.clear();
        }
        CameraStats ps0 = camera_stats(ch);
        cpu.start();
        ch.ask("push " + std::to_string(plates_s));
        missed = 0;
        while (cpu.seconds() < plates_s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
            missed = std::max(missed, max_missed(cams, healthy));
        }
        long pushed = 0, push_failed = 0;
        sscanf(ch.ask("push_wait", 120000).c_str(), "%ld %ld", &pushed, &push_failed);
        double plate_cpu = cpu.percent();
        for (int i = 0; i < 50 && host.delivered - delivered0 < pushed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CameraStats ps1 = camera_stats(ch);
        std::vector<double> lat;
        {
            std::lock_guard<std::mutex> lk(host.mu);
            lat = host.latency_us;
        }
        Stats sl = summarize(lat);
        long rss2 = rss_kib();
        rep.section("3. one plate result per camera per second, 50 KB of pictures (" + std::to_string(plates_s) +
                    " s)");
        rep.add("plates_cpu_pct", "CPU (one core = 100)", plate_cpu, "%", 1);
        rep.add_int("plates_pushed", "plate results pushed", pushed);
        rep.add_int("plates_push_failed", "pushes that failed", push_failed);
        rep.add_int("plates_delivered", "plate results delivered", host.delivered - delivered0);
        rep.add_int("plates_acked", "acknowledgements the cameras received", ps1.acks - ps0.acks);
        rep.add_stats("plates_latency", "first byte to callback", sl, "us");
        rep.add("plates_rss_per_camera_kib", "RSS per camera after", double(rss2 - rss0) / count, "KiB");
        rep.add_int("plates_max_missed", "most unanswered heartbeats seen on a channel", missed);
        rep.add_int("plates_spurious_drops", "status offline reports", host.offline - offline0);
        if (lc) {
            rep.add_int("plates_event_queue_full", "reports dropped, event queue full", lc->event_queue_full);
            rep.add_int("plates_data_queue_full", "reads dropped, data queue full", lc->data_queue_full);
            rep.add_int("plates_frame_errors", "frame errors logged", lc->frame_errors);
        }
    }

    // 4. The socket limit: plain connections up to 4096 sockets, then one Connect more.
    {
        std::vector<zev::SmConnection *> fillers;
        int64_t t0 = now_ns();
        while (zev::sm_socket_count() < zev::kSmMaxSockets) {
            zev::SmConnection *c = zev::sm_connect(kFillerAddress.c_str(), 9117, filler_callback, nullptr);
            if (c == nullptr) break;
            fillers.push_back(c);
        }
        double fill_s = (now_ns() - t0) / 1e9;
        int sockets = zev::sm_socket_count();
        long threads_full = thread_count();
        int ret = -1;
        int64_t t1 = now_ns();
        void *extra = ZEV_CAMSDK_Connect(kSpareAddress.c_str(), kUser, kPassword, 1, 1, 0, &ret);
        double extra_ms = (now_ns() - t1) / 1e6;
        int64_t t2 = now_ns();
        zev::SmConnection *extra_sm = zev::sm_connect(kFillerAddress.c_str(), 9117, filler_callback, nullptr);
        double extra_sm_ms = (now_ns() - t2) / 1e6;
        long spare_conns = -1, filler_accepted = -1;
        sscanf(ch.ask("spare").c_str(), "%ld %ld", &spare_conns, &filler_accepted);
        rep.section("4. the socket limit");
        rep.add_int("limit_fillers", "plain connections opened (sm_connect)", static_cast<long long>(fillers.size()));
        rep.add("limit_fill_s", "time to open them", fill_s, "s", 2);
        rep.add_int("limit_sockets", "library sockets then (sm_socket_count)", sockets);
        rep.add_int("limit_threads", "threads then", threads_full);
        rep.add_text("limit_connect", "4097th: ZEV_CAMSDK_Connect",
                     extra == nullptr ? "failed, result " + std::to_string(ret) : "connected (limit not held)");
        rep.add("limit_connect_ms", "it returned after", extra_ms, "ms", 3);
        rep.add_int("limit_spare_connections", "TCP connections its camera saw", spare_conns);
        rep.add_text("limit_sm_connect", "4097th: sm_connect", extra_sm == nullptr ? "failed" : "opened");
        rep.add("limit_sm_connect_ms", "it returned after", extra_sm_ms, "ms", 3);
        rep.add_int("limit_filler_accepted", "plain connections the peer accepted", filler_accepted);
        if (extra != nullptr) ZEV_CAMSDK_DisConnect(extra);
        zev::sm_close(extra_sm);
        for (auto *c : fillers) zev::sm_close(c);
    }

    // 5. Disconnect all.
    int64_t t3 = now_ns();
    for (Camera &c : cams)
        if (c.handle != nullptr) ZEV_CAMSDK_DisConnect(c.handle);
    double disconnect_s = (now_ns() - t3) / 1e9;
    rep.section("5. disconnect all");
    rep.add("disconnect_s", "time to disconnect all", disconnect_s, "s", 2);
    rep.add_int("threads_after", "threads after", thread_count());
    if (lc) log4cxx::Logger::getRootLogger()->removeAppender(lc);
    ZEV_CAMSDK_Fini();
    cams_process.stop();
    rep.print(args.has("json"));
    return 0;
}
