// Windows implementation of the platform layer: Winsock 2, the Win32 file, memory and time calls,
// and the ANSI code page.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: WSAPoll, inet_pton
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

// After the socket headers it builds on.
#include "platform/ipv4_sockaddr.h"

namespace plat {

static SOCKET raw(socket_t s) { return static_cast<SOCKET>(s); }

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_exiting() {
    // A DLL's exit handlers run while it is detached; at process exit the loader says so.
    using Query = BOOLEAN(WINAPI *)();
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC f = ntdll != nullptr ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
    if (f == nullptr) return false;
    Query q;
    memcpy(&q, &f, sizeof q);
    return q() != 0;
}

// Sockets the library holds open, and clean-ups put off while any is. Winsock closes every socket
// of the process when its last user cleans up, and hands the same handle values out again after
// the next start: a handle still open at a Fini would later close someone else's socket. The
// clean-up therefore waits for the last of them.
namespace {
std::mutex &net_mutex() {
    static std::mutex *m = new std::mutex;  // never destroyed: sockets may close during exit
    return *m;
}
long g_open_sockets = 0;
long g_cleanups_due = 0;

void socket_opened() {
    std::lock_guard<std::mutex> lk(net_mutex());
    ++g_open_sockets;
}

void socket_closed() {
    long due = 0;
    {
        std::lock_guard<std::mutex> lk(net_mutex());
        if (--g_open_sockets == 0) {
            due = g_cleanups_due;
            g_cleanups_due = 0;
        }
    }
    while (due-- > 0) WSACleanup();
}
}  // namespace

void net_startup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void net_cleanup() {
    {
        std::lock_guard<std::mutex> lk(net_mutex());
        if (g_open_sockets > 0) {
            ++g_cleanups_due;
            return;
        }
    }
    WSACleanup();
}

uint32_t inet_addr(const char *text) {
    if (text == nullptr) return INADDR_NONE;
    return ::inet_addr(text);
}

bool parse_ipv4(const char *text, uint32_t *addr_be) {
    if (text == nullptr) return false;
    struct in_addr a;
    if (::inet_pton(AF_INET, text, &a) != 1) return false;
    *addr_be = a.s_addr;
    return true;
}

void inet_ntoa(uint32_t addr, char out[16]) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&addr);
    snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

using detail::ipv4_address;

socket_t tcp_connect_start(uint32_t addr_be, uint16_t port, bool *connected) {
    *connected = false;
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return kInvalidSocket;
    // Not inherited by processes the host starts.
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    u_long one_nb = 1;
    if (ioctlsocket(fd, static_cast<long>(FIONBIO), &one_nb) != 0) {
        closesocket(fd);
        return kInvalidSocket;
    }
    // Frames are written header then body; without this the body would wait for the header's ack.
    BOOL one = TRUE;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    struct sockaddr_in sa = ipv4_address(addr_be, port);
    socket_opened();
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
        *connected = true;
        return fd;
    }
    // Only a connect still under way is worth waiting for.
    if (WSAGetLastError() == WSAEWOULDBLOCK) return fd;
    close_socket(fd);
    return kInvalidSocket;
}

bool tcp_connect_finish(socket_t s) {
    // The outcome is confirmed by asking for the peer: a socket still connecting has none.
    int err = 0;
    int len = sizeof err;
    struct sockaddr_in peer;
    int peer_len = sizeof peer;
    return getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) == 0 && err == 0 &&
           getpeername(raw(s), reinterpret_cast<struct sockaddr *>(&peer), &peer_len) == 0;
}

socket_t tcp_connect(uint32_t addr_be, uint16_t port, int timeout_ms) {
    bool connected = false;
    socket_t fd = tcp_connect_start(addr_be, port, &connected);
    if (fd == kInvalidSocket || connected) return fd;
    if (wait_writable(fd, timeout_ms) && tcp_connect_finish(fd)) return fd;
    close_socket(fd);
    return kInvalidSocket;
}

void shutdown_socket(socket_t s) {
    if (s != kInvalidSocket) ::shutdown(raw(s), SD_BOTH);
}

void close_socket(socket_t s) {
    if (s == kInvalidSocket) return;
    closesocket(raw(s));
    socket_closed();
}

