// The library's logging for a benchmark run.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include "bench_report.h"

#include "zev_camsdk.h"

namespace bench {

// The library's logging for a run: a log4cxx.properties in a directory of its own, loaded by
// ZEV_CAMSDK_Init from there. level: off, error, warn, info (the shipped example's level) or debug.
// Lines go to a file in that directory, as the example configuration does.
class LogSetup {
  public:
    // --log LEVEL (default info) and --keep-log.
    // --log-locale-encoding leaves out the appender's Encoding=UTF-8, as examples/log4cxx.properties
    // does: log4cxx then encodes every line with the locale's character set.
    // --log-buffered lets the appender buffer its writes instead of writing every line at once.
    // The lines go through the library's writer thread ("zev_camsdk.async=true"), as the shipped
    // example has it; --log-sync writes them on the threads that log them.
    explicit LogSetup(const Args &args)
        : LogSetup(args.get("log", "info"), !args.has("log-locale-encoding"), args.has("log-buffered"),
                   !args.has("log-sync")) {
        keep_ = args.has("keep-log");
    }
    explicit LogSetup(const std::string &level, bool utf8 = true, bool buffered = false, bool async = true)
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
    template <class F>
    void in_dir(F fn) const {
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
        struct stat st {};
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

}  // namespace bench
