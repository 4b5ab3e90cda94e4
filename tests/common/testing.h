// Shared test helpers: a loopback address of the test's own, a log capture, waiting for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace camtest {

// An address in 127.0.0.0/8 of the running test's own, derived from its full name, so that tests
// running in parallel never share the camera's fixed ports. Main hands them out once for all tests
// (assign_addresses), resolving the rare clash the same way in every test process.
std::string unique_address();
std::string address_for(const std::string &test_full_name);
void assign_addresses(const std::vector<std::string> &test_full_names);

struct LogLine {
    int level;  // 10000 DEBUG ... 50000 FATAL
    std::string text;
};

// Attaches an in-memory appender to log4cxx's root logger (threshold DEBUG) for its lifetime.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    bool contains(const std::string &needle, int level = 0) const;
    int count(const std::string &needle, int level = 0) const;
    void clear();
    // Re-attaches the appender (after ZEV_CAMSDK_Init reloaded the configuration).
    void attach();

  private:
    struct Impl;
    Impl *impl_;
};

// Runs f when the scope ends, however it ends (a failed ASSERT returns early): a test that holds a
// library thread in its callback lets it go there, instead of leaving the test to hang.
class OnExit {
  public:
    explicit OnExit(std::function<void()> f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit &) = delete;
    OnExit &operator=(const OnExit &) = delete;

  private:
    std::function<void()> f_;
};

// Polls pred every 5 ms until it holds or timeout_ms passes (by default a limit generous enough
// for a busy machine: only a fault makes a test wait that long).
inline bool wait_until(const std::function<bool()> &pred, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Writes bytes to a fresh file under the test's temporary directory and returns its path.
std::string write_temp_file(const std::string &name, const std::string &bytes);
std::string temp_dir();

}  // namespace camtest
