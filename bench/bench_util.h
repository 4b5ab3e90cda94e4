// Shared by the end-to-end benchmarks: the emulated cameras' process, the library's logging set-up,
// process figures (CPU, RSS, threads), latency statistics and the table / JSON output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zev_camsdk.h"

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

struct Stats {
    size_t n = 0;
    double min = 0, p50 = 0, p99 = 0, max = 0, mean = 0;
};

// Nearest-rank percentiles of samples (any unit).
inline Stats summarize(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto rank = [&](double q) {
        size_t i = static_cast<size_t>(std::ceil(q * v.size()));
        return v[i == 0 ? 0 : i - 1];
    };
    s.min = v.front();
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    s.max = v.back();
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / v.size();
    return s;
}

// Command-line flags: --name value or --name=value, and bare --flag.
class Args {
  public:
    Args(int argc, char **argv) : v_(argv + 1, argv + argc) {}
    bool has(const std::string &name) const {
        for (const auto &a : v_)
            if (a == "--" + name) return true;
        return false;
    }
    std::string get(const std::string &name, const std::string &def) const {
        std::string k = "--" + name;
        for (size_t i = 0; i < v_.size(); ++i) {
            if (v_[i] == k && i + 1 < v_.size()) return v_[i + 1];
            if (v_[i].compare(0, k.size() + 1, k + "=") == 0) return v_[i].substr(k.size() + 1);
        }
        return def;
    }
    long num(const std::string &name, long def) const { return atol(get(name, std::to_string(def)).c_str()); }

  private:
    std::vector<std::string> v_;
};

// Figures of one run, printed as an aligned table or as one JSON object.
class Report {
  public:
    explicit Report(std::string name) : name_(std::move(name)) {}
    void section(const std::string &title) { rows_.push_back(Row{"", title, "", "", true}); }
    void add(const std::string &key, const std::string &label, double value, const std::string &unit,
             int decimals = 1) {
        char buf[64];
        if (std::isfinite(value))
            snprintf(buf, sizeof buf, "%.*f", decimals, value);
        else
            snprintf(buf, sizeof buf, "null");
        rows_.push_back(Row{key, label, buf, unit, false, true});
    }
    void add_int(const std::string &key, const std::string &label, long long value, const std::string &unit = "") {
        rows_.push_back(Row{key, label, std::to_string(value), unit, false, true});
    }
    void add_text(const std::string &key, const std::string &label, const std::string &value) {
        rows_.push_back(Row{key, label, value, "", false, false});
    }
    void add_stats(const std::string &key, const std::string &label, const Stats &s, const std::string &unit,
                   int decimals = 1) {
        add(key + "_p50", label + " p50", s.p50, unit, decimals);
        add(key + "_p99", label + " p99", s.p99, unit, decimals);
        add(key + "_max", label + " max", s.max, unit, decimals);
    }

    void print(bool json) const {
        if (json) {
            std::string out = "{\"benchmark\":\"" + name_ + "\",\"nproc\":" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
            for (const auto &r : rows_) {
                if (r.heading) continue;
                out += ",\"" + r.key + "\":";
                out += r.numeric ? r.value : "\"" + escape(r.value) + "\"";
            }
            out += "}\n";
            fputs(out.c_str(), stdout);
            return;
        }
        size_t w = 0;
        for (const auto &r : rows_)
            if (!r.heading) w = std::max(w, r.label.size());
        printf("%s (nproc %ld)\n", name_.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
        for (const auto &r : rows_) {
            if (r.heading) {
                printf("\n  %s\n", r.label.c_str());
                continue;
            }
            printf("    %-*s %14s %s\n", static_cast<int>(w), r.label.c_str(), r.value.c_str(), r.unit.c_str());
        }
        fflush(stdout);
    }

  private:
    struct Row {
        std::string key, label, value, unit;
        bool heading;
        bool numeric = false;
    };
    static std::string escape(const std::string &s) {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\') o += '\\';
            if (static_cast<unsigned char>(c) < 0x20) continue;
            o += c;
        }
        return o;
    }
    std::string name_;
    std::vector<Row> rows_;
};

