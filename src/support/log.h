// Diagnostic log over log4cxx's root logger.
#pragma once

namespace zev {

enum LogLevel { kDebug = 10000, kInfo = 20000, kWarn = 30000, kError = 40000, kFatal = 50000 };

class CLog {
  public:
    // Formats like printf into an 8 KiB buffer (longer text is cut) and logs it at level; levels
    // outside the five known values log at INFO. Never fails; past its first call it takes no lock of its own.
    static void Logf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Whether a line at level would be written now: for a loop that logs at every step, to test
    // once for all of them.
    static bool Enabled(int level);
    // Loads "log4cxx.properties" (relative to the current directory), without a watch.
    static void Configure();
    // Writes the lines the library's writer thread still holds and ends it (at exit without Fini).
    static void Flush();
    // True while the library's writer thread hands the lines on ("zev_camsdk.async=true").
    static bool Asynchronous();
    static void Shutdown();
};

}  // namespace zev
