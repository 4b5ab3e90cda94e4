// Runs a program of the build and collects its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace camtest {

struct ProcessResult {
    int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
    std::string out, err;
    bool timed_out = false;
};

// Runs path with args; stdin_text is written to its standard input, which is then closed (unless
// keep_stdin_open). Killed after timeout_ms.
ProcessResult run_process(const std::string &path, const std::vector<std::string> &args,
                          const std::string &stdin_text = "", int timeout_ms = 20000,
                          const std::vector<std::string> &env = {});

// A program started in the background, stopped (SIGINT, then SIGKILL) by stop() or the destructor.
class Background {
  public:
    Background(const std::string &path, const std::vector<std::string> &args);
    ~Background();
    bool started() const { return pid_ > 0; }
    // Standard output so far.
    std::string out();
    // Waits until the output contains needle.
    bool wait_for_output(const std::string &needle, int timeout_ms = 20000);
    void send(const std::string &line);  // to its standard input
    int stop();                          // exit status

  private:
    int pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1;
    std::string buffer_;
    void drain();
};

// The path of a program built into the tools folder, or "" when it was not built.
std::string tool_path(const std::string &name);

}  // namespace camtest
