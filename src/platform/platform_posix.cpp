// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <string>

// After the socket headers it builds on.
#include "platform/ipv4_sockaddr.h"

namespace plat {

long process_id() { return static_cast<long>(::getpid()); }

bool process_exiting() { return false; }

void net_startup() {}
void net_cleanup() {}

uint32_t inet_addr(const char *text) {
    if (text == nullptr) return INADDR_NONE;
    return ::inet_addr(text);
}

bool parse_ipv4(const char *text, uint32_t *addr_be) {
    if (text == nullptr) return false;
    struct in_addr a;
    // inet_pton returns 1 for a full four-part address and 0 for other text, so on false *addr_be
    // keeps its old value.
    if (::inet_pton(AF_INET, text, &a) != 1) return false;
    *addr_be = a.s_addr;
    return true;
}

void inet_ntoa(uint32_t addr, char out[16]) {
    struct in_addr a;
    a.s_addr = addr;
    if (::inet_ntop(AF_INET, &a, out, 16) == nullptr) out[0] = '\0';
}

// Reads the flags first and adds one bit, since F_SETFL replaces the whole set.
static bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

using detail::ipv4_address;

socket_t tcp_connect_start(uint32_t addr_be, uint16_t port, bool *connected) {
    *connected = false;
    // Close-on-exec is set by the creating call itself, so a fork and exec in another thread can't
    // inherit the descriptor in between.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    if (!set_nonblocking(fd)) {
        ::close(fd);
        return kInvalidSocket;
    }
    // Frames are written header then body; without this the body would wait for the header's ack.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in sa = ipv4_address(addr_be, port);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        *connected = true;
        return fd;
    }
    // A connect that fails at once (no route, refused on the spot) leaves a closed socket that polls
    // writable with no pending error: only one still in progress is worth waiting for.
    if (errno == EINPROGRESS) return fd;
    ::close(fd);
    return kInvalidSocket;
}

bool tcp_connect_finish(socket_t s) {
    // The outcome is confirmed by asking for the peer: a socket still connecting has none.
    int err = 0;
    socklen_t len = sizeof err;
    struct sockaddr_in peer;
    socklen_t peer_len = sizeof peer;
    // Reading SO_ERROR also clears it, so after a failure a second call would find err 0; the peer
    // query still makes that call return false.
    return getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
           getpeername(s, reinterpret_cast<struct sockaddr *>(&peer), &peer_len) == 0;
}

socket_t tcp_connect(uint32_t addr_be, uint16_t port, int timeout_ms) {
    bool connected = false;
    socket_t fd = tcp_connect_start(addr_be, port, &connected);
    // Both early ends return fd as it is: the invalid value, or a socket whose handshake needs no
    // wait. The rest goes through one wait and one check, and a socket that fails either is closed
    // here.
    if (fd == kInvalidSocket || connected) return fd;
    if (wait_writable(fd, timeout_ms) && tcp_connect_finish(fd)) return fd;
    ::close(fd);
    return kInvalidSocket;
}

void close_socket(socket_t s) {
    if (s >= 0) ::close(s);
}

