// The emulated cameras' process: a second process with a line-oriented control channel, and
// the loopback addresses of its cameras.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench_process.h"

namespace bench {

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

// The loopback address of benchmark camera i (never 127.0.0.1, never a .0 or .255 host part).
inline std::string camera_address(int i, int net = 77) {
    return "127." + std::to_string(net) + "." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

}  // namespace bench
