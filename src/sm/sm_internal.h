// Records and process-wide state of the connection manager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "sm/sm.h"

namespace zev {

struct DataBlock {
    DataBlock *next;
    uint64_t generation;  // of the socket it was read from
    int length;           // 0 or less: the socket broke
    unsigned char bytes[1];
};

struct SmSocket {
    char address[32];
    uint16_t port;
    SmConnection *owner;
    plat::socket_t fd;
    uint64_t id;          // never reused; the poller's tag carries it
    uint64_t generation;  // the owner's socket generation when opened
    SmSocket *next;       // poll-table chain
    SmSocket **back;      // the slot that points to this entry
    bool broken;
    bool paused;         // left out of the poller while its owner's queue is full
    bool login_written;  // the login frame went out whole on this socket (owner's conn_mutex)
    bool logged_out;     // the logout frame went out whole on this socket (owner's conn_mutex)
    // A frame is being written on it outside the connection mutex (owner's conn_mutex). A close
    // meanwhile only shuts it down and detaches it; the writer closes and frees it when it is done.
    bool in_send;
    bool detached;
};

struct SmConnection {
    std::thread worker;
    std::atomic<int> stop{0};
    char address[32] = {};
    uint16_t port = 0;
    SmDataCallback callback = nullptr;
    SmInlineCallback inline_callback = nullptr;
    void *context = nullptr;
    SmConnection *next = nullptr;  // connection list
    SmConnection *prev = nullptr;

    // Held for the whole write of one frame, so that frames never interleave; taken before
    // conn_mutex. Only this connection's senders ever wait for it.
    std::mutex send_mutex;
    // Guards socket, its open and close, the connect in progress, the retry fields and generation.
    // Never held while waiting on the network.
    std::mutex conn_mutex;
    SmSocket *socket = nullptr;
    uint64_t generation = 0;
    std::atomic<DropReason> drop_reason{DropReason::kReconnect};
    int retry_interval = 1;
    int retry_ticks = 0;  // periods since the last attempt began (or since the drop)
    // A reconnect whose handshake is under way, watched by the reconnect thread's poller.
    plat::socket_t pending_fd = plat::kInvalidSocket;
    int64_t pending_deadline = 0;  // plat::now_ms() by which the handshake must be done
    uint64_t pending_tag = 0;      // its poller tag, never reused

    std::mutex dq_mutex;  // guards the data queue and its count
    std::condition_variable dq_cv;
    DataBlock *dq_head = nullptr;
    DataBlock *dq_tail = nullptr;
    int dq_count = 0;
    std::atomic<uint64_t> dq_pushed{0};  // blocks queued so far, for a worker that spins
    bool dq_paused = false;              // the socket of dq_paused_tag is not being read until the queue drains
    uint64_t dq_paused_tag = 0;          // its poller tag
    // Set while the worker, or the poll thread in its place, hands a read on; the one that set it
    // owns last_generation until it clears it.
    bool handing_on = false;
    uint64_t last_generation = 0;  // of the socket whose bytes were handed on last
    // A reconnect period passed while connected: the worker makes the tick, so that a heartbeat
    // that waits for this connection's socket holds up nobody else.
    bool tick_due = false;
    // Set while the poll thread hands a read on itself, outside the poll-table mutex: sm_close waits
    // for it to clear before the connection is freed.
    bool inline_busy = false;
    bool close_waiting = false;  // sm_close waits for inline_busy to clear
};

constexpr int kDataQueueCap = 1025;
// A connection whose queue is full is read again once its worker has taken it down to this.
constexpr int kDataQueueResume = kDataQueueCap / 2;
constexpr int kPollBuckets = 127;
// A TCP handshake (first connect or reconnect) may take as long as the other waits.
constexpr int kConnectTimeoutMs = 3000;
// A frame is written within kSendWaitMs plus 1 s for every kSendFloorRate bytes of it, all of it
// together: an upload over a slow but moving link goes through, a stalled one ends in bounded time.
constexpr int kSendWaitMs = 3000;
constexpr int64_t kSendFloorRate = 16 * 1024;  // bytes per second

struct SmGlobals {
    std::mutex reconnect_mutex;  // guards the connection list
    SmConnection list_head;      // circular; points to itself when empty
    std::thread reconnect_thread;
    std::atomic<bool> reconnect_running{false};
    std::atomic<int> sm_reconnect_stop{0};
    // The reconnect thread's poller: it watches the handshakes under way and wakes the thread for
    // its next period or its stop. Made and freed with the thread.
    plat::Poller *connect_poller = nullptr;
    uint64_t next_connect_tag = 0;  // under reconnect_mutex

    std::mutex poll_mutex;  // guards the poll table, the socket count and the poller's membership
    SmSocket *buckets[kPollBuckets] = {};
    int socket_count = 0;
    uint64_t next_socket_id = 0;
    plat::Poller *poller = nullptr;
    std::thread poll_thread;
    std::atomic<bool> poll_running{false};
    std::atomic<int> poll_stop{0};

    std::atomic<int> tick_ms{1000};
    std::atomic<uint64_t> ticks{0};

    SmGlobals() { list_head.next = list_head.prev = &list_head; }
};

SmGlobals &sm_globals();

// The poll table, under the poll-table mutex. A socket's poller tag is its id and descriptor, so
// that a wait's result for a socket closed since (and its descriptor reused) finds nothing.
inline uint64_t sm_socket_tag(const SmSocket *s) { return (s->id << 32) | static_cast<uint32_t>(s->fd); }
// The registered socket of a tag, or nullptr.
inline SmSocket *sm_table_find(SmGlobals &g, uint64_t tag) {
    int fd = static_cast<int>(tag & 0xFFFFFFFFu);
    uint64_t id = tag >> 32;
    SmSocket *s = g.buckets[fd % kPollBuckets];
    while (s != nullptr && s->id != id) s = s->next;
    return s;
}
inline void sm_table_link(SmGlobals &g, SmSocket *s) {
    SmSocket **slot = &g.buckets[s->fd % kPollBuckets];
    s->next = *slot;
    if (s->next != nullptr) s->next->back = &s->next;
    s->back = slot;
    *slot = s;
    ++g.socket_count;
}
inline void sm_table_unlink(SmGlobals &g, SmSocket *s) {
    *s->back = s->next;
    if (s->next != nullptr) s->next->back = s->back;
    s->next = nullptr;
    s->back = nullptr;
    --g.socket_count;
}

// Whether another socket may be registered (the limit of kSmMaxSockets, and a running poll thread).
bool sm_socket_room();
// Registers a connected socket for owner (its generation as it is now); nullptr, with fd closed,
// when it cannot be registered. Under the owner's conn_mutex.
SmSocket *sm_register_socket(plat::socket_t fd, const char *address, uint16_t port, SmConnection *owner);
// Unregisters and closes; a socket being written on is shut down and left to its writer. Under the
// owner's conn_mutex.
void sm_close_socket(SmSocket *s);
void sm_queue_block(SmConnection *owner, const unsigned char *bytes, int length, uint64_t generation);
void sm_worker_thread(SmConnection *conn);

}  // namespace zev
