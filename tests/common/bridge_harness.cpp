/*
 * Gives tests a live MQTT setup made of child processes and threads. Broker writes a mosquitto
 * configuration and runs it through Child, which forks, execs and reaps one process. Relay accepts
 * TCP connections in one thread and pumps each connected pair of sockets in another, so a test can
 * cut the path while both ends keep running. Subscriber leaves the network to libmosquitto's
 * thread, whose callbacks update counters and the message list under a mutex while the test thread
 * waits on a condition variable. Each class ends its own process or threads in its destructor.
 */
#include "common/bridge_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace bridgetest {

namespace {

bool port_open(const std::string &addr, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// A positive pid_ means a child not yet reaped; the waitpid after the kill keeps it from staying
// behind as a zombie.
Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// True means that the fork worked, not that the program runs: a failed exec shows up later as exit
// status 127 from wait().
bool Child::start(const std::string &path, const std::vector<std::string> &args, const std::string &log_path,
                  const std::string &cwd) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A test process that dies (a sanitizer's halt, a crash) takes its broker and bridge along,
        // instead of leaving them running on its address.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come;
        // being adopted by process 1 reveals it.
        if (getppid() == 1) _exit(126);
        // Appending keeps the output of earlier runs when a program is started again on the same
        // log. The file is opened before the chdir, so a relative log path counts from the
        // parent's directory.
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> v;
        v.push_back(const_cast<char *>(path.c_str()));
        for (const auto &a : args) v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        execv(path.c_str(), v.data());
        _exit(127);
    }
    pid_ = pid;
    return true;
}

// Without the check, a pid_ of -1 would make kill address every process the test may signal.
void Child::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// Finding the child finished also reaps it and drops its status, so a later wait() returns -1.
bool Child::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Looks every 5 ms, and before checking the deadline, so a time-out of 0 still collects a child
// that has ended. A child ended by SIGTERM (15) gives 143. After a time-out pid_ is kept, and the
// caller can signal and wait again.
int Child::wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(st)) return WEXITSTATUS(st);
            if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
            return -1;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool have_mosquitto() {
    struct stat st;
    return stat("/usr/sbin/mosquitto", &st) == 0;
}

std::string bridge_path() { return std::string(ZEV_BINARY_DIR) + "/tools/bridge/zevcam-bridge"; }

Broker::Broker(std::string address, int port, std::string dir)
    : address_(std::move(address)), dir_(std::move(dir)), port_(port) {}

Broker::~Broker() { stop(); }

