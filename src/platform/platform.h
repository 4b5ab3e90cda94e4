// The OS boundary: sockets, readiness waits, a poller, clocks, local time, files and code-page
// conversion. Threads and locks are the C++ standard library's. Nothing outside this folder includes
// an OS header; a port to another system replaces platform_*.cpp only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

// One pause between the looks of a spinning thread: it tells the processor that this is a wait,
// so that the other hardware thread of the core runs on and the loop's exit is not mispredicted.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

// The longest a thread spins for something it expects: beyond this, sleeping and being woken costs
// less processor time than watching.
constexpr int kSpinMicros = 50;

// Spins until done() or the point `until`, whichever comes first. True when done() came true.
template <class F>
bool spin_until(F done, std::chrono::steady_clock::time_point until) {
    for (int i = 0;; ++i) {
        if (done()) return true;
        if ((i & 15) == 15 && std::chrono::steady_clock::now() >= until) return false;
        cpu_pause();
    }
}

// Spins for at most kSpinMicros while done() is false.
template <class F>
bool spin_until(F done) {
    return spin_until(done, std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros));
}

// Whether a queue's consumer watches for its next item before sleeping: only while items have
// been coming close together (a burst). A consumer woken a second after its last item (a tick, a
// lone report) sleeps again at once, so an idle connection never spins.
class BurstGauge {
  public:
    // Waits on an empty queue: lk (held) guards it, cv is signalled with it, until ready(). In a
    // burst it first spins, with lk let go, until arrived() (read without the lock). have_item()
    // tells afterwards whether the wait ended with an item (rather than a tick or a stop).
    template <class Lock, class Cond, class Arrived, class Ready, class HaveItem>
    void wait(Lock &lk, Cond &cv, Arrived arrived, Ready ready, HaveItem have_item) {
        auto began = std::chrono::steady_clock::now();
        if (bursting_) {
            lk.unlock();
            spin_until(arrived);
            lk.lock();
        }
        cv.wait(lk, ready);
        if (have_item())
            bursting_ = std::chrono::steady_clock::now() - began <= std::chrono::microseconds(kSpinMicros);
        else
            calm();
    }
    bool bursting() const { return bursting_; }
    // Something else woke the consumer (a tick, a status change): the next item is not known to be near.
    void calm() { bursting_ = false; }

  private:
    bool bursting_ = false;
};

#ifdef _WIN32
// Winsock's SOCKET (an unsigned pointer-sized handle) and its INVALID_SOCKET.
using socket_t = uintptr_t;
constexpr socket_t kInvalidSocket = ~static_cast<uintptr_t>(0);
#else
using socket_t = int;
constexpr socket_t kInvalidSocket = -1;
#endif

// This process's id: a child made by fork has another one, and none of the threads its parent's
// library started.
long process_id();
// True while the process ends with the library's exit handler running late: on Windows, after
// ExitProcess has ended every other thread (a thread that held a lock then never releases it, so
// nothing may be waited for). False on POSIX, where exit handlers run before the threads end.
bool process_exiting();

// Start and clean-up of the system's socket layer (Winsock's WSAStartup and WSACleanup; nothing on
// POSIX). Each start is ended by one clean-up.
void net_startup();
void net_cleanup();

// IPv4 text to a 32-bit value in network byte order; INADDR_NONE (all ones) when the text is no
// address, as inet_addr does.
uint32_t inet_addr(const char *text);
// 32-bit value in network byte order to dotted text; out needs 16 bytes.
void inet_ntoa(uint32_t addr, char out[16]);
// A complete dotted IPv4 text ("192.0.2.10"), nothing before or after it: true with the address in
// network order. inet_addr also takes shortened forms and stops at a blank, leaving trailing text.
bool parse_ipv4(const char *text, uint32_t *addr_be);