static IoStatus failed_io() { return WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::would_block : IoStatus::error; }

// Winsock counts in int: larger requests are made in pieces.
static int clamp_len(size_t len) { return len > 0x40000000u ? 0x40000000 : static_cast<int>(len); }

IoStatus send_some(socket_t s, const void *buf, size_t len, size_t *n) {
    int r = ::send(raw(s), static_cast<const char *>(buf), clamp_len(len), 0);
    if (r == SOCKET_ERROR) return failed_io();
    *n = static_cast<size_t>(r);
    return IoStatus::ok;
}

IoStatus send_some_pair(socket_t s, const void *a, size_t alen, const void *b, size_t blen, size_t *n) {
    WSABUF bufs[2];
    bufs[0].buf = static_cast<char *>(const_cast<void *>(a));
    bufs[0].len = static_cast<ULONG>(clamp_len(alen));
    bufs[1].buf = static_cast<char *>(const_cast<void *>(b));
    bufs[1].len = static_cast<ULONG>(clamp_len(blen));
    DWORD sent = 0;
    if (WSASend(raw(s), bufs, blen > 0 ? 2 : 1, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) return failed_io();
    *n = sent;
    return IoStatus::ok;
}

IoStatus recv_some(socket_t s, void *buf, size_t len, size_t *n) {
    int r = ::recv(raw(s), static_cast<char *>(buf), clamp_len(len), 0);
    if (r > 0) {
        *n = static_cast<size_t>(r);
        return IoStatus::ok;
    }
    if (r == 0) return IoStatus::closed;
    return failed_io();
}

static bool wait_for(socket_t s, bool write, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left < 0) left = 0;
        fd_set set, err;
        FD_ZERO(&set);
        FD_ZERO(&err);
        FD_SET(raw(s), &set);
        FD_SET(raw(s), &err);  // a failed connect shows here, not as writable
        struct timeval tv;
        tv.tv_sec = static_cast<long>(left / 1000);
        tv.tv_usec = static_cast<long>(left % 1000) * 1000;
        int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &err, &tv);
        if (r > 0) return true;
        if (r == 0) return false;
        if (WSAGetLastError() != WSAEINTR) return false;
    }
}

bool wait_writable(socket_t s, int timeout_ms) { return wait_for(s, true, timeout_ms); }
bool wait_readable(socket_t s, int timeout_ms) { return wait_for(s, false, timeout_ms); }

// The poller keeps its sockets in a list that each wait hands to WSAPoll whole (which has no limit
// on their number); a datagram socket connected to itself wakes a wait, also one that has not
// begun yet: the datagram stays readable until a wait takes it.
struct PollEntry {
    SOCKET s;
    uint64_t tag;
    bool writable;  // a connect under way, reported once
    bool fired;
};
// WSAPoll of older Windows versions never reports a connect that fails: while connects are watched,
// a wait looks at their pending error at least this often.
constexpr int kConnectCheckMs = 50;

static bool connect_failed(SOCKET s) {
    int err = 0;
    int len = sizeof err;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0 || err != 0;
}

struct Poller::State {
    std::mutex mu;  // guards entries
    std::vector<PollEntry> entries;
    SOCKET wake = INVALID_SOCKET;
    std::vector<WSAPOLLFD> fds;  // the waiting thread's own
    std::vector<uint64_t> tags;  // beside fds
};