// The configuration is written anew on each start, which is how lines given to set_extra() take
// effect.
bool Broker::start() {
    std::string conf = dir_ + "/mosquitto.conf";
    {
        std::ofstream f(conf);
        f << "listener " << port_ << " " << address_ << "\n"
          << "allow_anonymous true\npersistence false\n"
          << "max_queued_messages 100000\nmax_inflight_messages 0\n"
          << "log_dest stdout\n"
          << extra_;
    }
    // Line-buffered, so that tests read the broker's log while it runs (into a file, mosquitto
    // otherwise writes it out only in blocks or at its exit).
    bool ok = access("/usr/bin/stdbuf", X_OK) == 0
                  ? child_.start("/usr/bin/stdbuf", {"-oL", "/usr/sbin/mosquitto", "-c", conf}, dir_ + "/mosquitto.log")
                  : child_.start("/usr/sbin/mosquitto", {"-c", conf}, dir_ + "/mosquitto.log");
    if (!ok) return false;
    // Up to 500 tries 10 ms apart, roughly 5 s. A broker that exits early, over a bad
    // configuration line for instance, ends the wait at once.
    for (int i = 0; i < 500; ++i) {
        if (port_open(address_, port_)) return true;
        if (!child_.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Broker::stop() {
    if (!child_.running()) return;
    child_.signal(SIGTERM);
    // Only a time-out is negative here, as death by SIGTERM counts as 143. A broker stopped by
    // freeze() leaves SIGTERM pending, so it is SIGKILL that ends it.
    if (child_.wait(5000) < 0) {
        child_.signal(SIGKILL);
        child_.wait(5000);
    }
}

Relay::Relay(std::string la, int lp, std::string ta, int tp)
    : la_(std::move(la)), ta_(std::move(ta)), lp_(lp), tp_(tp) {}

// The lock is released before the joins because both kinds of thread take it. The acceptor is
// joined first, since it adds to pumps_, and the listening socket is closed last, so its number
// cannot be reused while accept still uses it.
Relay::~Relay() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto &t : pumps_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool Relay::start() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(lp_));
    inet_pton(AF_INET, la_.c_str(), &sa.sin_addr);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(listen_fd_, 16) != 0)
        return false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void Relay::open() {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = true;
}

// Sockets are shut down, not closed: that wakes the pump threads, which own the descriptors and
// close them. The listener stays up, so a client arriving now is accepted and dropped at once.
void Relay::close() {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = false;
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
}

void Relay::accept_loop() {
    for (;;) {
        int c = accept(listen_fd_, nullptr, nullptr);
        if (c < 0) return;
        // Held from the check of open_ until the pair is in fds_, so close() cannot slip in
        // between and miss a new connection.
        std::lock_guard<std::mutex> lk(mu_);
        if (stopping_) {
            ::close(c);
            return;
        }
        if (!open_) {
            ::close(c);
            continue;
        }
        int u = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(tp_));
        inet_pton(AF_INET, ta_.c_str(), &sa.sin_addr);
        if (::connect(u, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            ::close(u);
            ::close(c);
            continue;
        }
        fds_.push_back(c);
        fds_.push_back(u);
        pumps_.emplace_back([this, c, u] { pump(c, u); });
    }
}

// Carries both directions of one connection in one thread; the end of either side ends both.
void Relay::pump(int a, int b) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    for (bool done = false; !done;) {
        // The 200 ms limit lets an idle pump notice stopping_.
        if (poll(p, 2, 200) < 0) break;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (stopping_) break;
        }
        for (int i = 0; i < 2 && !done; ++i) {
            // Hang-ups and errors go to read as well, whose result of 0 or -1 then ends the relay.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                done = true;
                break;
            }
            int to = p[1 - i].fd;
            // A write may take just part of the data: if 1000 bytes were read and 600 written, the
            // next round sends the other 400.
            for (ssize_t off = 0; off < n;) {
                ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
                if (w <= 0) {
                    done = true;
                    break;
                }
                off += w;
            }
        }
    }
    // Closing and removing from fds_ happen under one lock; otherwise close() could shut down a
    // number the system had already given to another socket.
    std::lock_guard<std::mutex> lk(mu_);
    for (int fd : {a, b}) {
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
        for (auto it = fds_.begin(); it != fds_.end(); ++it)
            if (*it == fd) {
                fds_.erase(it);
                break;
            }
    }
}

Subscriber::Subscriber() {
    mosquitto_lib_init();
    // No client id is given, which libmosquitto accepts only with a clean session; this comes back
    // to the callbacks as obj.
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, on_connect);
    mosquitto_subscribe_v5_callback_set(mosq_, on_subscribe);
    mosquitto_message_v5_callback_set(mosq_, on_message);
    mosquitto_publish_v5_callback_set(mosq_, on_publish);
}

Subscriber::~Subscriber() {
    disconnect();
    mosquitto_destroy(mosq_);
}

// The disconnect request comes first because the unforced stop waits for the network thread to
// finish. mu_ is taken after that, as a callback still running may need it. Messages already
// received stay readable.
void Subscriber::disconnect() {
    if (!started_) return;
    // Not forced: cancelling the network thread could leave one of libmosquitto's mutexes held.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    started_ = false;
    std::lock_guard<std::mutex> lk(mu_);
    connected_ = false;
}

// The time-out applies to each of the two waits, so the default of 20 s can add up to 40 s.
bool Subscriber::connect(const std::string &host, int port, const std::vector<std::string> &patterns, int timeout_ms) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        connected_ = false;
        subacks_ = 0;
    }
    if (mosquitto_connect(mosq_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) return false;
    mosquitto_loop_start(mosq_);
    // Set before the waits, so that disconnect() also stops the thread after a time-out.
    started_ = true;
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return connected_; })) return false;
    lk.unlock();
    // Sent with mu_ released, since the callbacks need it. Each pattern is a request of its own
    // with its own acknowledgement, so three patterns need subacks_ to reach 3.
    for (const auto &p : patterns) mosquitto_subscribe_v5(mosq_, nullptr, p.c_str(), 1, 0, nullptr);
    lk.lock();
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                        [&] { return subacks_ >= static_cast<int>(patterns.size()); });
}

