// Connection manager: managed TCP connections that outlive their sockets, read by one poll
// thread, handed on in order by one worker thread per connection, and re-opened with back-off by
// the reconnect thread, which also ticks every connected connection once a second.
#pragma once

#include <cstdint>

namespace zev {

struct SmConnection;

// Kinds of data-callback calls made with bytes == nullptr.
constexpr int kSmDropped = 0;       // the connection was dropped (not made after DropReason::kNoReconnect)
constexpr int kSmReopened = 1;      // the reconnect thread opened a new socket
constexpr int kSmTick = -1;         // one reconnect period passed while connected
constexpr int kSmStreamStart = -2;  // the next bytes are the first of a new socket (worker thread)

// Why a connection is dropped: to be re-opened by the reconnect thread, or for good (the camera
// refused the login). The number is the one the channel has always carried.
enum class DropReason : int { kReconnect = 0, kNoReconnect = 7 };

// bytes != nullptr: `length` bytes arrived (worker thread, in order). Otherwise one of the kinds.
using SmDataCallback = void (*)(const unsigned char *bytes, int length, void *context);

// May handle a read on the poll thread instead of the worker: called only while the worker is idle,
// its queue empty and the read belongs to the socket the worker last handed on, so the two never run
// at once and the order of reads is kept. Returns false to leave the read to the worker. It must not
// send, drop or close anything, nor block: the poll thread reads every connection.
using SmInlineCallback = bool (*)(const unsigned char *bytes, int length, void *context);

// Process-wide threads. sm_init returns true when the poll thread runs.
bool sm_init();
void sm_fini();
void sm_reconnect_start();
void sm_reconnect_stop();

// Opens the first socket and starts the worker; nullptr when unreachable. The handshake may take up
// to 3 s (a refusal or a missing route fails at once); no lock is held meanwhile.
SmConnection *sm_connect(const char *address, uint16_t port, SmDataCallback callback, void *context,
                         SmInlineCallback inline_callback = nullptr);
// Unregisters, closes, stops the worker and frees. Must not run on the connection's worker.
void sm_close(SmConnection *conn);

enum class SmSendResult { ok, header_failed, body_failed, not_logged_in };
// What a frame is to the socket's session. Nothing but the login goes out on a socket until its
// login frame has been written, and nothing after its logout frame.
enum class SmFrameKind {
    session,  // every frame of a logged-in socket: commands, heartbeats, acknowledgements
    login,    // the login: allowed on any socket; marks it logged in once written whole
    logout,   // the logout: a session frame that ends the socket's session once written whole
};
// Sends one frame (header then body), one whole frame at a time, within sm_send_allowance_ms of its
// size (no wait of its own is limited otherwise). A send that stops part-way fails
// and drops the connection: the stream would no longer be framed. A session frame on a socket whose
// login has not been written (or whose logout has) is not sent: not_logged_in. *generation (when
// given) receives the generation of the socket the frame was offered to, 0 when there was none.
SmSendResult sm_send_frame(SmConnection *conn, const void *header, int header_len, const void *body, int body_len,
                           SmFrameKind kind = SmFrameKind::session, uint64_t *generation = nullptr);
// How long a frame of that many bytes may take to be written: 3 s plus 1 s per 16 KiB.
int64_t sm_send_allowance_ms(int64_t bytes);
// Closes the socket, empties the queue and reports kSmDropped unless DropReason::kNoReconnect is set.
// The report is made before the connection mutex is let go, so a re-open that follows it is always
// reported after it.
void sm_drop(SmConnection *conn);
// The same, only while the connection's socket is still the one of that generation: an outcome
// that belongs to one socket never drops its successor. DropReason::kNoReconnect is set together
// with the drop, and only then. True when it dropped.
bool sm_drop_generation(SmConnection *conn, uint64_t generation, DropReason reason = DropReason::kReconnect);
// The generation of the socket whose bytes the data callback is being handed: valid only inside
// that callback.
uint64_t sm_current_generation(const SmConnection *conn);
void sm_set_no_reconnect(SmConnection *conn, DropReason reason);
bool sm_has_socket(SmConnection *conn);
// The connection has a socket whose login has been written and whose logout has not.
bool sm_in_session(SmConnection *conn);
const char *sm_address(const SmConnection *conn);
uint16_t sm_port(const SmConnection *conn);

// Registered sockets, for tests and benchmarks.
int sm_socket_count();
// The reconnect thread's period: 1000 ms. Tests shorten it to run the back-off and the heartbeat
// rules in a fraction of the time; every rule counts periods, so nothing else changes.
void sm_set_tick_ms(int ms);
// Periods the reconnect thread has begun since the process started; a callback made by the
// reconnect thread reads the period it belongs to.
uint64_t sm_tick_count();
constexpr int kSmMaxSockets = 4096;

}  // namespace zev
