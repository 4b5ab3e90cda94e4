// Report delivery: plate results pushed by the emulated camera in another process, in "together"
// mode with 100 KB and with 1 MB of pictures.
//  - latency: one report at a time, from the camera's first byte to the host callback (the camera
//    writes its clock into the first picture bytes);
//  - throughput: the camera pushes a burst as fast as the socket takes it while the host callback
//    copies the pictures; plate results per second and MB/s.
// Beside each, the floor: a plain TCP socket moving the same bytes in the same run.
//
//   delivery [--samples 500] [--burst 20000] [--rounds 5] [--log info|warn|off|debug] [--json]
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench_camera.h"
#include "bench_host.h"
#include "bench_util.h"

using namespace bench;

namespace {

constexpr uint16_t kFloorPort = 9301;

struct Size {
    const char *name;
    size_t full, plate;
    size_t pictures() const { return full + plate; }
};
const Size kSizes[] = {{"100KB", 90000, 10000}, {"1MB", 990000, 10000}};

// The camera process: the emulated camera, and a plain socket that moves the same bytes.
//   push S        one report of size S through the camera
//   burst S N     N reports of size S back to back through the camera
//   floor S N     N reports of size S on the plain socket
//   acks          the acknowledgements the camera has received
int camera_process(LineChannel &ch, const std::string &address) {
    camsim::Camera cam(camsim::Config{address, 9117, kUser, kPassword});
    cam.set_record_limit(16);
    std::string err;
    if (!cam.start(&err)) {
        ch.send("error " + err);
        return 1;
    }
    int lfd = listen_on(address, kFloorPort);
    if (lfd < 0) {
        ch.send("error floor listener");
        return 1;
    }
    std::vector<FramedReport> reports;
    for (const Size &s : kSizes) reports.push_back(frame_plate_report(s.full, s.plate, 1));
    ch.send("ready");
    int floor_fd = -1;
    std::string line;
    while (ch.read(&line)) {
        char verb[16] = {};
        int s = 0;
        long n = 1;
        sscanf(line.c_str(), "%15s %d %ld", verb, &s, &n);
        std::string v = verb;
        if (v == "acks") {
            ch.send(std::to_string(cam.count(kLprResultId)));
            continue;
        }
        if (s < 0 || s >= static_cast<int>(reports.size())) continue;
        FramedReport &r = reports[static_cast<size_t>(s)];
        if (v == "push" || v == "burst") {
            for (long i = 0; i < n; ++i) {
                r.stamp(now_ns());
                if (!cam.send_raw(r.bytes)) break;
            }
        } else if (v == "floor") {
            if (floor_fd < 0) {
                floor_fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                int one = 1;
                setsockopt(floor_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            for (long i = 0; i < n; ++i) {
                r.stamp(now_ns());
                if (!write_all(floor_fd, r.bytes.data(), r.bytes.size())) break;
            }
        }
    }
    if (floor_fd >= 0) ::close(floor_fd);
    ::close(lfd);
    cam.stop();
    return 0;
}

// What the host callback does: times the report, copies the pictures as a host would.
struct Host {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    long delivered = 0;
    long wanted = 0;  // the count wait_for waits for: the waiter is woken once, when it is reached
    int64_t first_stamp = 0, last_ns = 0;
    std::vector<double> latency_us;
    std::vector<unsigned char> copy = std::vector<unsigned char>(2 << 20);

    static void on_plate(void *user, const unsigned char *full, int full_len, const unsigned char *plate,
                         int plate_len) {
        int64_t t = now_ns();
        Host *self = static_cast<Host *>(user);
        int64_t stamp = full_len >= 8 ? read_stamp(full) : 0;
        if (full_len > 0) memcpy(self->copy.data(), full, static_cast<size_t>(full_len));
        if (plate_len > 0) memcpy(self->copy.data() + full_len, plate, static_cast<size_t>(plate_len));
        bool reached;
        {
            std::lock_guard<std::mutex> lk(self->mu);
            if (self->delivered == 0) self->first_stamp = stamp;
            ++self->delivered;
            self->last_ns = now_ns();
            self->latency_us.push_back((t - stamp) / 1e3);
            reached = self->delivered == self->wanted;
        }
        // Waking the waiting thread for every report cost the callback more than the library's
        // whole delivery and made the benchmark measure itself.
        if (reached) self->cv.notify_all();
    }
    long count() {
        std::lock_guard<std::mutex> lk(mu);
        return delivered;
    }
    void reset() {
        std::lock_guard<std::mutex> lk(mu);
        delivered = 0;
        first_stamp = last_ns = 0;
        latency_us.clear();
    }
    // Waits until n reports arrived, or until none arrived for quiet_ms.
    long wait_for(long n, int quiet_ms) {
        std::unique_lock<std::mutex> lk(mu);
        wanted = n;
        for (;;) {
            long before = delivered;
            if (cv.wait_for(lk, std::chrono::milliseconds(quiet_ms), [&] { return delivered >= n; })) return delivered;
            if (delivered == before) return delivered;
        }
    }
};

// Reads n framed reports of `bytes` each from the plain socket; the stamp of each gives its latency.
struct FloorResult {
    std::vector<double> latency_us;
    int64_t first_stamp = 0, last_ns = 0;
};
bool floor_read(int fd, const FramedReport &shape, long n, std::vector<char> &buf, FloorResult *out) {
    for (long i = 0; i < n; ++i) {
        // Read in poll-thread sized pieces, as the library's poll thread does.
        size_t got = 0;
        while (got < shape.bytes.size()) {
            size_t want = std::min<size_t>(65536, shape.bytes.size() - got);
            ssize_t r = ::recv(fd, buf.data() + got, want, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        int64_t t = now_ns();
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(static_cast<unsigned char>(buf[shape.stamp_at[k]])) << (8 * k);
        if (i == 0) out->first_stamp = static_cast<int64_t>(v);
        out->last_ns = t;
        out->latency_us.push_back((t - static_cast<int64_t>(v)) / 1e3);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Args args(argc, argv);
    const long samples = args.num("samples", 500);
    const long burst = args.num("burst", 20000);
    const long rounds = std::max(1L, args.num("rounds", 5));
    const std::string address = camera_address(2);
    raise_nofile();

    CameraProcess cams;
    if (!cams.start_ready([&](LineChannel &ch) { return camera_process(ch, address); })) return 1;
    LineChannel &ch = cams.channel();
    LogSetup log(args);
    log.init_library();
    void *h = connect_or_say(address);
    if (h == nullptr) return 1;
    Host host;
    PlateTap tap;
    tap.fn = Host::on_plate;
    tap.user = &host;
    tap_plate_results(h, &tap);
    int fd = connect_to(address, kFloorPort);
    if (fd < 0) return 1;
    std::vector<char> buf(2 << 20);

    Report rep("report delivery");
    rep.add_text("delivered_to", "delivered to",
                 kPlateIsCallback ? "pfLprEvent" : "event thread (plate branch not built yet)");
    rep.add_text("log_level", "library log level", log.level());

    for (int si = 0; si < 2; ++si) {
        const Size &sz = kSizes[si];
        const std::string key = sz.name;
        FramedReport shape = frame_plate_report(sz.full, sz.plate, 1);
        long n_lat = si == 0 ? samples : std::max(1L, samples / 2);
        long n_burst = si == 0 ? burst : std::max(1L, burst / 10);

        // Latency, one report at a time (after a few to warm up).
        long lost = 0;
        for (long i = 0; i < n_lat + 20; ++i) {
            if (i == 20) host.reset();
            long before = host.count();
            ch.send("push " + std::to_string(si));
            if (host.wait_for(before + 1, 3000) <= before) ++lost;
        }
        std::vector<double> lat;
        {
            std::lock_guard<std::mutex> lk(host.mu);
            lat = host.latency_us;
        }
        FloorResult fl;
        ch.send("floor " + std::to_string(si) + " 20");
        floor_read(fd, shape, 20, buf, &fl);
        fl = FloorResult();
        for (long i = 0; i < n_lat; ++i) {
            ch.send("floor " + std::to_string(si) + " 1");
            if (!floor_read(fd, shape, 1, buf, &fl)) break;
        }

        // Throughput: bursts as fast as the socket takes them, each followed by the same bytes over
        // the plain socket, so that both meet the same machine; the figures are the rounds' medians.
        std::vector<double> rates, floors, ratios;
        long got = 0;
        double burst_cpu = 0;
        long faults = 0;
        for (long r = 0; r < rounds; ++r) {
            host.reset();
            CpuMeter cpu;
            cpu.start();
            long faults0 = page_faults();
            ch.send("burst " + std::to_string(si) + " " + std::to_string(n_burst));
            long round_got = host.wait_for(n_burst, 2000);
            burst_cpu += cpu.cpu();
            faults += page_faults() - faults0;
            got += round_got;
            int64_t first, last;
            {
                std::lock_guard<std::mutex> lk(host.mu);
                first = host.first_stamp;
                last = host.last_ns;
            }
            FloorResult fb;
            ch.send("floor " + std::to_string(si) + " " + std::to_string(n_burst));
            floor_read(fd, shape, n_burst, buf, &fb);
            double secs = (last - first) / 1e9;
            double floor_secs = (fb.last_ns - fb.first_stamp) / 1e9;
            double rate = secs > 0 ? round_got / secs : 0;
            double floor_mbps = floor_secs > 0 ? n_burst * shape.bytes.size() / floor_secs / 1e6 : 0;
            rates.push_back(rate);
            floors.push_back(floor_mbps);
            ratios.push_back(floor_mbps > 0 ? rate * shape.bytes.size() / 1e6 / floor_mbps : 0);
        }
        double rate = summarize(rates).p50;
        double mbps = rate * sz.pictures() / 1e6;
        double wire_mbps = rate * shape.bytes.size() / 1e6;
        double floor_mbps = summarize(floors).p50;
        Stats ratio = summarize(ratios);

        Stats sl = summarize(lat), sf = summarize(fl.latency_us);
        rep.section(key + " of pictures (" + std::to_string(shape.bytes.size()) + " bytes framed)");
        rep.add_stats(key + "_latency", "first byte to callback", sl, "us");
        rep.add_stats(key + "_floor_latency", "floor: first byte to last read", sf, "us");
        rep.add_int(key + "_latency_lost", "reports not delivered (latency run)", lost);
        rep.add_int(key + "_burst", "burst pushed (all rounds)", n_burst * rounds);
        rep.add_int(key + "_burst_delivered", "burst delivered (all rounds)", got);
        rep.add(key + "_results_per_s", "plate results per second", rate, "/s", 0);
        rep.add(key + "_picture_mbps", "pictures delivered", mbps, "MB/s", 0);
        rep.add(key + "_wire_mbps", "framed bytes delivered", wire_mbps, "MB/s", 0);
        rep.add(key + "_floor_mbps", "floor: same bytes, plain socket", floor_mbps, "MB/s", 0);
        rep.add(key + "_throughput_ratio", "delivered / floor (median of rounds)", ratio.p50, "", 2);
        rep.add(key + "_throughput_ratio_min", "delivered / floor, lowest round", ratio.min, "", 2);
        rep.add(key + "_throughput_ratio_max", "delivered / floor, highest round", ratio.max, "", 2);
        rep.add(key + "_cpu_per_result", "host CPU per result (burst)", got > 0 ? 1e6 * burst_cpu / got : 0, "us");
        rep.add(key + "_faults_per_result", "page faults per result (burst)", got > 0 ? double(faults) / got : 0, "",
                1);
        if (si == 0) rep.add_text("target_100KB_p50_2ms", "target p50 <= 2 ms", sl.p50 <= 2000 ? "met" : "missed");
        rep.add_text(key + "_target_half_floor", "target throughput >= half the floor",
                     ratio.p50 >= 0.5 ? "met" : "missed");
    }
    long long acks = atoll(ch.ask("acks").c_str());
    rep.section("camera");
    rep.add_int("acks", "acknowledgements received", acks);
    ::close(fd);
    ZEV_CAMSDK_DisConnect(h);
    ZEV_CAMSDK_Fini();
    cams.stop();
    rep.print(args.has("json"));
    return 0;
}
