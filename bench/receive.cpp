// Receive path micro-benchmarks (Google Benchmark): the frame assembler joining 1500-byte frames
// beside a memcpy of the same bytes, MD5, the plate-result parse, and the cost of a log line that
// is disabled or written.
//
//   receive [--log info|warn|off|debug] [--json] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_camera.h"
#include "bench_util.h"
#include "proctrl/assembler.h"
#include "support/log.h"
#include "support/md5.h"

#include "events/plate.h"

namespace {

// A report stream as the poll thread reads it: messages of message_bytes cut into 1500-byte frames.
std::string report_stream(size_t message_bytes, int messages) {
    std::string body(message_bytes, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + 7);
    std::string one = camsim::encode_message(camsim::kReport, 50030, 0, body);
    std::string all;
    for (int i = 0; i < messages; ++i) all += one;
    return all;
}

void count_message(void *context, const zev::AssembledMessage &) { ++*static_cast<long *>(context); }

// Joins the frames of messages fed in chunks of the poll thread's read size.
void BM_Assembler(benchmark::State &state) {
    const size_t message = static_cast<size_t>(state.range(0));
    const size_t chunk = static_cast<size_t>(state.range(1));
    int messages = static_cast<int>(std::max<size_t>(1, (1 << 20) / message));
    std::string stream = report_stream(message, messages);
    long got = 0;
    zev::FrameAssembler a("127.0.0.1", 9117, count_message, &got);
    const auto *p = reinterpret_cast<const unsigned char *>(stream.data());
    for (auto _ : state) {
        for (size_t off = 0; off < stream.size(); off += chunk)
            a.feed(p + off, static_cast<int>(std::min(chunk, stream.size() - off)));
    }
    if (got != static_cast<long>(state.iterations()) * messages) state.SkipWithError("messages lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // Every message is cut into frames of at most kFrameBodyMax body bytes.
    const size_t frames_per_message = (message + camsim::kFrameBodyMax - 1) / camsim::kFrameBodyMax;
    state.counters["frames"] = benchmark::Counter(
        static_cast<double>(state.iterations() * static_cast<size_t>(messages) * frames_per_message),
        benchmark::Counter::kIsRate);
    state.counters["messages"] = benchmark::Counter(
        static_cast<double>(state.iterations() * static_cast<size_t>(messages)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Assembler)->Args({1000000, 65536})->Args({100000, 65536})->Args({131, 65536})->Args({1000000, 1532});

// The floor of joining: one copy of the same bytes.
void BM_Memcpy(benchmark::State &state) {
    const size_t message = static_cast<size_t>(state.range(0));
    int messages = static_cast<int>(std::max<size_t>(1, (1 << 20) / message));
    std::string stream = report_stream(message, messages);
    std::vector<unsigned char> dst(stream.size());
    for (auto _ : state) {
        memcpy(dst.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Memcpy)->Arg(1000000)->Arg(100000);

void BM_Md5(benchmark::State &state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    zev::Md5Context ctx;
    for (auto _ : state) {
        zev::md5_start(&ctx);
        zev::md5_update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        zev::md5_finish(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(65536);

// The login's digest of a password: MD5 and Base64.
void BM_PasswordDigest(benchmark::State &state) {
    char out[25];
    for (auto _ : state) {
        zev::md5_password_digest("a-password-of-thirty-characters", out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PasswordDigest);

// The JSON text of a plate result with 100 KB of pictures behind it, into the plate result record.
void BM_PlateParse(benchmark::State &state) {
    std::string body = bench::plate_report_json(90000, 10000, 7);
    body.push_back('\0');
    body.resize(body.size() + 100000, '\x55');
    const auto *p = reinterpret_cast<const unsigned char *>(body.data());
    LprResult r;
    int full = 0, plate = 0;
    for (auto _ : state) {
        int ok = zev::plate_parse_result(p, static_cast<int>(body.size()), "lprResult", &r, &full, &plate, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    if (full != 90000 || plate != 10000) state.SkipWithError("parse gave other lengths");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PlateParse);

// A log line whose level is disabled: formatted, then dropped.
void BM_LogDisabled(benchmark::State &state) {
    for (auto _ : state) zev::CLog::Logf(zev::kDebug, "%s:%d 解析数据 [%d / %d]", "127.0.0.1", 9117, 1532, 65536);
}
BENCHMARK(BM_LogDisabled);

// A log line at INFO, written when the configuration lets it through.
void BM_LogInfo(benchmark::State &state) {
    for (auto _ : state)
        zev::CLog::Logf(zev::kInfo, "%s:%d 数据长度 : %d, 命令 : %d\n", "127.0.0.1", 9117, 131, 50002);
}
BENCHMARK(BM_LogInfo);

}  // namespace

int main(int argc, char **argv) {
    bench::Args args(argc, argv);
    std::vector<char *> rest{argv[0]};
    static char json_flag[] = "--benchmark_format=json";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            rest.push_back(json_flag);
        } else if (a == "--log") {
            ++i;
        } else if (a.compare(0, 5, "--log") != 0 && a != "--keep-log") {
            rest.push_back(argv[i]);
        }
    }
    bench::LogSetup log(args);
    log.in_dir([] { zev::CLog::Configure(); });
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zev::CLog::Shutdown();
    return 0;
}
