// Helpers shared by the fuzz targets.
#pragma once

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A loopback address of this process's own (host part `which`), so that fuzzers running at the
// same time, or beside the tests, never meet on the camera's fixed ports.
inline std::string own_address(int which) {
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(200 + (pid / 256) % 50) + "." + std::to_string(pid % 256) + "." +
           std::to_string(which);
}

// The log stays silent: nothing is written for every input.
// FUZZ_LOG=1 in the environment shows the log on standard error instead, to study one input.
inline void quiet_log() {
    if (getenv("FUZZ_LOG") != nullptr) {
        log4cxx::BasicConfigurator::configure();
        return;
    }
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
}

// For targets that talk to the emulated camera: its connection threads may still be finishing when
// an input ends, so libFuzzer's leak check after each input would see their memory as lost. The
// check at exit, after everything has stopped, still runs. Call from LLVMFuzzerInitialize, which
// libFuzzer calls before it reads its flags.
inline void leak_check_at_exit_only(int *argc, char ***argv) {
    static std::vector<char *> args;
    static char flag[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.push_back(flag);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

// On a target's checking code (its model, its comparisons): the fuzzer is guided by the coverage of
// the code under test and of the input's decoding; tracing every loop of the checks only slows it.
#define FUZZ_CHECKER __attribute__((no_sanitize("coverage")))

// A broken invariant: report it and abort so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);  \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

// Reads input bytes in order; past the end every read gives 0.
struct Reader {
    const unsigned char *p;
    size_t n;
    size_t at = 0;
    Reader(const unsigned char *data, size_t size) : p(data), n(size) {}
    bool more() const { return at < n; }
    size_t left() const { return n - at; }
    unsigned byte() { return at < n ? p[at++] : 0u; }
    const unsigned char *take(size_t *count) {
        if (*count > left()) *count = left();
        const unsigned char *q = p + at;
        at += *count;
        return q;
    }
};

}  // namespace fuzz
