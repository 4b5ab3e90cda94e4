// The emulated camera's command channel (TCP port 9117): it accepts one library connection at a
// time, checks the login, answers every command, query and heartbeat, records everything it
// receives and pushes reports on request. Knobs make it misbehave on purpose for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camsim/frame.h"

namespace camsim {

// Command ids the camera handles itself.
constexpr uint32_t kLoginId = 50000;
constexpr uint32_t kLogoutId = 50001;
constexpr uint32_t kHeartbeatId = 50002;

// One message received from the library (frames joined).
struct Message {
    uint32_t type = 0, cmd_id = 0, flags = 0, seq = 0;  // header fields of its last frame
    int32_t result = 0;
    std::string body;          // exact bytes
    std::string cmd;           // value of "cmd" when the JSON text of the body is an object that has it
    std::string json() const;  // body up to the first NUL
    int64_t at_ms = 0;         // steady clock ms when received
    int connection = 0;        // 1-based index of the TCP connection it arrived on
};

// What the camera answers to one command or query.
struct Reply {
    int32_t result = 0;
    std::string body;
    bool send = true;  // false: no answer at all
    uint32_t seq = 1;
    int delay_ms = 0;  // added to the camera-wide reply delay
};
using Handler = std::function<Reply(const Message &)>;

struct Config {
    std::string address = "127.0.0.1";
    uint16_t port = 9117;  // 0: any free port (config().port then holds the bound one)
    std::string user = "admin";
    std::string password;
};

// The reply the camera gives by default: result 0, {"cmd":"<cmd>Rsp","errMsg":"noerror"}.
Reply default_reply(const Message &m);

class Camera {
  public:
    explicit Camera(Config cfg);
    ~Camera();  // stop()
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    // Binds address:port (plat::tcp_listen: at once after earlier connections, never shared with
    // another listener) and starts the camera's thread.
    bool start(std::string *err = nullptr);
    // Closes every socket and ends the thread. Not from a handler or observer.
    void stop();
    const Config &config() const;

    // Behaviour knobs: thread-safe, they take effect at once.
    // Replaces the reply for that id, 50000 and 50002 included (an empty handler restores the default).
    void set_handler(uint32_t cmd_id, Handler h);
    void set_login_result(int32_t r);            // 0: check user and password (default); else refuse logins with r
    void set_answer_login(bool on);              // false: logins go unanswered
    void set_answer_heartbeat(bool on);          // false: heartbeats go unanswered
    void set_answer_commands(bool on);           // false: no other command or query is answered
    void set_refuse_connections(bool on);        // true: new connections are accepted and closed at once
    void set_listening(bool on);                 // false: the listening socket is closed (connects are refused)
    void set_split_frames(size_t chunk);         // every write goes out in pieces of chunk bytes (0: whole)
    void set_reply_delay(int ms);                // every reply waits ms before it goes out
    void set_replies_in_order(bool on);          // true: a reply waits for every reply delayed before it (a busy camera)
    void set_record_limit(size_t max_messages);  // keep only the newest messages in received() (0: all)
    void set_reading(bool on);                   // false: the connection is not read (the library's sends stall)
    void set_receive_buffer(int bytes);          // SO_RCVBUF of later connections (0: the system's); before start()

    // Pushes to the current connection; false when there is none or the write failed.
    // frame_body_max 0 sends the report as one frame whatever its size.
    bool push_report(uint32_t cmd_id, const std::string &body, int32_t result = 0,
                     size_t frame_body_max = kFrameBodyMax);
    bool send_frame(const FrameHeader &h, const std::string &body);  // one frame exactly as given
    bool send_raw(const std::string &bytes);                         // raw bytes (stray bytes, split headers)
    void drop_connection();                                          // closes the current connection

    // Observation.
    std::vector<Message> received() const;  // everything received, in order
    std::vector<Message> received(uint32_t cmd_id) const;
    size_t count(uint32_t cmd_id) const;  // messages with that id since the last clear_received()
    bool wait_for_count(uint32_t cmd_id, size_t n, int timeout_ms) const;
    void clear_received();
    bool connected() const;   // a client connection is open
    int connections() const;  // TCP connections accepted so far (refused ones included)
    bool wait_connected(int timeout_ms, int min_connections = 1) const;
    bool wait_disconnected(int timeout_ms) const;  // no client connection is open
    bool logged_in() const;                        // the current connection's last login was accepted

    struct Delivery {
        int full_pic = 1, plate_pic = 1;
        bool apart = false;
    };
    Delivery delivery() const;  // settings of the last accepted login, or as last set
    void set_delivery(const Delivery &d);

    // Called on the camera's thread for every message, before its reply is made.
    void set_observer(std::function<void(const Message &)> fn);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace camsim