// Non-blocking IPv4 TCP socket connected to addr:port within timeout_ms, or kInvalidSocket.
// The socket stays non-blocking and never raises SIGPIPE.
socket_t tcp_connect(uint32_t addr_be, uint16_t port, int timeout_ms);
// The same connect without waiting: a non-blocking socket (made as tcp_connect makes it) whose
// handshake is under way, or already complete when *connected is set true. kInvalidSocket when the
// connect failed at once (refused on the spot, no route) or no socket could be made. The caller
// watches the socket for writability (wait_writable, Poller::add_writable) and then asks
// tcp_connect_finish, or gives up by closing it.
socket_t tcp_connect_start(uint32_t addr_be, uint16_t port, bool *connected);
// For a socket of tcp_connect_start that polled writable (or whose wait ran out): true when its
// handshake has succeeded, false when it failed or is still under way. Never waits.
bool tcp_connect_finish(socket_t s);
void close_socket(socket_t s);
// Ends both directions of s without closing it: a thread writing on s, or waiting for it to become
// writable, returns at once with a failure. The descriptor stays valid until close_socket.
void shutdown_socket(socket_t s);

enum class IoStatus { ok, would_block, closed, error };
// One send or recv; *n gets the count when ok.
IoStatus send_some(socket_t s, const void *buf, size_t len, size_t *n);
// One send of two pieces, the first and then the second (which may be empty), in one write.
IoStatus send_some_pair(socket_t s, const void *a, size_t alen, const void *b, size_t blen, size_t *n);
IoStatus recv_some(socket_t s, void *buf, size_t len, size_t *n);
// Readiness waits: true when ready within timeout_ms.
bool wait_writable(socket_t s, int timeout_ms);
bool wait_readable(socket_t s, int timeout_ms);

// What a server needs (the emulated camera): a listening socket, accepted connections, a wait over
// a few sockets and a wake-up for it.

// Non-blocking IPv4 TCP socket listening on addr_be:port (port 0: any free one), or kInvalidSocket.
// On POSIX a port whose earlier connections still linger in TIME_WAIT binds at once (SO_REUSEADDR,
// which there never lets two listeners share a port); on Windows, where SO_REUSEADDR would let a
// second bind take over the port, the bind is exclusive (SO_EXCLUSIVEADDRUSE). receive_buffer > 0
// sets SO_RCVBUF before the bind, so that accepted sockets inherit it with its window scale.
socket_t tcp_listen(uint32_t addr_be, uint16_t port, int backlog, int receive_buffer);
// The local port s is bound to (host order), 0 when it cannot be read.
uint16_t local_port(socket_t s);
constexpr uint16_t kNoPort = 0;  // local_port of a socket that has none (not bound, or no IPv4 socket)
// One accept on a listening socket: ok with *out a non-blocking socket made as tcp_connect makes
// its own (never raising SIGPIPE, not inherited by child processes), would_block when no connection
// is waiting, error when the process ran out of descriptors or the listener failed.
IoStatus tcp_accept(socket_t listener, socket_t *out);
// TCP_NODELAY on s: each write leaves at once instead of waiting for the previous one's ack.
void set_no_delay(socket_t s);
// SO_RCVBUF of s; false when refused.
bool set_receive_buffer(socket_t s, int bytes);
// Closes s with a reset instead of an orderly end (SO_LINGER with a zero time-out): the peer's
// next read fails at once.
void reset_socket(socket_t s);
// The reason the last socket or file call of this thread failed, as text.
std::string last_error_text();

// One socket of a wait_any: watched for reading (write false) or writing; ready is set when it is
// readable (writable), has failed or was hung up.
struct WaitItem {
    socket_t s;
    bool write;
    bool ready;
};
// Waits until one of the n items is ready or timeout_ms has passed (< 0: no limit). Returns how
// many are ready: kNoneReady on time-out or an interrupted wait, -1 when the wait itself failed.
int wait_any(WaitItem *items, size_t n, int timeout_ms);
constexpr int kNoneReady = 0;

// A wake-up a wait_any watches (its socket() for reading): readable from a signal() until clear().
// Any thread may signal; every thread waiting on it sees the signal until it is cleared.
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;
    bool ok() const { return s_ != kInvalidSocket; }
    socket_t socket() const { return s_; }
    void signal();
    // Takes away every signal given so far.
    void clear();

  private:
    socket_t s_ = kInvalidSocket;
};

