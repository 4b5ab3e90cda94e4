/*
 * Runs programs for tests over pipes. run_process feeds one input text, collects both output
 * streams until they end or the time runs out, and returns them with the exit status. Background
 * keeps a program running with its input and output open, so a test can send lines and wait for
 * answers before stop() ends it. Both prepare the argument list before forking and report a death
 * by signal as 128 plus its number. Both also make the whole test process ignore SIGPIPE, so
 * writing to a program that has ended fails instead of killing the test.
 */
#include "common/process.h"

#ifndef _WIN32  // Windows: left out, programs are started with fork and pipes (tests/windows/run.sh runs the Windows ones)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/testing.h"

namespace camtest {

namespace {

// The pointers lead into the caller's strings, which must stay alive and unchanged until the exec.
std::vector<char *> argv_of(const std::string &path, const std::vector<std::string> &args) {
    std::vector<char *> v;
    v.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// The environment of a child: this process's, with the given NAME=value entries in place of any of
// the same name. Made before the fork: a child of a process with threads must not allocate (another
// thread may have held the allocator's lock at the fork, and the child would wait for ever).
std::vector<std::string> environment_with(const std::vector<std::string> &env) {
    std::vector<std::string> out;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Whole names are compared: an entry TZ=UTC replaces TZ=CET but leaves TZDIR alone.
        for (const auto &x : env)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

std::vector<char *> pointers_of(const std::vector<std::string> &texts) {
    std::vector<char *> v;
    for (const auto &t : texts) v.push_back(const_cast<char *>(t.c_str()));
    v.push_back(nullptr);
    return v;
}

// An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
int decode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

// An empty result tells the caller that the tool is not there.
std::string tool_path(const std::string &name) {
    std::string p = std::string(ZEV_BINARY_DIR) + "/tools/" + name;
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? p : "";
}

ProcessResult run_process(const std::string &path, const std::vector<std::string> &args, const std::string &stdin_text,
                          int timeout_ms, const std::vector<std::string> &env) {
    ProcessResult r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    auto v = argv_of(path, args);
    std::vector<std::string> environment = environment_with(env);
    std::vector<char *> envp = pointers_of(environment);
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child's own copy of in[1] has to go, or its standard input would never reach its
        // end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execve(path.c_str(), v.data(), envp.data());
        _exit(127);
    }
    // While the parent held the write ends, reading the outputs would never report their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!stdin_text.empty()) {
        ssize_t w = write(in[1], stdin_text.data(), stdin_text.size());
        (void)w;
    }
    close(in[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        // Worked out anew each round, so a program that keeps printing cannot push the deadline
        // back.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // A time-out or an interrupted poll returns to the top, where the deadline decides.
        if (poll(fds, 2, left) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // The end of a pipe can arrive as POLLHUP alone, so that is read too. poll skips an
            // entry whose descriptor is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = decode(st);
    return r;
}

Background::Background(const std::string &path, const std::vector<std::string> &args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    auto v = argv_of(path, args);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        execv(path.c_str(), v.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    // Lets drain() return when the pipe is empty instead of blocking. The child's write end is not
    // affected.
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    pid_ = pid;
}

Background::~Background() { stop(); }

void Background::drain() {
    if (out_fd_ < 0) return;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::string Background::out() {
    drain();
    return buffer_;
}

// Searches everything printed since the start, so text that came before the call, or in several
// pieces, is found as well.
bool Background::wait_for_output(const std::string &needle, int timeout_ms) {
    return wait_until([&] { return out().find(needle) != std::string::npos; }, timeout_ms);
}

// Sent as given: the caller supplies the newline.
void Background::send(const std::string &line) {
    if (in_fd_ < 0) return;
    ssize_t w = write(in_fd_, line.data(), line.size());
    (void)w;
}

// Asks with SIGINT, and after 20 s forces the end. A second call returns -1, so the destructor
// does nothing after an explicit stop.
int Background::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    int st = 0;
    bool done = wait_until([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 20000);
    if (!done) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
    }
    // Collects the last output before the pipe is closed; out() still returns it afterwards.
    drain();
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    in_fd_ = out_fd_ = -1;
    pid_ = -1;
    return decode(st);
}

}  // namespace camtest

#endif  // _WIN32
