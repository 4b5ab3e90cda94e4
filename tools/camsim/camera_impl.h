// The emulated camera's implementation record, shared by its network side (camera_net.cpp), its
// protocol side (camera_protocol.cpp) and the public class (camera.cpp).
#pragma once

#include <cjson/cJSON.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "camsim/camera.h"
#include "camsim/frame.h"
#include "platform/platform.h"

namespace camsim {

namespace detail {

// A write that makes no progress for this long fails, and the connection is dropped.
constexpr int kWriteStallMs = 5000;
// Pause between the pieces of a split write, so that they leave as separate segments.
constexpr int kSplitPauseMs = 2;
// Small on purpose: only the pages a read fills are ever touched.
constexpr size_t kReadChunk = 16 * 1024;

int64_t steady_ms();
size_t json_end(const std::string &body);
// Parses the JSON text of a body (before its first NUL); NULL when it is no object.
cJSON *parse_json(const std::string &body);
std::string string_member(const cJSON *obj, const char *key);
std::string escaped(const std::string &text);
std::string rsp_body(const std::string &cmd, const char *err_msg);
bool send_fully(plat::socket_t s, const char *p, size_t n);

}  // namespace detail

struct Camera::Impl {
    explicit Impl(Config c) : cfg(std::move(c)) {}

    struct Pending {
        int conn;
        std::string bytes;
    };

    Config cfg;

    // Knobs, read by the camera's thread without a lock.
    std::atomic<int32_t> login_result{0};
    std::atomic<bool> answer_login{true}, answer_heartbeat{true}, answer_commands{true}, refuse{false};
    std::atomic<size_t> split{0};
    std::atomic<int> reply_delay{0};
    std::atomic<bool> in_order{false};  // a reply never overtakes one delayed before it
    std::atomic<bool> reading{true};
    std::atomic<int> receive_buffer{0};

    mutable std::mutex mu;  // guards handlers, observer, the record, the connection state and listen requests
    mutable std::condition_variable cv;
    std::map<uint32_t, Handler> handlers;
    std::function<void(const Message &)> observer;
    std::deque<Message> record;
    std::map<uint32_t, size_t> counts;
    size_t record_limit = 0;
    int accepted = 0;
    int current = 0;  // index of the open connection, 0 when none
    bool logged_in = false;
    Delivery delivery;
    bool running = false;
    bool want_listening = true;
    uint64_t listen_req = 0, listen_done = 0;

    std::mutex write_mu;  // guards client_fd, client_conn, client_dead; held for every write on the client
    plat::socket_t client_fd = plat::kInvalidSocket;
    int client_conn = 0;
    bool client_dead = false;  // shut down by drop_connection or a failed write; the loop closes it

    // Used by the camera's thread only (and by start/stop while it is not running).
    std::thread thread;
    std::atomic<std::thread::id> loop_id{};
    std::atomic<bool> stopping{false};
    plat::Wakeup waker;
    plat::socket_t listen_fd = plat::kInvalidSocket;
    FrameParser parser;
    std::multimap<int64_t, Pending> pending;  // delayed replies by due time

    bool on_loop() const { return std::this_thread::get_id() == loop_id.load(); }

    void wake();

    bool open_listener(std::string *err);

    void apply_listening(bool on);

    void mark_gone(int conn);

    // Makes the peer see the close at once; the loop closes the socket when it reads the end.
    void shut_locked();

    void close_client();

    bool write_pieces(const std::string &bytes);

    // Writes to connection conn (0: whichever is open), whole, before returning.
    bool send_bytes(int conn, const std::string &bytes);

    void accept_ready();

    // Reads what arrived; dead: the connection was shut down here, and is closed once read out.
    void read_client(int conn, bool dead);

    Reply builtin_reply(const Message &m);

    // The delivery settings a login asks for; members it lacks keep their current values.
    static void read_delivery(const Message &m, Delivery *d);

    void handle(JoinedMessage &&jm, int conn);

    void queue_reply(int conn, uint32_t cmd_id, const Reply &reply);

    void flush_pending();

    void apply_listen_request();

    void loop();
};

}  // namespace camsim
