// Command round trip: GetTime calls against the emulated camera in another process on loopback,
// beside the same number of request/response exchanges of the same sizes over a plain TCP socket
// (the floor). The two alternate in blocks, so that both meet the same machine.
//
//   roundtrip [--count 2000] [--block 200] [--log info|warn|off|debug] [--json]
#include <cstdio>
#include <string>
#include <vector>

#include "bench_camera.h"
#include "bench_host.h"
#include "bench_util.h"

using namespace bench;

namespace {

// The parent connects to this port separately from the library's connection to 9117, so both
// listeners must be up on the same address.
constexpr uint16_t kFloorPort = 9300;

// Runs as the body of the camera process. "ready" goes out only once both the emulated camera and
// the floor peer have started; a failure of either sends an "error" line and returns 1 instead.
// After that it answers "count" until the channel stops yielding lines, and any other line gets no
// reply.
int camera_process(LineChannel &ch, const std::string &address, size_t req, size_t resp) {
    camsim::Camera cam(camsim::Config{address, 9117, kUser, kPassword});
    cam.set_record_limit(16);
    cam.set_handler(kGetTimeId, get_time_handler());
    std::string err;
    if (!cam.start(&err)) {
        ch.send("error " + err);
        return 1;
    }
    EchoFloor floor;
    if (!floor.start(address, kFloorPort, req, resp)) {
        ch.send("error floor listener");
        return 1;
    }
    ch.send("ready");
    std::string line;
    while (ch.read(&line)) {
        if (line == "count") ch.send(std::to_string(cam.count(kGetTimeId)));
    }
    cam.stop();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Args args(argc, argv);
    const int count = static_cast<int>(args.num("count", 2000));
    // At least 1, because a block of 0 would make n 0 in the measuring loop and done would never
    // advance.
    const int block = std::max(1, static_cast<int>(args.num("block", 200)));
    const std::string address = camera_address(1);
    raise_nofile();

    // Same sizes as the library's frames: a 32-byte header with each body.
    const size_t req = camsim::kHeaderSize + strlen(kGetTimeQuery);
    const size_t resp = camsim::kHeaderSize + strlen(kGetTimeReply);

    CameraProcess cams;
    if (!cams.start_ready([&](LineChannel &ch) { return camera_process(ch, address, req, resp); })) return 1;
    LogSetup log(args);
    log.init_library();
    void *h = connect_or_say(address);
    if (h == nullptr) return 1;
    int fd = connect_to(address, kFloorPort);
    if (fd < 0) {
        fprintf(stderr, "cannot reach the floor peer\n");
        return 1;
    }
    std::vector<char> out(req, 'q'), in(resp);

    // Gives the elapsed time in microseconds (3500 ns becomes 3.5), or -1.0 when the call fails,
    // which the loop below tells apart by its sign.
    auto library_call = [&]() {
        CamTime t{};
        int64_t t0 = now_ns();
        int r = get_time(h, &t);
        int64_t t1 = now_ns();
        return r == 0 ? (t1 - t0) / 1e3 : -1.0;
    };
    // Same convention as library_call. A failed write skips the read, so the exchange does not
    // wait for a reply to a request that was not fully sent.
    auto floor_call = [&]() {
        int64_t t0 = now_ns();
        bool ok = write_all(fd, out.data(), req) && read_exact(fd, in.data(), resp);
        int64_t t1 = now_ns();
        return ok ? (t1 - t0) / 1e3 : -1.0;
    };

    // Warm-up: connections, caches, the log file.
    for (int i = 0; i < 100; ++i) {
        library_call();
        floor_call();
    }
    std::vector<double> lib, flo;
    int failures = 0;
    CpuMeter cpu;
    double lib_cpu = 0;
    // With count 450 and block 200 the blocks are 200, 200 and 50; a count of 0 or less skips the
    // loop and leaves both sample sets empty.
    for (int done = 0; done < count;) {
        int n = std::min(block, count - done);
        cpu.start();
        for (int i = 0; i < n; ++i) {
            double us = library_call();
            if (us < 0)
                ++failures;
            else
                lib.push_back(us);
        }
        // Read before the floor block starts, so the floor's CPU time stays out of the library's
        // figure.
        lib_cpu += cpu.cpu();
        for (int i = 0; i < n; ++i) {
            double us = floor_call();
            // Failed exchanges are dropped without being counted; they show only as a smaller
            // number of exchanges in the floor section's heading.
            if (us >= 0) flo.push_back(us);
        }
        done += n;
    }
    ::close(fd);
    // Must come before cams.stop(), since the count lives in the camera process and is fetched
    // over its channel.
    long long camera_saw = atoll(cams.channel().ask("count").c_str());
    ZEV_CAMSDK_DisConnect(h);
    ZEV_CAMSDK_Fini();
    cams.stop();

    Stats sl = summarize(lib), sf = summarize(flo);
    Report rep("command round trip");
    rep.add_text("call", "call measured", "ZEV_CAMSDK_GetTime");
    rep.add_text("log_level", "library log level", log.level());
    rep.add_int("request_bytes", "request bytes (header + body)", static_cast<long long>(req));
    rep.add_int("response_bytes", "response bytes (header + body)", static_cast<long long>(resp));
    rep.section("library (" + std::to_string(sl.n) + " calls)");
    rep.add_stats("library", "round trip", sl, "us");
    rep.add("library_mean", "round trip mean", sl.mean, "us");
    // The divisor is the number of successful calls, while lib_cpu also holds the time spent in
    // failed ones.
    rep.add("library_cpu_per_call", "host CPU per call", sl.n > 0 ? 1e6 * lib_cpu / sl.n : 0, "us");
    rep.add_int("failures", "calls that failed", failures);
    rep.add_int("camera_received", "queries the camera received", camera_saw);
    rep.section("plain socket floor (" + std::to_string(sf.n) + " exchanges)");
    rep.add_stats("floor", "round trip", sf, "us");
    rep.add("floor_mean", "round trip mean", sf.mean, "us");
    rep.section("ratio library / floor");
    // A floor median of 0 yields 0 instead of a division by zero; 60 us against 20 us gives 3.00x.
    rep.add("ratio_p50", "p50", sf.p50 > 0 ? sl.p50 / sf.p50 : 0, "x", 2);
    rep.add("ratio_p99", "p99", sf.p99 > 0 ? sl.p99 / sf.p99 : 0, "x", 2);
    rep.section("targets");
    rep.add_text("target_p50_1ms", "p50 <= 1 ms", sl.p50 <= 1000 ? "met" : "missed");
    // Compares medians: a floor of 15 us allows the library up to 300 us.
    rep.add_text("target_20x_floor", "p50 within 20x the floor", sl.p50 <= 20 * sf.p50 ? "met" : "missed");
    rep.print(args.has("json"));
    return 0;
}
