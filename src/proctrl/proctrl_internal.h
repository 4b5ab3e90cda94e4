// The command-channel record and the routines its parts share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "proctrl/assembler.h"
#include "proctrl/proctrl.h"
#include "sm/sm.h"

namespace zev {

struct ReplyEntry {
    ReplyEntry *next;
    int cmd_id;
    int result;
    uint32_t seq;
    int length;
    unsigned char body[1];  // length bytes and a NUL
};

// A call waiting for the reply to its command. Registered before the command is sent, it is handed
// the reply of its id directly (a reply nobody waits for is dropped, never kept for a later call).
struct ReplyWaiter {
    int cmd_id = 0;
    bool signalled = false;  // a reply was handed over, the call became undecidable, or the channel stops
    ReplyEntry *reply = nullptr;
    // It took a reply while a reply owed to an earlier, timed-out call of its id was outstanding:
    // it cannot tell which of the two it got, and fails once all of them are in.
    bool tainted = false;
    bool undecidable = false;  // tainted, and every reply it waited for has come
    bool lost = false;         // its reply came but could not be kept: nothing is owed to it
    std::chrono::steady_clock::time_point handed;  // when its reply was handed over
    std::condition_variable cv;
    ReplyWaiter *next = nullptr;
};

// The replies of one command id: calls of the id take turns, and the replies still owed to calls
// that timed out are counted (by the send stamps of those calls, oldest first).
struct IdTurn {
    bool busy = false;                // a call of this id is being sent or waits for its reply
    ReplyWaiter *waiter = nullptr;    // the call waiting, while it does
    std::deque<uint64_t> owed;        // calls that timed out, whose reply may still come
};

struct EventEntry {
    EventEntry *next;
    int kind;  // an EventKind
    int cmd_id;
    int result;
    int length;  // a status item's status: ZEV_STATUS_ONLINE or ZEV_STATUS_OFFLINE
    // A large report's message buffer, taken from the assembler instead of copied (back to the
    // channel's pool once delivered); nullptr when the body is held in body[].
    unsigned char *owned;
    unsigned char body[1];
};

inline const unsigned char *event_body(const EventEntry *e) { return e->owned != nullptr ? e->owned : e->body; }

// Reports of at least this size travel in the buffer they were joined in; smaller ones are copied
// (a copy costs less than keeping a buffer's pages per message).
constexpr int kHandOffMin = 16 * 1024;

// Singly linked FIFO; the owner's mutex guards it.
template <class E>
struct Fifo {
    E *head = nullptr;
    E *tail = nullptr;
    int count = 0;
    void push(E *e) {
        e->next = nullptr;
        if (tail != nullptr)
            tail->next = e;
        else
            head = e;
        tail = e;
        ++count;
    }
    E *pop() {
        E *e = head;
        if (e != nullptr) unlink(nullptr, e);
        return e;
    }
    void unlink(E *prev, E *e) {
        if (prev != nullptr)
            prev->next = e->next;
        else
            head = e->next;
        if (tail == e) tail = prev;
        --count;
    }
};

constexpr int kQueueCap = 21;
constexpr size_t kOwedMax = 64;  // replies owed to timed-out calls that one id keeps count of
constexpr int kHeartbeatLimit = 15;
constexpr int kReplyWaitMs = 3000;
constexpr int kLogoutWaitMs = 500;
constexpr int kPollStepMs = 30;

struct ProctrlHandle {
    char address[32] = {};
    uint16_t port = 0;
    std::mutex login_mutex;  // guards the login block copy (delivery settings change at run time)
    LoginBlock login = {};
    std::atomic<int> login_state{kNotLoggedIn};
    std::atomic<int> login_outcome{ZEV_LOGIN_OK};  // how the last login ended: a ZEV_LOGIN_* value
    EventCallback event_callback = nullptr;
    void *event_user = nullptr;
    std::atomic<SmConnection *> conn{nullptr};
    std::atomic<int> missed_heartbeats{0};
    MessagePool messages;  // buffers of large reports on their way to the event thread, and spares
    std::unique_ptr<FrameAssembler> assembler;  // used by the connection's worker thread only

    std::thread event_thread;
    std::atomic<int> stop{0};
    std::mutex event_mutex;  // guards events
    std::condition_variable event_cv;
    Fifo<EventEntry> events;
    int reports_waiting = 0;  // the reports among events: only they count against the cap
    std::atomic<uint64_t> events_queued{0};  // items queued so far, for an event thread that spins