std::vector<Received> Subscriber::messages() {
    std::lock_guard<std::mutex> lk(mu_);
    return got_;
}

std::vector<Received> Subscriber::on(const std::string &topic) {
    std::vector<Received> out;
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto &m : got_)
        if (m.topic == topic) out.push_back(m);
    return out;
}

size_t Subscriber::count_ending(const std::string &suffix) {
    size_t n = 0;
    std::lock_guard<std::mutex> lk(mu_);
    // The size check guards the subtraction: a 2-character topic and a 4-character suffix would
    // wrap to a huge offset, and compare would throw.
    for (const auto &m : got_)
        n += m.topic.size() >= suffix.size() &&
             m.topic.compare(m.topic.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
}

void Subscriber::clear() {
    std::lock_guard<std::mutex> lk(mu_);
    got_.clear();
}

// Counts what has arrived since the last clear(), including messages from before this call.
bool Subscriber::wait_for(const std::string &topic, size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        size_t k = 0;
        for (const auto &m : got_) k += m.topic == topic;
        return k >= n;
    });
}

bool Subscriber::publish(const std::string &topic, const std::string &payload, const std::string &response_topic,
                         const std::string &correlation, bool retain) {
    mosquitto_property *props = nullptr;
    if (!response_topic.empty())
        mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, response_topic.c_str());
    if (!correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    // Read before sending, since the acknowledgement may arrive before the wait begins.
    // Acknowledgements are counted and not matched by message id, so this relies on one publish at
    // a time.
    int before;
    {
        std::lock_guard<std::mutex> lk(mu_);
        before = pubacks_;
    }
    int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                  retain, props);
    // Freed before rc is checked, so a failed publish releases the list too.
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return pubacks_ > before; });
}

void Subscriber::on_connect(mosquitto *, void *obj, int rc, int, const mosquitto_property *) {
    auto *self = static_cast<Subscriber *>(obj);
    std::lock_guard<std::mutex> lk(self->mu_);
    self->connected_ = rc == 0;
    self->cv_.notify_all();
}

void Subscriber::on_subscribe(mosquitto *, void *obj, int, int, const int *, const mosquitto_property *) {
    auto *self = static_cast<Subscriber *>(obj);
    std::lock_guard<std::mutex> lk(self->mu_);
    ++self->subacks_;
    self->cv_.notify_all();
}

void Subscriber::on_publish(mosquitto *, void *obj, int, int, const mosquitto_property *) {
    auto *self = static_cast<Subscriber *>(obj);
    std::lock_guard<std::mutex> lk(self->mu_);
    ++self->pubacks_;
    self->cv_.notify_all();
}

// Runs on the network thread. The message belongs to the library and goes away after the callback,
// so everything is copied into r, and mu_ is taken just for the append.
void Subscriber::on_message(mosquitto *, void *obj, const mosquitto_message *m, const mosquitto_property *props) {
    auto *self = static_cast<Subscriber *>(obj);
    Received r;
    r.at = std::chrono::steady_clock::now();
    r.topic = m->topic;
    if (m->payloadlen > 0) r.payload.assign(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
    r.retained = m->retain;
    // The read functions hand out allocated copies, which are freed here; free accepts the null
    // left by an absent property. The first user property's value is taken, whatever its name.
    char *name = nullptr, *value = nullptr;
    if (mosquitto_property_read_string_pair(props, MQTT_PROP_USER_PROPERTY, &name, &value, false) != nullptr && value)
        r.event_id = value;
    free(name);
    free(value);
    void *cd = nullptr;
    uint16_t cdl = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &cd, &cdl, false) != nullptr && cd)
        r.correlation.assign(static_cast<const char *>(cd), cdl);
    free(cd);
    char *ct = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_CONTENT_TYPE, &ct, false) != nullptr && ct) r.content_type = ct;
    free(ct);
    std::lock_guard<std::mutex> lk(self->mu_);
    self->got_.push_back(std::move(r));
    self->cv_.notify_all();
}

}  // namespace bridgetest