// A non-blocking datagram socket connected to itself, or INVALID_SOCKET: a byte sent to it keeps
// it readable until a recv takes it, so it wakes a wait that has not begun yet as well.
static SOCKET make_wake_socket() {
    SOCKET w = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (w == INVALID_SOCKET) return w;
    SetHandleInformation(reinterpret_cast<HANDLE>(w), HANDLE_FLAG_INHERIT, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    u_long nb = 1;
    if (::bind(w, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        getsockname(w, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0 ||
        ::connect(w, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        ioctlsocket(w, static_cast<long>(FIONBIO), &nb) != 0) {
        closesocket(w);
        return INVALID_SOCKET;
    }
    return w;
}

static void drain_wake_socket(SOCKET w) {
    char drain[16];
    while (::recv(w, drain, sizeof drain, 0) > 0) {
    }
}

Poller::Poller() {
    // The poller may be made before any Init: it takes a Winsock reference of its own.
    net_startup();
    State *st = new State;
    st->wake = make_wake_socket();
    state_ = st;
}

Poller::~Poller() {
    if (state_->wake != INVALID_SOCKET) closesocket(state_->wake);
    delete state_;
    net_cleanup();
}

bool Poller::ok() const { return state_ != nullptr && state_->wake != INVALID_SOCKET; }

static bool add_entry(Poller::State *st, SOCKET s, uint64_t tag, bool writable) {
    std::lock_guard<std::mutex> lk(st->mu);
    // A handle value already listed belongs to a socket closed without remove(): Winsock reuses
    // the values of closed sockets. The new socket takes its place.
    for (auto &e : st->entries) {
        if (e.s == s) {
            e = PollEntry{s, tag, writable, false};
            return true;
        }
    }
    st->entries.push_back(PollEntry{s, tag, writable, false});
    return true;
}

bool Poller::add(socket_t s, uint64_t tag) {
    if (!add_entry(state_, raw(s), tag, false)) return false;
    wake();  // a wait in progress watches it at once
    return true;
}

bool Poller::add_writable(socket_t s, uint64_t tag) {
    if (!add_entry(state_, raw(s), tag, true)) return false;
    wake();
    return true;
}

void Poller::remove(socket_t s) {
    std::lock_guard<std::mutex> lk(state_->mu);
    auto &v = state_->entries;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].s == raw(s)) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
    }
}

int Poller::wait(uint64_t *tags, int max, int timeout_ms) {
    State &st = *state_;
    st.fds.clear();
    st.tags.clear();
    bool connects = false;
    {
        std::lock_guard<std::mutex> lk(st.mu);
        for (auto &e : st.entries) {
            if (e.fired) continue;
            WSAPOLLFD p;
            p.fd = e.s;
            p.events = e.writable ? POLLWRNORM : POLLRDNORM;
            p.revents = 0;
            st.fds.push_back(p);
            st.tags.push_back(e.tag);
            connects = connects || e.writable;
        }
    }
    WSAPOLLFD w;
    w.fd = st.wake;
    w.events = POLLRDNORM;
    w.revents = 0;
    st.fds.push_back(w);
    int limit = timeout_ms < 0 ? -1 : timeout_ms;
    if (connects && (limit < 0 || limit > kConnectCheckMs)) limit = kConnectCheckMs;
    int r = WSAPoll(st.fds.data(), static_cast<ULONG>(st.fds.size()), limit);
    if (r < 0) r = 0;  // a failed wait reports nothing
    if (st.fds.back().revents != 0) drain_wake_socket(st.wake);
    int n = 0;
    std::lock_guard<std::mutex> lk(st.mu);
    for (size_t i = 0; i + 1 < st.fds.size() && n < max; ++i) {
        // Removed while this wait ran: not reported.
        PollEntry *e = nullptr;
        for (auto &x : st.entries)
            if (x.s == st.fds[i].fd && x.tag == st.tags[i]) e = &x;
        if (e == nullptr || e->fired) continue;
        if ((st.fds[i].revents & POLLNVAL) != 0) {
            // Closed without remove(): that ends its watch, as closing a socket does on POSIX.
            *e = st.entries.back();
            st.entries.pop_back();
            continue;
        }
        bool ready = (st.fds[i].revents & (POLLRDNORM | POLLWRNORM | POLLHUP | POLLERR)) != 0;
        if (!ready && e->writable) ready = connect_failed(e->s);
        if (!ready) continue;
        if (e->writable) e->fired = true;
        tags[n++] = st.tags[i];
    }
    return n;
}

void Poller::wake() {
    char one = 1;
    ::send(state_->wake, &one, 1, 0);
}

// Made as tcp_connect_start makes its sockets: not inherited, non-blocking, counted as open.
static bool adopt_socket(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nb = 1;
    if (ioctlsocket(s, static_cast<long>(FIONBIO), &nb) != 0) {
        closesocket(s);
        return false;
    }
    socket_opened();
    return true;
}

socket_t tcp_listen(uint32_t addr_be, uint16_t port, int backlog, int receive_buffer) {
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET || !adopt_socket(fd)) return kInvalidSocket;
    // Never SO_REUSEADDR: on Windows it lets a second socket bind the same address and port and
    // take connections meant for the first.
    BOOL one = TRUE;
    setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&one), sizeof one);
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receive_buffer), sizeof receive_buffer);
    struct sockaddr_in sa = ipv4_address(addr_be, port);
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        int saved = WSAGetLastError();
        close_socket(fd);
        WSASetLastError(saved);
        return kInvalidSocket;
    }
    return fd;
}