    std::mutex reply_mutex;  // guards turns and waiters
    std::condition_variable turn_cv;  // a turn was given back, or the channel stops
    std::unordered_map<int, IdTurn> turns;
    std::atomic<uint64_t> send_stamps{0};      // orders the commands as they were sent
    ReplyWaiter *waiters = nullptr;            // threads waiting for a reply, newest first
    std::atomic<uint64_t> replies_queued{0};  // replies handed over so far, for a waiter that spins
    // How long this camera has recently taken to answer (nanoseconds from the end of the send to
    // the reply's hand-over, smoothed); 0 until its first reply. A waiter spins only when it is short.
    std::atomic<int64_t> reply_due_ns{0};

    std::atomic<int> closing{0};  // a stop has begun: waits end, sends but the logout are refused
    // Set by proctrl_stop_deferred: the event thread takes the channel down itself when it ends.
    void (*released)(void *) = nullptr;
    void *released_user = nullptr;
    // The channel whose event thread this channel's event thread waits for (a host callback stopping
    // another handle); guarded by the process-wide mutex of these waits.
    ProctrlHandle *joining = nullptr;

    struct Counters {
        std::atomic<uint64_t> lpr_delivered{0}, lpr_dropped{0}, io_delivered{0}, io_dropped{0};
        std::atomic<uint64_t> serial_delivered{0}, serial_dropped{0}, status_changes{0}, reconnects{0};
        std::atomic<uint64_t> login_failures{0}, commands_sent{0}, commands_timed_out{0}, bytes_received{0};
        std::atomic<uint64_t> reports_malformed{0}, reports_too_large{0};
    } counters;
};

// The counters of a report's kind: plate, GPIO or RS485 (nullptr for another id).
std::atomic<uint64_t> *proctrl_report_counter(ProctrlHandle *ph, int cmd_id, bool delivered);

// Receive side.
void proctrl_data_entry(const unsigned char *bytes, int length, void *context);
// The poll thread's offer of a read (see SmInlineCallback): taken when it is exactly one frame of a
// reply other than the login's, whose handling only queues the reply or notes the heartbeat.
bool proctrl_inline_entry(const unsigned char *bytes, int length, void *context);
// owned, when given, is the buffer that holds body (taken from the assembler): the entry keeps it,
// or it goes back to the pool when the entry is dropped.
void proctrl_queue_event(ProctrlHandle *ph, int kind, int cmd_id, int result, const unsigned char *body, int length,
                         unsigned char *owned = nullptr);
// Frees an entry taken off the queue, giving its buffer back to the pool.
void proctrl_free_event(ProctrlHandle *ph, EventEntry *e);
void proctrl_forced_disconnect(ProctrlHandle *ph, DropReason reason);
// The same for the socket of that generation only: what one socket did never drops its successor.
void proctrl_forced_disconnect_generation(ProctrlHandle *ph, DropReason reason, uint64_t generation);
// proctrl_send that also gives the generation of the socket the frame was offered to.
int proctrl_send_on(int frame_type, void *reply, ProctrlHandle *ph, int cmd_id, const void *body, int body_len,
                    int *reply_len, int no_wait, uint64_t *generation);
// Send side. The receive path hands every complete reply over here: to the call waiting for it, or
// dropped with a WARN line.
void proctrl_queue_reply(ProctrlHandle *ph, int cmd_id, int result, uint32_t seq, const unsigned char *body,
                         int length);
// A reply of that id came but was too large to keep: it answers the call waiting (which still
// fails), or a timed-out one.
void proctrl_reply_too_large(ProctrlHandle *ph, int cmd_id);
// Forgets the replies owed on a dropped connection (a re-opened socket answers none of them).
void proctrl_clear_replies(ProctrlHandle *ph);
// Under reply_mutex: wakes every waiter and every call waiting for its turn.
void proctrl_signal_all_waiters(ProctrlHandle *ph);
// Records how a login of this channel ended (a ZEV_LOGIN_* value), for its stats and for the
// address's last login.
void proctrl_note_login(ProctrlHandle *ph, int outcome);
// Sends the login and waits for its reply; *generation receives the socket it went out on.
int proctrl_login(ProctrlHandle *ph, uint64_t *generation = nullptr);

}  // namespace zev