// Line-oriented control channel to the emulated cameras' process.
class LineChannel {
  public:
    LineChannel() = default;
    explicit LineChannel(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    bool send(const std::string &line) const {
        std::string s = line + "\n";
        const char *p = s.data();
        size_t n = s.size();
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    // Next line without its newline; false on end of stream or after timeout_ms (< 0: no limit).
    bool read(std::string *line, int timeout_ms = -1) {
        int64_t deadline = now_ns() + int64_t(timeout_ms) * 1000000;
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                *line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            int wait = -1;
            if (timeout_ms >= 0) {
                int64_t left = (deadline - now_ns()) / 1000000;
                if (left <= 0) return false;
                wait = static_cast<int>(left);
            }
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            char tmp[4096];
            ssize_t got = ::read(fd_, tmp, sizeof tmp);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buf_.append(tmp, static_cast<size_t>(got));
        }
    }
    // Sends a request and reads its one-line answer.
    std::string ask(const std::string &line, int timeout_ms = 60000) {
        std::string answer;
        if (!send(line) || !read(&answer, timeout_ms)) return "";
        return answer;
    }

  private:
    int fd_ = -1;
    std::string buf_;
};

// A second process that runs the emulated cameras, so that the benchmark process's CPU, memory and
// threads are the library's alone. Start it before the library (or any other thread) starts: the
// child of a fork has only the forking thread.
class CameraProcess {
  public:
    ~CameraProcess() { stop(); }
    bool start(const std::function<int(LineChannel &)> &body) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        fflush(stdout);
        fflush(stderr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(sv[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
            LineChannel ch(sv[1]);
            int rc = body(ch);
            fflush(stdout);
            _exit(rc);
        }
        ::close(sv[1]);
        ch_ = LineChannel(sv[0]);
        return true;
    }
    // start, then waits for the child's "ready" line; false (with a message) otherwise.
    bool start_ready(const std::function<int(LineChannel &)> &body, int timeout_ms = 30000) {
        std::string line;
        if (!start(body)) {
            fprintf(stderr, "cannot start the cameras' process\n");
            return false;
        }
        if (!ch_.read(&line, timeout_ms) || line != "ready") {
            fprintf(stderr, "cameras' process: %s\n", line.empty() ? "no answer" : line.c_str());
            return false;
        }
        return true;
    }
    LineChannel &channel() { return ch_; }
    // Ends the cameras (closing the channel tells the child to finish) and reaps the process.
    int stop() {
        if (pid_ <= 0) return 0;
        ::close(ch_.fd());
        int status = 0;
        // A child that does not finish within 10 s is ended.
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
    }

  private:
    pid_t pid_ = 0;
    LineChannel ch_;
};

// The library's logging for a run: a log4cxx.properties in a directory of its own, loaded by
// ZEV_CAMSDK_Init from there. level: off, error, warn, info (the shipped example's level) or debug.
// Lines go to a file in that directory, as the example configuration does.
class LogSetup {
  public:
    // --log LEVEL (default info) and --keep-log.
    // --log-locale-encoding leaves out the appender's Encoding=UTF-8, as examples/log4cxx.properties
    // does: log4cxx then encodes every line with the locale's character set.
    // --log-buffered lets the appender buffer its writes instead of writing every line at once.
    // --log-async hands the lines to the library's asynchronous appender ("zev_camsdk.async=true").
    explicit LogSetup(const Args &args)
        : LogSetup(args.get("log", "info"), !args.has("log-locale-encoding"), args.has("log-buffered"),
                   args.has("log-async")) {
        keep_ = args.has("keep-log");
    }
    explicit LogSetup(const std::string &level, bool utf8 = true, bool buffered = false, bool async = false)
        : level_(level) {
        char tmpl[] = "/tmp/zev-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        std::string lv = level;
        std::transform(lv.begin(), lv.end(), lv.begin(), ::toupper);
        std::ofstream f(dir_ + "/log4cxx.properties");
        f << "log4j.rootLogger=" << lv << ", file\n"
          << "log4j.appender.file=org.apache.log4j.FileAppender\n"
          << "log4j.appender.file.File=" << dir_ << "/zev_camsdk.log\n"
          << (utf8 ? "log4j.appender.file.Encoding=UTF-8\n" : "")
          << (buffered ? "log4j.appender.file.BufferedIO=true\nlog4j.appender.file.ImmediateFlush=false\n" : "")
          << "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
          << "log4j.appender.file.layout.ConversionPattern=%d{ISO8601} %-5p [%t] %m%n\n"
          << (async ? "zev_camsdk.async=true\n" : "");
    }
    ~LogSetup() {
        if (dir_.empty()) return;
        if (keep_) {
            fprintf(stderr, "log kept in %s/zev_camsdk.log\n", dir_.c_str());
            return;
        }
        ::unlink((dir_ + "/zev_camsdk.log").c_str());
        ::unlink((dir_ + "/log4cxx.properties").c_str());
        ::rmdir(dir_.c_str());
    }
    // Runs fn in the configuration's directory (log4cxx.properties is read from the current one).
    template <class F> void in_dir(F fn) const {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
        if (!dir_.empty() && chdir(dir_.c_str()) != 0) return;
        fn();
        if (cwd[0] != '\0' && chdir(cwd) != 0) perror("chdir");
    }
    // ZEV_CAMSDK_Init with this configuration.
    int init_library() const {
        int r = -1;
        in_dir([&] { r = ZEV_CAMSDK_Init(); });
        return r;
    }
    // Bytes written to the log so far.
    long long log_bytes() const {
        struct stat st{};
        if (dir_.empty() || ::stat((dir_ + "/zev_camsdk.log").c_str(), &st) != 0) return 0;
        return st.st_size;
    }
    const std::string &level() const { return level_; }
    const std::string &dir() const { return dir_; }

  private:
    std::string level_;
    std::string dir_;
    bool keep_ = false;
};

// The loopback address of benchmark camera i (never 127.0.0.1, never a .0 or .255 host part).
inline std::string camera_address(int i, int net = 77) {
    return "127." + std::to_string(net) + "." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

}  // namespace bench