uint16_t local_port(socket_t s) {
    struct sockaddr_in sa;
    int len = sizeof sa;
    if (getsockname(raw(s), reinterpret_cast<struct sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return kNoPort;
    return ntohs(sa.sin_port);
}

IoStatus tcp_accept(socket_t listener, socket_t *out) {
    for (;;) {
        SOCKET fd = ::accept(raw(listener), nullptr, nullptr);
        if (fd != INVALID_SOCKET) {
            if (!adopt_socket(fd)) return IoStatus::error;
            *out = fd;
            return IoStatus::ok;
        }
        int e = WSAGetLastError();
        // A connection reset while it waited is gone; the next one may be there.
        if (e == WSAECONNRESET || e == WSAEINTR) continue;
        return e == WSAEWOULDBLOCK ? IoStatus::would_block : IoStatus::error;
    }
}

void set_no_delay(socket_t s) {
    BOOL one = TRUE;
    setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
}

bool set_receive_buffer(socket_t s, int bytes) {
    return setsockopt(raw(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes) == 0;
}

void reset_socket(socket_t s) {
    if (s == kInvalidSocket) return;
    struct linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    close_socket(s);
}

std::string last_error_text() {
    // Winsock's code when a socket call failed, else the C library's (a file call).
    int code = WSAGetLastError();
    if (code == 0) return strerror(errno);
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    if (n == 0) return "error " + std::to_string(code);
    return std::string(text, n);
}

int wait_any(WaitItem *items, size_t n, int timeout_ms) {
    for (size_t i = 0; i < n; ++i) items[i].ready = false;
    if (n == 0) {
        // WSAPoll refuses an empty list.
        if (timeout_ms > 0) Sleep(static_cast<DWORD>(timeout_ms));
        return kNoneReady;
    }
    WSAPOLLFD fixed[8];
    std::vector<WSAPOLLFD> more;
    WSAPOLLFD *p = fixed;
    if (n > 8) {
        more.resize(n);
        p = more.data();
    }
    for (size_t i = 0; i < n; ++i) {
        p[i].fd = raw(items[i].s);
        p[i].events = items[i].write ? POLLWRNORM : POLLRDNORM;
        p[i].revents = 0;
    }
    int r = WSAPoll(p, static_cast<ULONG>(n), timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0) return WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (size_t i = 0; i < n; ++i) items[i].ready = p[i].revents != 0;
    return r;
}

Wakeup::Wakeup() {
    // Like the poller, a wake-up may be made before any Init: it holds a Winsock reference.
    net_startup();
    SOCKET w = make_wake_socket();
    s_ = w == INVALID_SOCKET ? kInvalidSocket : w;
}

Wakeup::~Wakeup() {
    if (s_ != kInvalidSocket) closesocket(raw(s_));
    net_cleanup();
}

void Wakeup::signal() {
    char one = 1;
    if (s_ != kInvalidSocket) ::send(raw(s_), &one, 1, 0);
}

void Wakeup::clear() {
    if (s_ != kInvalidSocket) drain_wake_socket(raw(s_));
}

int64_t now_ms() {
    static const int64_t freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    int64_t t = static_cast<int64_t>(c.QuadPart);
    return t / freq * 1000 + t % freq * 1000 / freq;
}

void sleep_ms(int ms) { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

LocalTime local_time() {
    __time64_t t = _time64(nullptr);
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    _localtime64_s(&tmv, &t);
    return LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec};
}

bool file_exists(const char *path) { return path != nullptr && _access(path, 0) == 0; }

std::FILE *open_regular_file(const char *path, bool *irregular) {
    if (irregular != nullptr) *irregular = false;
    if (path == nullptr) return nullptr;
    // Opened once and its type read from the handle, so the file checked is the file read. A
    // directory opens only with backup semantics; a device or pipe is no disk file.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (irregular != nullptr) *irregular = true;
        CloseHandle(h);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (f == nullptr) _close(fd);
    return f;
}

bool list_directory(const char *path, std::vector<std::string> *names) {
    if (path == nullptr) return false;
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA e;
    HANDLE h = FindFirstFileA(pattern.c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return false;  // a folder lists "." at least
    do {
        if (strcmp(e.cFileName, ".") != 0 && strcmp(e.cFileName, "..") != 0) names->push_back(e.cFileName);
    } while (FindNextFileA(h, &e));
    FindClose(h);
    return true;
}

bool replace_file(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Standard input read by a thread of its own: a console or an anonymous pipe has no wait with a
// time-out that works on both (and under Wine). The thread blocks in ReadFile and is never joined:
// the process ends it. Its state is never destroyed, since the thread may still use it at exit.
namespace {
struct StdinState {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::string data;  // read and not yet taken
    bool ended = false;
    bool started = false;
};
StdinState &stdin_state() {
    static StdinState *st = new StdinState;
    return *st;
}
void stdin_reader(StdinState *st, HANDLE in) {
    char buf[4096];
    for (;;) {
        DWORD got = 0;
        BOOL ok = ReadFile(in, buf, sizeof buf, &got, nullptr);
        std::lock_guard<std::mutex> lk(st->mu);
        if (!ok || got == 0) {
            st->ended = true;
            st->cv.notify_all();
            return;
        }
        st->data.append(buf, got);
        st->cv.notify_all();
    }
}
}  // namespace

IoStatus read_stdin(void *buf, size_t len, size_t *n, int timeout_ms) {
    StdinState &st = stdin_state();
    std::unique_lock<std::mutex> lk(st.mu);
    if (!st.started) {
        st.started = true;
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) {
            st.ended = true;
        } else {
            std::thread(stdin_reader, &st, in).detach();
        }
    }
    auto ready = [&] { return !st.data.empty() || st.ended; };
    if (timeout_ms < 0)
        st.cv.wait(lk, ready);
    else
        st.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready);
    if (st.data.empty()) return st.ended ? IoStatus::closed : IoStatus::would_block;
    size_t take = len < st.data.size() ? len : st.data.size();
    memcpy(buf, st.data.data(), take);
    st.data.erase(0, take);
    *n = take;
    return IoStatus::ok;
}

namespace {
void (*volatile g_stop_fn)() = nullptr;
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (g_stop_fn != nullptr) g_stop_fn();
    return TRUE;
}
}  // namespace

void on_stop_request(void (*fn)()) {
    g_stop_fn = fn;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool narrow_to_utf8(const char *in, char *out, size_t out_cap, size_t utf16_units) {
    if (in == nullptr || out == nullptr || out_cap == 0 || utf16_units == 0) return false;
    // From the ANSI code page, with at most utf16_units units including the NUL; a text that needs
    // more, or holds bytes the code page does not define, fails.
    std::vector<wchar_t> wide(utf16_units);
    int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in, -1, wide.data(), static_cast<int>(utf16_units));
    if (units <= 0) return false;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, out, static_cast<int>(out_cap), nullptr, nullptr);
    return bytes > 0;
}

static size_t page_size() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

static size_t page_rounded(size_t size) {
    size_t page = page_size();
    return (size + page - 1) / page * page;
}

void *alloc_zeroed_pages(size_t size) {
    size_t len = page_rounded(size);
    size_t guard = page_size();
    // The guard page is reserved and never committed: touching it faults.
    void *p = VirtualAlloc(nullptr, len + guard, MEM_RESERVE, PAGE_NOACCESS);
    if (p == nullptr) return nullptr;
    if (VirtualAlloc(p, len, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    return p;
}

void free_zeroed_pages(void *p, size_t size) {
    (void)size;
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace plat
