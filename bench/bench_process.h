// Figures of this process: clock, descriptors, CPU, page faults, RSS and threads.
#pragma once

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

inline int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Raises the soft limit of open descriptors to the hard limit; returns the new soft limit.
inline long raise_nofile() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
    return static_cast<long>(rl.rlim_cur);
}

// CPU seconds (user + system) used by this process so far.
inline double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Minor page faults of this process so far.
inline long page_faults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// A field of /proc/self/status ("VmRSS", "Threads"), as a number; -1 when absent.
inline long proc_status(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(f, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return atol(line.c_str() + n + 1);
    }
    return -1;
}
inline long rss_kib() { return proc_status("VmRSS"); }
inline long thread_count() { return proc_status("Threads"); }

// CPU of this process over a phase, as percent of one core.
class CpuMeter {
  public:
    void start() {
        cpu0_ = cpu_seconds();
        wall0_ = now_ns();
    }
    double percent() const {
        double wall = (now_ns() - wall0_) / 1e9;
        return wall > 0 ? 100.0 * (cpu_seconds() - cpu0_) / wall : 0;
    }
    double seconds() const { return (now_ns() - wall0_) / 1e9; }
    double cpu() const { return cpu_seconds() - cpu0_; }

  private:
    double cpu0_ = 0;
    int64_t wall0_ = 0;
};

}  // namespace bench
