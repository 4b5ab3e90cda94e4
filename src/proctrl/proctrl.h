// The command channel of one camera: login, sending commands and waiting for replies, receiving
// replies and reports, the heartbeat, and the event thread that hands reports and status changes on.
#pragma once

#include <cstdint>

#include "proctrl/protocol.h"
#include "zev_camsdk.h"

namespace zev {

struct ProctrlHandle;

// User name, password, delivery settings and keep-alive time-out, as one 272-byte unit.
struct LoginBlock {
    char user[128];
    char password[128];
    int full_pic;
    int plate_pic;
    int result_send_type;  // 0 "together", otherwise "apart"
    int keepalive_timeout;
};
static_assert(sizeof(LoginBlock) == 272, "the login block is 272 bytes");

enum LoginState { kNotLoggedIn = 0, kLoggedIn = 1, kLoginRefused = 2 };

// Called on the event thread only. A report: kEventReport, its id and result, its joined body (valid
// for the call). A status change: kEventStatus, id 0, result 0, body nullptr, length
// ZEV_STATUS_ONLINE or ZEV_STATUS_OFFLINE. Returns what became of a report: 1 a host callback
// received it, 2 it was malformed and dropped, 0 nothing (no callback set).
using EventCallback = int (*)(void *user, int kind, int cmd_id, int result, const unsigned char *body, int length);
constexpr int kEventDelivered = 1;
constexpr int kEventMalformed = 2;

// Opens the connection and logs in; nullptr on failure with *code ZEV_ERR_HANDLE (no channel),
// ZEV_ERR_SEND, ZEV_ERR_TIMEOUT or ZEV_ERR_CAMERA (login).
ProctrlHandle *proctrl_start(const char *address, uint16_t port, const LoginBlock *login, void *event_user,
                             EventCallback callback, int *code);
void proctrl_stop(ProctrlHandle *ph);

// Sends one frame; unless no_wait, waits for the reply (3000 ms, 500 ms for the logout) and copies
// at most *reply_len bytes of it to reply (when given), storing the count. Returns ZEV_OK,
// ZEV_ERR_HANDLE, ZEV_ERR_SEND, ZEV_ERR_TIMEOUT, ZEV_ERR_CAMERA or ZEV_ERR_NOT_CONNECTED, the last
// also when the socket's login has not been written yet or the channel is being stopped.
int proctrl_send(int frame_type, void *reply, ProctrlHandle *ph, int cmd_id, const void *body, int body_len,
                 int *reply_len, int no_wait);

// Counters of one channel since its start.
struct ProctrlStats {
    uint64_t lpr_delivered, lpr_dropped, io_delivered, io_dropped, serial_delivered, serial_dropped;
    uint64_t status_changes, reconnects, login_failures, commands_sent, commands_timed_out, bytes_received;
    uint64_t reports_malformed, reports_too_large;
    int login_refusal;  // how the last login ended: a ZEV_LOGIN_* value
};
void proctrl_get_stats(const ProctrlHandle *ph, ProctrlStats *out);
// Counts a report of that id as delivered on the channel whose event thread calls (the dispatcher,
// just before the host callback runs); nothing on another thread.
void proctrl_count_delivered(int cmd_id);

// The first step of a stop while other threads may still use the channel: waits in progress end at
// once with ZEV_ERR_NOT_CONNECTED, and every later send but the logout returns it without sending.
void proctrl_begin_close(ProctrlHandle *ph);
// True on the channel's own event thread (inside a host callback).
bool proctrl_on_event_thread(const ProctrlHandle *ph);
// The stop for a host callback that disconnects its own handle: the event thread ends once the
// callback returns, takes the channel down and then calls released(user). Never blocks.
void proctrl_stop_deferred(ProctrlHandle *ph, void (*released)(void *user), void *user);
// proctrl_stop, unless the calling thread is a channel's event thread (inside a host callback) that
// the event thread of ph waits for, itself or through others, or ph's own: then nothing is done and
// false returned (the caller stops ph with proctrl_stop_deferred).
bool proctrl_stop_unless_waited_on(ProctrlHandle *ph);
// Before the calling thread waits for a callback of ph to return: false when the calling thread is
// an event thread (inside a host callback) that ph's event thread waits for, itself or through
// others (the wait would never end; the caller does not wait). Otherwise the wait is recorded until
// proctrl_end_wait_for, so that waits the other way round are refused in turn.
bool proctrl_begin_wait_for(ProctrlHandle *ph);
void proctrl_end_wait_for();
// Waits until every stop begun with proctrl_stop_deferred has finished.
void proctrl_wait_deferred();

int proctrl_login_state(const ProctrlHandle *ph);
// How the last login to that address ended, whatever channel made it (ZEV_LOGIN_OK when none was
// tried or the text is no address): it outlives a channel whose first login failed.
int proctrl_last_login(const char *address);
bool proctrl_has_connection(const ProctrlHandle *ph);
const char *proctrl_address(const ProctrlHandle *ph);
// New delivery settings for later logins.
void proctrl_set_delivery(ProctrlHandle *ph, int full_pic, int plate_pic, int result_send_type);

}  // namespace zev