// Readiness poller over any number of sockets (no descriptor-number limit). A socket added while
// another thread waits is watched at once.
class Poller {
  public:
    Poller();
    ~Poller();
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;
    bool ok() const;
    bool add(socket_t s, uint64_t tag);
    // Watches s for writability instead (a connect of tcp_connect_start completing or failing):
    // wait() reports its tag once, when it becomes writable or fails; remove() or closing s ends
    // the watch. A socket is watched either for reading or for writing, not both.
    bool add_writable(socket_t s, uint64_t tag);
    void remove(socket_t s);
    // Waits for readable (or writable, above) sockets (timeout_ms < 0: no limit); fills tags,
    // returns their number,
    // 0 on time-out or wake-up.
    int wait(uint64_t *tags, int max, int timeout_ms);
    // Ends a wait in progress (or the next one) at once.
    void wake();

#ifdef _WIN32
    struct State;  // the Windows implementation's own

  private:
    State *state_ = nullptr;
#else
  private:
    int fd_ = -1;
    int wake_fd_ = -1;
#endif
};

// Zero-filled memory for the big buffers, straight from the OS: a page costs memory only once it
// is written, also after such blocks were freed before (the C heap would then hand out reused
// memory that calloc must clear, touching every page). A page that cannot be touched follows the
// block, so an overrun faults at once. nullptr on failure.
void *alloc_zeroed_pages(size_t size);
void free_zeroed_pages(void *p, size_t size);
// The owner of one such allocation; get() is nullptr when it could not be made.
class ZeroedPages {
  public:
    explicit ZeroedPages(size_t size) : size_(size), p_(static_cast<unsigned char *>(alloc_zeroed_pages(size))) {}
    ~ZeroedPages() { free_zeroed_pages(p_, size_); }
    ZeroedPages(const ZeroedPages &) = delete;
    ZeroedPages &operator=(const ZeroedPages &) = delete;
    unsigned char *get() const { return p_; }

  private:
    size_t size_;
    unsigned char *p_;
};

// Monotonic milliseconds.
int64_t now_ms();
void sleep_ms(int ms);

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime local_time();

// Whether a path exists (what the uploads check before anything else).
bool file_exists(const char *path);
// Opens path for reading in byte mode when it is a regular file, without ever blocking: a FIFO,
// device or directory could hold the caller until a writer appears, or never end. nullptr when it
// cannot be opened; *irregular (when given) is then true if it opened but is no regular file.
std::FILE *open_regular_file(const char *path, bool *irregular);

// The names in directory path ("." and ".." left out), in the order the system lists them; false
// when it cannot be read.
bool list_directory(const char *path, std::vector<std::string> *names);
// Renames from to to, replacing a file to that exists (POSIX rename; Windows' own refuses then), so
// that a reader of to sees the old file or the new one, never a part.
bool replace_file(const char *from, const char *to);

// Standard input of a program, read without blocking its caller longer than timeout_ms: ok with *n
// bytes, would_block when nothing came in time, closed at its end or when it cannot be read. On
// Windows, where a console or pipe cannot be waited for with the sockets, a thread of its own reads
// it and is left to end with the process.
IoStatus read_stdin(void *buf, size_t len, size_t *n, int timeout_ms);
// Calls fn when the user asks the program to end: SIGINT and SIGTERM on POSIX (where SIGPIPE is
// ignored from then on, so that a closed output pipe fails writes instead of ending the program),
// Ctrl-C, Ctrl-Break and the console's closing on Windows. fn may only set a flag: on POSIX it runs
// in a signal handler.
void on_stop_request(void (*fn)());

// The host's narrow text (the locale's character set after its setlocale; on Windows the ANSI
// code page) to UTF-8, through
// UTF-16 with at most utf16_units units and at most out_cap bytes including the NUL. False when the
// text does not convert or does not fit.
bool narrow_to_utf8(const char *in, char *out, size_t out_cap, size_t utf16_units);

}  // namespace plat
