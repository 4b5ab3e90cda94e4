// Connection manager: managed TCP connections that outlive their sockets, read by one poll
// thread, handed on in order by one worker thread per connection, and re-opened with back-off by
// the reconnect thread, which also ticks every connected connection once a second.
#pragma once

#include <cstdint>

namespace zev {

struct SmConnection;

// Kinds of data-callback calls made with bytes == nullptr.
constexpr int kSmDropped = 0;       // the connection was dropped (not made after a no-reconnect reason)
constexpr int kSmReopened = 1;      // the reconnect thread opened a new socket
constexpr int kSmTick = -1;         // one reconnect period passed while connected
constexpr int kSmStreamStart = -2;  // the next bytes are the first of a new socket (worker thread)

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
void reconnect_start();
void reconnect_stop();

// Opens the first socket (40 ms connect) and starts the worker; nullptr when unreachable.
SmConnection *sm_connect(const char *address, uint16_t port, SmDataCallback callback, void *context,
                         SmInlineCallback inline_callback = nullptr);
// Unregisters, closes, stops the worker and frees. Must not run on the connection's worker.
void sm_close(SmConnection *conn);

enum class SmSendResult { ok, header_failed, body_failed };
// Sends one frame (header then body) under the connection mutex. A send that stops part-way fails
// and drops the connection: the stream would no longer be framed.
SmSendResult sm_send_frame(SmConnection *conn, const void *header, int header_len, const void *body, int body_len);
// Closes the socket, empties the queue and reports kSmDropped unless a no-reconnect reason is set.
void sm_drop(SmConnection *conn);
void sm_set_no_reconnect(SmConnection *conn, int reason);
bool sm_has_socket(SmConnection *conn);
const char *sm_address(const SmConnection *conn);
uint16_t sm_port(const SmConnection *conn);

// Registered sockets, for tests and benchmarks.
int sm_socket_count();
constexpr int kSmMaxSockets = 4096;

}  // namespace zev
