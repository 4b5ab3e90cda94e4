// Starting and stopping a command channel, the login and the event thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/platform.h"
#include "proctrl/proctrl_internal.h"
#include "support/json.h"
#include "support/log.h"
#include "support/md5.h"
#include "support/queue_node.h"

namespace zev {

MessageSink proctrl_message_sink();
DroppedSink proctrl_dropped_sink();

namespace {

void free_events(ProctrlHandle *ph) {
    std::lock_guard<std::mutex> lk(ph->event_mutex);
    while (EventEntry *e = ph->events.pop()) proctrl_free_event(ph, e);
    ph->reports_waiting = 0;
}

// Stops begun on an event thread that have not finished yet.
struct DeferredStops {
    std::mutex mutex;  // guards count
    std::condition_variable cv;
    int count = 0;
};

DeferredStops &deferred_stops() {
    static DeferredStops *d = new DeferredStops;  // never destroyed: a stop may end while the process exits
    return *d;
}

// The deferred stop that the calling event thread itself will finish once its callback returns: a
// Fini from that callback must not wait for it.
thread_local int deferred_here = 0;

// The channel whose event thread the calling thread is, for a stop made inside a host callback.
thread_local ProctrlHandle *current_channel = nullptr;

std::mutex &joins_mutex() {
    static std::mutex *m = new std::mutex;  // guards every channel's joining; never destroyed
    return *m;
}

void teardown(ProctrlHandle *ph) {
    SmConnection *conn = ph->conn.exchange(nullptr);
    sm_close(conn);
    free_events(ph);
    proctrl_clear_replies(ph);
    delete ph;
}

void run_events(ProctrlHandle *ph);

void event_thread(ProctrlHandle *ph) {
    current_channel = ph;
    run_events(ph);
    if (ph->released == nullptr) return;  // proctrl_stop joins this thread and takes the channel down
    // A host callback disconnected its own handle: nobody joins this thread, which takes the
    // channel down itself once the callback has returned.
    ph->event_thread.detach();
    void (*released)(void *) = ph->released;
    void *user = ph->released_user;
    teardown(ph);
    released(user);
    DeferredStops &d = deferred_stops();
    {
        std::lock_guard<std::mutex> lk(d.mutex);
        --d.count;
    }
    d.cv.notify_all();
}

void run_events(ProctrlHandle *ph) {
    plat::BurstGauge burst;
    for (;;) {
        EventEntry *e;
        {
            std::unique_lock<std::mutex> lk(ph->event_mutex);
            if (ph->events.head == nullptr && ph->stop == 0) {
                // Out of a burst, the buffers it needed are let go before sleeping.
                if (!burst.bursting()) {
                    lk.unlock();
                    ph->messages.trim();
                    lk.lock();
                }
                // Reports of a burst follow each other within microseconds.
                uint64_t seen = ph->events_queued.load(std::memory_order_acquire);
                burst.wait(
                    lk, ph->event_cv,
                    [&] { return ph->events_queued.load(std::memory_order_acquire) != seen || ph->stop != 0; },
                    [&] { return ph->stop != 0 || ph->events.head != nullptr; },
                    [&] { return ph->events.head != nullptr; });
            }
            if (ph->stop) break;
            e = ph->events.pop();
            if (e->kind == kEventStatus) burst.calm();
            if (e->kind != kEventStatus) --ph->reports_waiting;
        }
        if (e->length < 0 || ph->event_callback == nullptr) {
            proctrl_free_event(ph, e);
            continue;
        }
        if (e->kind != kEventStatus) {
            // Delivered ones are counted by the dispatcher as their callback is called
            // (proctrl_count_delivered); here the ones it dropped.
            int fate = ph->event_callback(ph->event_user, e->kind, e->cmd_id, e->result, event_body(e), e->length);
            if (fate == kEventMalformed) ph->counters.reports_malformed.fetch_add(1, std::memory_order_relaxed);
        } else {
            int status = e->length;
            ph->missed_heartbeats = 0;
            ph->login_state = status;
            if (status == ZEV_STATUS_ONLINE) {
                if (ph->conn.load() != nullptr) {
                    // Replies still queued belong to the dropped connection.
                    proctrl_clear_replies(ph);
                    uint64_t generation = 0;
                    int r = proctrl_login(ph, &generation);
                    if (ph->stop) {
                        proctrl_free_event(ph, e);
                        break;
                    }
                    if (r != ZEV_OK && !ph->closing)
                        ph->counters.login_failures.fetch_add(1, std::memory_order_relaxed);
                    // A failed login drops only the socket it was sent on: by now a newer one may
                    // have replaced it, and that one has a login of its own coming.
                    if (r == ZEV_OK) {
                        ph->counters.status_changes.fetch_add(1, std::memory_order_relaxed);
                        ph->event_callback(ph->event_user, kEventStatus, 0, 0, nullptr, ZEV_STATUS_ONLINE);
                    } else if (r == ZEV_ERR_CAMERA) {
                        proctrl_forced_disconnect_generation(ph, DropReason::kNoReconnect, generation);
                    } else if (r == ZEV_ERR_SEND || r == ZEV_ERR_TIMEOUT) {
                        proctrl_forced_disconnect_generation(ph, DropReason::kReconnect, generation);
                    }
                }
            } else {
                ph->counters.status_changes.fetch_add(1, std::memory_order_relaxed);
                ph->event_callback(ph->event_user, kEventStatus, 0, 0, nullptr, status);
            }
        }
        proctrl_free_event(ph, e);
    }
}

// How the last login to each address ended, kept past the channel: a Connect whose login failed
// leaves no handle to read it from.
struct LastLogins {
    std::mutex mutex;  // guards by_address
    std::unordered_map<uint32_t, int> by_address;
};

LastLogins &last_logins() {
    static LastLogins *l = new LastLogins;  // never destroyed: logins may end while the process exits
    return *l;
}

constexpr size_t kLastLoginsMax = 4096;

}  // namespace

void proctrl_note_login(ProctrlHandle *ph, int outcome) {
    ph->login_outcome = outcome;
    uint32_t addr = 0;
    if (!plat::parse_ipv4(ph->address, &addr)) return;
    LastLogins &l = last_logins();
    std::lock_guard<std::mutex> lk(l.mutex);
    // A host that walks through thousands of addresses forgets the oldest ones, in no set order.
    if (l.by_address.size() >= kLastLoginsMax && l.by_address.count(addr) == 0) l.by_address.erase(l.by_address.begin());
    l.by_address[addr] = outcome;
}

int proctrl_last_login(const char *address) {
    uint32_t addr = 0;
    if (address == nullptr || !plat::parse_ipv4(address, &addr)) return ZEV_LOGIN_OK;
    LastLogins &l = last_logins();
    std::lock_guard<std::mutex> lk(l.mutex);
    auto it = l.by_address.find(addr);
    return it != l.by_address.end() ? it->second : ZEV_LOGIN_OK;
}

int proctrl_login(ProctrlHandle *ph, uint64_t *generation) {
    LoginBlock lb;
    {
        std::lock_guard<std::mutex> lk(ph->login_mutex);
        lb = ph->login;
    }
    lb.user[sizeof lb.user - 1] = '\0';
    lb.password[sizeof lb.password - 1] = '\0';
    char user[sizeof lb.user * 6];
    json_escape(lb.user, user, sizeof user);
    char body[1024 + sizeof user] = {};
    int n = snprintf(body, sizeof body,
                     "{\"cmd\":\"connDev\",\"userName\":\"%s\",\"passwd\":\"%s\",\"fullPic\":%d,\"platePic\":%d,\t\t\t"
                     "\"resultSendType\":\"%s\",\"keeepaliveTimeout\":%d,\"version\":\"1.0\"}",
                     user, lb.password, lb.full_pic, lb.plate_pic, lb.result_send_type != 0 ? "apart" : "together",
                     lb.keepalive_timeout);
    int r = proctrl_send_on(kFrameCommand, nullptr, ph, kCmdConnDev, body, n, nullptr, 0, generation);
    // An answer, accepted or refused, was noted by the receive path before it was handed over.
    if ((r == ZEV_ERR_SEND || r == ZEV_ERR_TIMEOUT) && !ph->closing && !ph->stop)
        proctrl_note_login(ph, ZEV_LOGIN_NO_ANSWER);
    return r;
}

ProctrlHandle *proctrl_start(const char *address, uint16_t port, const LoginBlock *login, void *event_user,
                             EventCallback callback, int *code) {
    *code = ZEV_ERR_HANDLE;
    ProctrlHandle *ph = new (std::nothrow) ProctrlHandle;
    if (ph != nullptr) {
        snprintf(ph->address, sizeof ph->address, "%s", address);
        ph->port = port;
        ph->assembler.reset(new (std::nothrow) FrameAssembler(ph->address, port, proctrl_message_sink(), ph));
        if (ph->assembler == nullptr || !ph->assembler->ok()) {
            delete ph;
            ph = nullptr;
        } else {
            ph->assembler->set_dropped_sink(proctrl_dropped_sink());
            ph->assembler->set_pool(&ph->messages);
        }
    }
    if (ph == nullptr) {
        CLog::Logf(kError, "%s:%d proctrl_start内存申请失败\n", address, port);
        return nullptr;
    }
    try {
        ph->event_thread = std::thread(event_thread, ph);
    } catch (...) {
        CLog::Logf(kError, "%s:%d proctrl_start内存申请失败\n", address, port);
        delete ph;
        return nullptr;
    }
    ph->event_user = event_user;
    ph->event_callback = callback;
    {
        std::lock_guard<std::mutex> lk(ph->login_mutex);
        ph->login = *login;
        // Only the digest of the password stays in the channel.
        char digest[25];
        char clear[sizeof login->password + 1];
        memcpy(clear, login->password, sizeof login->password);
        clear[sizeof login->password] = '\0';
        md5_password_digest(clear, digest);
        memset(ph->login.password, 0, sizeof ph->login.password);
        memcpy(ph->login.password, digest, 24);
        secure_zero(clear, sizeof clear);
    }
    SmConnection *conn = sm_connect(ph->address, port, proctrl_data_entry, ph, proctrl_inline_entry);
    if (conn == nullptr) {
        CLog::Logf(kError, "%s:sm_connect失败，返回值NULL", ph->address);
        proctrl_note_login(ph, ZEV_LOGIN_NO_ANSWER);
        proctrl_stop(ph);
        return nullptr;
    }
    ph->conn = conn;
    int r = proctrl_login(ph);
    *code = r;
    if (r == ZEV_OK) return ph;
    CLog::Logf(kError, "%s:连接相机失败，返回值:%d", ph->address, r);
    proctrl_stop(ph);
    return nullptr;
}

namespace {

// Ends the event thread, then takes the channel down. self: the channel whose event thread calls
// (its wait for ph was registered), or nullptr.
void stop_and_join(ProctrlHandle *ph, ProctrlHandle *self) {
    // The event thread ends first: it may be logging in again or dropping the connection, and the
    // connection must not be freed under it.
    {
        std::lock_guard<std::mutex> lk(ph->event_mutex);
        ph->stop = 1;
    }
    ph->event_cv.notify_all();
    {
        std::lock_guard<std::mutex> lk(ph->reply_mutex);
        proctrl_signal_all_waiters(ph);
    }
    if (ph->event_thread.joinable()) ph->event_thread.join();
    if (self != nullptr) {
        std::lock_guard<std::mutex> lk(joins_mutex());
        self->joining = nullptr;
    }
    teardown(ph);
}

}  // namespace

void proctrl_stop(ProctrlHandle *ph) {
    if (ph != nullptr) stop_and_join(ph, nullptr);
}

bool proctrl_stop_unless_waited_on(ProctrlHandle *ph) {
    if (ph == nullptr) return true;
    ProctrlHandle *self = current_channel;
    if (self != nullptr) {
        // Called inside a host callback: the wait is refused when ph's event thread waits, itself
        // or through others, for this one (its own callback stopping this handle, say).
        std::lock_guard<std::mutex> lk(joins_mutex());
        for (ProctrlHandle *c = ph; c != nullptr; c = c->joining)
            if (c == self) return false;
        self->joining = ph;
    }
    stop_and_join(ph, self);
    return true;
}

bool proctrl_begin_wait_for(ProctrlHandle *ph) {
    ProctrlHandle *self = current_channel;
    if (ph == nullptr || self == nullptr) return true;
    std::lock_guard<std::mutex> lk(joins_mutex());
    for (ProctrlHandle *c = ph; c != nullptr; c = c->joining)
        if (c == self) return false;
    self->joining = ph;
    return true;
}

void proctrl_end_wait_for() {
    ProctrlHandle *self = current_channel;
    if (self == nullptr) return;
    std::lock_guard<std::mutex> lk(joins_mutex());
    self->joining = nullptr;
}

void proctrl_begin_close(ProctrlHandle *ph) {
    if (ph == nullptr) return;
    std::lock_guard<std::mutex> lk(ph->reply_mutex);
    ph->closing = 1;
    proctrl_signal_all_waiters(ph);
}

bool proctrl_on_event_thread(const ProctrlHandle *ph) {
    return ph != nullptr && ph->event_thread.get_id() == std::this_thread::get_id();
}

void proctrl_stop_deferred(ProctrlHandle *ph, void (*released)(void *user), void *user) {
    DeferredStops &d = deferred_stops();
    {
        std::lock_guard<std::mutex> lk(d.mutex);
        ++d.count;
    }
    if (proctrl_on_event_thread(ph)) deferred_here = 1;
    proctrl_begin_close(ph);
    std::lock_guard<std::mutex> lk(ph->event_mutex);
    ph->released = released;
    ph->released_user = user;
    ph->stop = 1;
}

void proctrl_wait_deferred() {
    DeferredStops &d = deferred_stops();
    std::unique_lock<std::mutex> lk(d.mutex);
    d.cv.wait(lk, [&] { return d.count == deferred_here; });
}

void proctrl_count_delivered(int cmd_id) {
    ProctrlHandle *ph = current_channel;
    if (ph == nullptr) return;
    if (std::atomic<uint64_t> *delivered = proctrl_report_counter(ph, cmd_id, true))
        delivered->fetch_add(1, std::memory_order_relaxed);
}

void proctrl_get_stats(const ProctrlHandle *ph, ProctrlStats *out) {
    const ProctrlHandle::Counters &c = ph->counters;
    out->lpr_delivered = c.lpr_delivered;
    out->lpr_dropped = c.lpr_dropped;
    out->io_delivered = c.io_delivered;
    out->io_dropped = c.io_dropped;
    out->serial_delivered = c.serial_delivered;
    out->serial_dropped = c.serial_dropped;
    out->status_changes = c.status_changes;
    out->reconnects = c.reconnects;
    out->login_failures = c.login_failures;
    out->commands_sent = c.commands_sent;
    out->commands_timed_out = c.commands_timed_out;
    out->bytes_received = c.bytes_received;
    out->reports_malformed = c.reports_malformed;
    out->reports_too_large = c.reports_too_large;
    out->login_refusal = ph->login_outcome;
}

int proctrl_login_state(const ProctrlHandle *ph) { return ph->login_state; }

bool proctrl_has_connection(const ProctrlHandle *ph) { return ph->conn.load() != nullptr; }

const char *proctrl_address(const ProctrlHandle *ph) { return ph->address; }

void proctrl_set_delivery(ProctrlHandle *ph, int full_pic, int plate_pic, int result_send_type) {
    std::lock_guard<std::mutex> lk(ph->login_mutex);
    ph->login.full_pic = full_pic;
    ph->login.plate_pic = plate_pic;
    ph->login.result_send_type = result_send_type;
}

}  // namespace zev
