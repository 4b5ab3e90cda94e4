// The emulated camera's auxiliary side (TCP port 8117): one request per connection, a 32-byte
// little-endian header (total length, code, status, three reserved words, magic, one reserved
// word) and a body each way. It keeps the camera's network record, DNS servers, device id, UID,
// volume values, audio directory and the bytes written to its RS485 ports, records every request
// exactly as it arrived, and can be told to misbehave per request code. Every method is
// thread-safe.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace camsim {

// A request as the camera received it.
struct AuxRequest {
    uint32_t total_length = 0;
    uint32_t code = 0;
    uint32_t status = 0;
    uint32_t magic = 0;
    std::array<uint32_t, 4> reserved{};  // the words at offsets 12, 16, 20 and 28
    std::string body;                    // the total_length - 32 bytes that followed the header
};

// How to answer one request code instead of the right reply. Fields combine: a wrong status with a
// short body, say. raw, silent and hang_up override the rest.
struct AuxFault {
    std::optional<uint32_t> code;     // reply code in place of the right one
    std::optional<uint32_t> status;   // status in place of the right one
    int body_delta = 0;               // bytes dropped from (< 0) or added to (> 0) the right body
    std::optional<std::string> body;  // body in place of the right one
    std::optional<std::string> raw;   // the whole reply, header included, sent as it is, then hang up
    bool keep_open = false;           // after a raw reply: stay open silently instead of hanging up
    bool silent = false;              // no reply; the connection stays open until the client closes
    bool hang_up = false;             // reset the connection as soon as the request header arrived
    int reply_after_ms = 0;           // hold the reply this long; a client that closes first gets none
};

struct AudioFile {
    std::string name;
    uint32_t size = 0;
};

class AuxServer {
  public:
    static constexpr uint16_t kPort = 8117;

    AuxServer();
    ~AuxServer();
    AuxServer(const AuxServer &) = delete;
    AuxServer &operator=(const AuxServer &) = delete;

    // Binds address:port (plat::tcp_listen: at once after earlier connections, never shared with
    // another listener) and serves on a thread of its own. False when binding fails.
    bool start(const std::string &address, uint16_t port = kPort);
    // Stops listening, ends every connection and joins every thread.
    void stop();

    // The camera's state. Addresses are 32-bit values in network byte order.
    std::array<uint32_t, 3> net_record() const;  // as at offsets 0, 4 and 8 of the record
    void set_net_record(const std::array<uint32_t, 3> &record);
    std::array<uint32_t, 2> dns() const;
    void set_dns(const std::array<uint32_t, 2> &servers);
    std::string device_id() const;              // 64 bytes, NUL-padded
    void set_device_id(const std::string &id);  // cut or NUL-padded to 64 bytes
    std::string uid() const;                    // 64 bytes
    void set_uid(const std::string &uid);       // cut or NUL-padded to 64 bytes
    std::array<int32_t, 6> volume() const;
    void set_volume(const std::array<int32_t, 6> &values);
    std::vector<AudioFile> audio_dir() const;
    std::string serial_output(int channel) const;  // everything written to RS485-1 (0) or RS485-2 (1)

    // Misbehaviour.
    void set_fault(uint32_t request_code, const AuxFault &fault);
    void clear_faults();
    // Refusing: the listening socket is closed, so connecting fails at once; false listens again.
    // Takes effect before it returns.
    void set_refusing(bool refusing);
    bool listening() const;  // false while refusing, or when listening again failed

    // What the camera saw.
    std::vector<AuxRequest> requests() const;
    void clear_requests();
    int accepted() const;          // connections accepted so far
    int open_connections() const;  // accepted connections the client has not closed yet
    int gave_up() const;           // held replies whose client closed before they were due

  private:
    struct Connection {
        plat::socket_t fd = plat::kInvalidSocket;
        std::thread thread;
        bool done = false;  // written under mu_
    };

    void accept_loop();
    bool listen_now();
    void serve(Connection *c);
    std::string reply_for(const AuxRequest &req);  // with mu_ held: applies the request, builds the reply

    // One handler per request code (the table in aux_server.cpp maps the codes), called with mu_
    // held: applies the request and writes the reply's body; false refuses it (status 0).
    struct Command;
    static const Command kCommands[];
    bool get_ip_addr(const AuxRequest &req, std::string *body);
    bool set_ip_addr(const AuxRequest &req, std::string *body);
    bool get_dev_id(const AuxRequest &req, std::string *body);
    bool get_dns_addr(const AuxRequest &req, std::string *body);
    bool set_dns_addr(const AuxRequest &req, std::string *body);
    bool get_uid(const AuxRequest &req, std::string *body);
    bool set_volume(const AuxRequest &req, std::string *body);
    bool get_volume(const AuxRequest &req, std::string *body);
    bool serial_out(const AuxRequest &req, std::string *body);
    bool clear_audio_dir(const AuxRequest &req, std::string *body);
    bool upload_audio_file(const AuxRequest &req, std::string *body);

    std::string address_;
    uint16_t port_ = kPort;
    plat::socket_t listen_fd_ = plat::kInvalidSocket;  // owned by the accept thread once started
    plat::Wakeup stop_;                                // signalled once stop() began, until the next start()
    plat::Wakeup control_;                             // wakes the accept thread for a change of refusing_
    std::thread acceptor_;

    mutable std::mutex mu_;  // guards everything below
    std::condition_variable listening_changed_;
    bool refusing_ = false;
    bool listening_ = false;
    bool stopping_ = false;
    uint64_t control_requests_ = 0;  // changes of refusing_ asked for ...
    uint64_t control_done_ = 0;      // ... and carried out by the accept thread
    std::list<std::unique_ptr<Connection>> connections_;
    std::array<uint32_t, 3> net_record_{};
    std::array<uint32_t, 2> dns_{};
    std::string device_id_;
    std::string uid_;
    std::array<int32_t, 6> volume_{};
    std::vector<AudioFile> audio_dir_;
    std::string serial_[2];
    std::map<uint32_t, AuxFault> faults_;
    std::vector<AuxRequest> requests_;
    int accepted_ = 0;
    int open_ = 0;
    int gave_up_ = 0;
};

}  // namespace camsim
