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

    std::mutex conn_mutex;  // guards socket, every send and open/close on it, the retry fields, generation
    SmSocket *socket = nullptr;
    uint64_t generation = 0;
    std::atomic<int> no_reconnect_reason{0};
    int retry_interval = 1;
    int retry_ticks = 0;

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
    // Set while the poll thread hands a read on itself, outside the poll-table mutex: sm_close waits
    // for it to clear before the connection is freed.
    bool inline_busy = false;
    bool close_waiting = false;  // sm_close waits for inline_busy to clear
};

constexpr int kDataQueueCap = 1025;
// A connection whose queue is full is read again once its worker has taken it down to this.
constexpr int kDataQueueResume = kDataQueueCap / 2;
constexpr int kPollBuckets = 127;
constexpr int kConnectTimeoutMs = 40;

struct SmGlobals {
    std::mutex reconnect_mutex;  // guards the connection list
    SmConnection list_head;      // circular; points to itself when empty
    std::thread reconnect_thread;
    std::atomic<bool> reconnect_running{false};
    std::atomic<int> reconnect_stop{0};
    std::mutex reconnect_wait_mutex;  // guards nothing but the stop wait below
    std::condition_variable reconnect_cv;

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

SmSocket *sm_open_socket(const char *address, uint16_t port, SmConnection *owner);
void sm_close_socket(SmSocket *s);
void sm_queue_block(SmConnection *owner, const unsigned char *bytes, int length, uint64_t generation);
void sm_worker_thread(SmConnection *conn);

}  // namespace zev