void shutdown_socket(socket_t s) {
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

// The count may be less than len when the socket's buffer is nearly full, so the caller has to
// send the rest itself. *n is written only with ok.
IoStatus send_some(socket_t s, const void *buf, size_t len, size_t *n) {
    for (;;) {
        ssize_t r = ::send(s, buf, len, MSG_NOSIGNAL);
        if (r >= 0) {
            *n = static_cast<size_t>(r);
            return IoStatus::ok;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::would_block;
        return IoStatus::error;
    }
}

// Uses sendmsg because writev takes no flags and so could not suppress SIGPIPE. The count runs
// over both pieces: with alen 20 and blen 100, *n = 50 means the first piece is gone and 30 bytes
// of the second.
IoStatus send_some_pair(socket_t s, const void *a, size_t alen, const void *b, size_t blen, size_t *n) {
    struct iovec iov[2];
    iov[0].iov_base = const_cast<void *>(a);
    iov[0].iov_len = alen;
    iov[1].iov_base = const_cast<void *>(b);
    iov[1].iov_len = blen;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    // An empty second piece is left out of the message, so its pointer is not handed over for use.
    msg.msg_iovlen = blen > 0 ? 2 : 1;
    for (;;) {
        ssize_t r = ::sendmsg(s, &msg, MSG_NOSIGNAL);
        if (r >= 0) {
            *n = static_cast<size_t>(r);
            return IoStatus::ok;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::would_block;
        return IoStatus::error;
    }
}

IoStatus recv_some(socket_t s, void *buf, size_t len, size_t *n) {
    for (;;) {
        ssize_t r = ::recv(s, buf, len, 0);
        if (r > 0) {
            *n = static_cast<size_t>(r);
            return IoStatus::ok;
        }
        // Zero is the peer's orderly end of a stream. A call with len 0 can return zero as well,
        // so the caller must offer room for at least one byte.
        if (r == 0) return IoStatus::closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::would_block;
        return IoStatus::error;
    }
}

// The deadline is fixed once, so interrupting signals shorten the next poll instead of restarting
// the full time. A negative timeout_ms gives a deadline already past and thus a single look,
// unlike wait_any, where it means no limit.
static bool wait_for(socket_t s, short events, int timeout_ms) {
    struct pollfd p;
    p.fd = s;
    p.events = events;
    p.revents = 0;
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int left = static_cast<int>(deadline - now_ms());
        // A negative time would make poll wait without limit.
        if (left < 0) left = 0;
        int r = ::poll(&p, 1, left);
        // poll reports errors and hang-ups unasked. They count as ready so that the caller's next
        // send or recv picks up the failure; an invalid descriptor (POLLNVAL) does not.
        if (r > 0) return (p.revents & (events | POLLERR | POLLHUP)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool wait_writable(socket_t s, int timeout_ms) { return wait_for(s, POLLOUT, timeout_ms); }
bool wait_readable(socket_t s, int timeout_ms) { return wait_for(s, POLLIN, timeout_ms); }

socket_t tcp_listen(uint32_t addr_be, uint16_t port, int backlog, int receive_buffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    struct sockaddr_in sa = ipv4_address(addr_be, port);
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        // close may change errno, and last_error_text reads it afterwards to tell why the bind or
        // listen failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return kInvalidSocket;
    }
    return fd;
}

uint16_t local_port(socket_t s) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    // The family is checked before sin_port is read, as another family lays out its address
    // differently. A socket not yet bound reports port 0, which equals kNoPort.
    if (getsockname(s, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET) return kNoPort;
    return ntohs(sa.sin_port);
}

IoStatus tcp_accept(socket_t listener, socket_t *out) {
    for (;;) {
        // On Linux an accepted socket does not take over the listener's non-blocking mode, so both
        // flags are given again.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            *out = fd;
            return IoStatus::ok;
        }
        // A connection reset while it waited is gone; the next one may be there.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::would_block;
        return IoStatus::error;
    }
}

void set_no_delay(socket_t s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool set_receive_buffer(socket_t s, int bytes) {
    return setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

// Data not yet sent is thrown away. The descriptor is closed here too, so close_socket must not
// follow: the number may already belong to another socket.
void reset_socket(socket_t s) {
    if (s < 0) return;
    struct linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
}

// errno holds the reason only until another call changes it, so this has to be asked right after
// the failure.
std::string last_error_text() { return strerror(errno); }

int wait_any(WaitItem *items, size_t n, int timeout_ms) {
    // Up to 8 items are polled from the stack; a ninth moves the whole set to the heap.
    struct pollfd fixed[8];
    std::vector<struct pollfd> more;
    struct pollfd *p = fixed;
    if (n > 8) {
        more.resize(n);
        p = more.data();
    }
    for (size_t i = 0; i < n; ++i) {
        p[i].fd = items[i].s;
        p[i].events = items[i].write ? POLLOUT : POLLIN;
        p[i].revents = 0;
        items[i].ready = false;
    }
    int r = ::poll(p, static_cast<nfds_t>(n), timeout_ms);
    // An interrupted wait looks like a time-out, with every ready flag false from the loop above;
    // the time left is not waited out here.
    if (r < 0) return errno == EINTR ? kNoneReady : -1;
    // Any reported bit counts, including errors, hang-ups and an invalid descriptor, so a broken
    // socket can't go unnoticed.
    for (size_t i = 0; i < n; ++i) items[i].ready = p[i].revents != 0;
    return r;
}

// The eventfd is a counter starting at 0, which is not readable. Each signal adds 1, so one given
// before the wait begins is not lost.
Wakeup::Wakeup() { s_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

Wakeup::~Wakeup() {
    if (s_ >= 0) ::close(s_);
}

void Wakeup::signal() {
    uint64_t one = 1;
    // Non-blocking, so a full counter makes the write fail rather than hang; the descriptor is
    // readable then anyway.
    if (s_ >= 0) (void)!::write(s_, &one, sizeof one);
}

void Wakeup::clear() {
    uint64_t v;
    if (s_ >= 0) (void)!::read(s_, &v, sizeof v);  // an eventfd's read takes its whole count
}

Poller::Poller() {
    fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ >= 0 && wake_fd_ >= 0) {
        struct epoll_event ev;
        memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN;
        // This tag marks the wake-up descriptor in wait(). A socket added with the same tag would
        // be taken for a wake-up and never reported.
        ev.data.u64 = UINT64_MAX;
        epoll_ctl(fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    }
}

bool Poller::ok() const { return fd_ >= 0 && wake_fd_ >= 0; }

Poller::~Poller() {
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Poller::add(socket_t s, uint64_t tag) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    // Level-triggered: a socket with unread data is reported by each wait until it is read empty.
    // EPOLLRDHUP also reports a peer that has ended its sending side.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = tag;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, s, &ev) == 0;
}

bool Poller::add_writable(socket_t s, uint64_t tag) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    // A connected socket stays writable, so without EPOLLONESHOT each wait would return at once
    // with it. After its report the socket is still registered but silent, and add() for reading
    // fails until remove() has taken it out.
    ev.events = EPOLLOUT | EPOLLONESHOT;
    ev.data.u64 = tag;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, s, &ev) == 0;
}

void Poller::remove(socket_t s) {
    // A removal ignores the event, but old Linux kernels refuse a null pointer here.
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    epoll_ctl(fd_, EPOLL_CTL_DEL, s, &ev);
}

int Poller::wait(uint64_t *tags, int max, int timeout_ms) {
    struct epoll_event evs[256];
    // Ready sockets beyond the 256 are not lost: they stay ready and come with a later wait.
    if (max > 256) max = 256;
    int r = epoll_wait(fd_, evs, max, timeout_ms);
    if (r < 0) r = 0;  // an interrupted or failed wait reports nothing
    int n = 0;
    for (int i = 0; i < r; ++i) {
        // The wake-up uses one of the max places but yields no tag: a wake-up and three sockets
        // return 3, a wake-up alone returns 0.
        if (evs[i].data.u64 == UINT64_MAX) {
            uint64_t v;
            // Reads until the non-blocking descriptor is empty; a count left in it would end every
            // later wait at once.
            while (::read(wake_fd_, &v, sizeof v) > 0) {
            }
            continue;
        }
        tags[n++] = evs[i].data.u64;
    }
    return n;
}

// Several wakes before the next wait add up in the counter and end that one wait only.
void Poller::wake() {
    uint64_t one = 1;
    ssize_t r = ::write(wake_fd_, &one, sizeof one);
    (void)r;
}

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, which could overflow a 32-bit time_t. 12
    // s and 345678901 ns give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
    struct timespec ts;
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupted nanosleep writes the time left into ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

LocalTime local_time() {
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    // struct tm counts years from 1900 and months from 0: tm_year 100 with tm_mon 0 is January
    // 2000.
    return LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec};
}

// Tests existence only: a directory passes, and so does a file the process may not read.
bool file_exists(const char *path) { return path != nullptr && ::access(path, F_OK) == 0; }

std::FILE *open_regular_file(const char *path, bool *irregular) {
    if (irregular != nullptr) *irregular = false;
    if (path == nullptr) return nullptr;
    // Non-blocking, so that opening a FIFO without a writer returns at once; the type is then read
    // from the descriptor itself, so the file checked is the file read.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (irregular != nullptr) *irregular = true;
        ::close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed for the open alone, so the stream is handed out without it.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "rb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; after a failure it
    // is still ours to close.
    if (f == nullptr) ::close(fd);
    return f;
}

bool list_directory(const char *path, std::vector<std::string> *names) {
    if (path == nullptr) return false;
    DIR *d = opendir(path);
    if (d == nullptr) return false;
    while (struct dirent *e = readdir(d)) {
        // Names are appended, so whatever the vector held before stays in front of them.
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    }
    closedir(d);
    return true;
}

// rename works within one file system only, so both paths must lie on the same one; otherwise this
// returns false.
bool replace_file(const char *from, const char *to) { return ::rename(from, to) == 0; }

IoStatus read_stdin(void *buf, size_t len, size_t *n, int timeout_ms) {
    // Raw reads: stdio's buffer would hide a second line from the wait.
    struct pollfd p;
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    p.revents = 0;
    int r = ::poll(&p, 1, timeout_ms);
    // An interruption is reported like a time-out, so the caller gets control back and can look at
    // a flag its stop function has set.
    if (r == 0 || (r < 0 && errno == EINTR)) return IoStatus::would_block;
    if (r < 0) return IoStatus::closed;
    ssize_t got;
    do {
        got = ::read(STDIN_FILENO, buf, len);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoStatus::would_block;
    // A closed pipe also ends the poll; the read then gives 0, the end of input.
    if (got <= 0) return IoStatus::closed;
    *n = static_cast<size_t>(got);
    return IoStatus::ok;
}

namespace {
void (*volatile g_stop_fn)() = nullptr;
void on_stop_signal(int) {
    if (g_stop_fn != nullptr) g_stop_fn();
}
}  // namespace

void on_stop_request(void (*fn)()) {
    // Set before the handlers are installed, so the first signal already finds it. There is one
    // place for a function: a later call replaces the earlier one.
    g_stop_fn = fn;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    // Interrupted reads and writes resume by themselves, but poll and epoll_wait fail with EINTR
    // even so, which lets wait_any, Poller::wait and read_stdin return early after a signal.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// One iconv conversion of a whole NUL-terminated input; false when it does not convert or fit.
static bool convert(const char *from, const char *to, const char *in, size_t in_len, char *out, size_t out_cap,
                    size_t *out_len) {
    // iconv_open takes the target first, the reverse of this function's order.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char *src = const_cast<char *>(in);
    size_t src_left = in_len;
    char *dst = out;
    size_t dst_left = out_cap;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // iconv returns how many characters it converted irreversibly, so only -1 is a failure: an
    // invalid or cut-off sequence, or no room left in out.
    bool ok = r != static_cast<size_t>(-1) && src_left == 0;
    // The call without input writes the closing shift sequence that a stateful character set may
    // need, and fails when that doesn't fit.
    if (ok) ok = iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (ok) *out_len = out_cap - dst_left;
    return ok;
}

bool narrow_to_utf8(const char *in, char *out, size_t out_cap, size_t utf16_units) {
    if (in == nullptr || out == nullptr || out_cap == 0) return false;
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || codeset[0] == '\0') codeset = "ANSI_X3.4-1968";
    // The C locale's "ANSI_X3.4-1968" refuses bytes above 0x7F, as a strict code page would.
    std::string u16(utf16_units * 2, '\0');
    size_t u16_len = 0;
    // Naming the byte order keeps iconv from writing a byte order mark, which would take a unit
    // and turn up in the UTF-8 text.
    if (!convert(codeset, "UTF-16LE", in, strlen(in), &u16[0], u16.size(), &u16_len)) return false;
    // With utf16_units 4, three plain characters give 6 bytes and 3 + 1 fits, while four give 4 +
    // 1 and are refused. A character beyond U+FFFF takes two units.
    if (u16_len / 2 + 1 > utf16_units) return false;  // the NUL needs a unit too
    size_t u8_len = 0;
    if (!convert("UTF-16LE", "UTF-8", u16.data(), u16_len, out, out_cap, &u8_len)) return false;
    // The conversion may fill out to its last byte, leaving no place for the NUL. On false, out
    // can hold converted bytes without a terminator.
    if (u8_len + 1 > out_cap) return false;
    out[u8_len] = '\0';
    return true;
}

static size_t page_rounded(size_t size) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 1 gives 4096, 4096 stays, and 5000 gives
    // 8192.
    return (size + page - 1) / page * page;
}

void *alloc_zeroed_pages(size_t size) {
    size_t len = page_rounded(size);
    size_t guard = page_rounded(1);
    void *p = mmap(nullptr, len + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Protection works on whole pages, so an overrun faults from the rounded end: for 5000 bytes
    // on 4096-byte pages, at offset 8192.
    if (mprotect(static_cast<unsigned char *>(p) + len, guard, PROT_NONE) != 0) {
        munmap(p, len + guard);
        return nullptr;
    }
    return p;
}

void free_zeroed_pages(void *p, size_t size) {
    // The mapped length is computed again from size, so it must be the size given to
    // alloc_zeroed_pages; another could leave pages mapped or unmap a neighbour's. Null is
    // accepted, so ZeroedPages can be destroyed after a failed allocation.
    if (p != nullptr) munmap(p, page_rounded(size) + page_rounded(1));
}

}  // namespace plat
