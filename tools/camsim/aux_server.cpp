/*
 * Plays the camera's side of a binary protocol with one request per TCP connection. An accept
 * thread gives each connection a thread of its own, which reads the header and body, lets
 * reply_for apply the request to the shared state through the command table, and sends the reply.
 * A fault set for the request's code can step in before the body is read, while the reply is built
 * or when it is sent. mu_ guards the shared state and is not held while a connection's thread
 * reads or writes its socket. One wake-up interrupts the waits at stop(), another asks the accept
 * thread to open or close the listener.
 */
#include "aux_server.h"

#include <cjson/cJSON.h>
#include <string.h>

#include <chrono>

#include "support/json.h"

namespace camsim {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr uint32_t kMagic = 0x5b9b9b9b;
constexpr size_t kMaxBody = 256u << 20;  // larger announcements are treated as garbage: hang up

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// 28 00 00 00 gives 40.
uint32_t get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The reverse of get32, lowest byte first: 0x5093 goes out as 93 50 00 00.
void put32(std::string *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Addresses are kept as the four bytes they travel as.
uint32_t raw32(const std::string &s, size_t at) {
    // Copied without swapping, since the value is already in network order; memcpy also allows an
    // unaligned offset. The caller must have checked that at + 4 bytes exist, as the setters do by
    // comparing the body's size first.
    uint32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}
void append_raw32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), 4); }

// Gives exactly n bytes: "abc" becomes a, b, c, NUL for n = 4 and "ab" for n = 2.
std::string padded(const std::string &s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, '\0');
    return r;
}

uint32_t addr(const char *text) { return plat::inet_addr(text); }

using plat::IoStatus;
using plat::socket_t;

// Waits until s is ready (for writing when write) or stop is signalled; false on stop or a failed wait.
bool wait_ready(socket_t s, bool write, const plat::Wakeup &stop) {
    for (;;) {
        plat::WaitItem w[2] = {{s, write, false}, {stop.socket(), false, false}};
        int r = plat::wait_any(w, 2, -1);
        // Stop is looked at before the socket, so a connection that is ready at the same moment
        // does not hold up the shutdown.
        if (r < 0 || w[1].ready) return false;
        if (w[0].ready) return true;
    }
}

// Tries to receive first and waits only when that would block. A connection that ends before n
// bytes have come is a failure, whatever arrived until then. n = 0 succeeds without touching the
// socket, which serve relies on for requests without a body.
bool read_exact(socket_t s, void *buf, size_t n, const plat::Wakeup &stop) {
    unsigned char *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < n) {
        size_t r = 0;
        IoStatus st = plat::recv_some(s, p + got, n - got, &r);
        if (st == IoStatus::ok) {
            got += r;
        } else if (st != IoStatus::would_block || !wait_ready(s, false, stop)) {
            return false;
        }
    }
    return true;
}

// Same scheme as read_exact. On false a part of data may already have been sent, so the connection
// cannot be used for another reply.
bool write_all(socket_t s, const std::string &data, const plat::Wakeup &stop) {
    size_t sent = 0;
    while (sent < data.size()) {
        size_t r = 0;
        IoStatus st = plat::send_some(s, data.data() + sent, data.size() - sent, &r);
        if (st == IoStatus::ok) {
            sent += r;
        } else if (st != IoStatus::would_block || !wait_ready(s, true, stop)) {
            return false;
        }
    }
    return true;
}

// Reads and discards until the client closes (or resets) the connection, or the server stops.
void drain_until_closed(socket_t s, const plat::Wakeup &stop) {
    char buf[4096];
    for (;;) {
        size_t r = 0;
        IoStatus st = plat::recv_some(s, buf, sizeof buf, &r);
        if (st == IoStatus::ok) continue;
        if (st != IoStatus::would_block || !wait_ready(s, false, stop)) return;
    }
}

// Waits up to ms for the client to close the connection (what it sends meanwhile is discarded);
// true when it did.
bool closed_within(socket_t s, int ms, const plat::Wakeup &stop) {
    // The deadline is fixed once, so data that keeps arriving uses up the time instead of starting
    // it again.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        size_t r = 0;
        IoStatus st = plat::recv_some(s, buf, sizeof buf, &r);
        // A reset counts as closing too: either way there is no one left to take the reply.
        if (st == IoStatus::closed || st == IoStatus::error) return true;
        if (st == IoStatus::ok) continue;
        // The cast drops fractions, so 0.6 ms left becomes 0 and ends the wait, rather than
        // calling wait_any with a timeout of 0.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        plat::WaitItem w[2] = {{s, false, false}, {stop.socket(), false, false}};
        int n = plat::wait_any(w, 2, static_cast<int>(left.count()));
        // A stop or a failed wait reads as "not closed", so serve does not count it in gave_up_.
        if (n < 0 || w[1].ready) return false;
    }
}

// Both strings are inserted without escaping and must hold no quotes or backslashes; the callers
// pass literals.
std::string json_reply(const char *cmd, const char *err_msg) {
    return std::string("{\"cmd\":\"") + cmd + "\",\"errMsg\":\"" + err_msg + "\"}";
}

}  // namespace

AuxServer::AuxServer()
    : device_id_(padded("ZEV-LPR-000001", 64)),
      uid_(padded("ZEVUID-0123456789ABCDEF", 64)),
      volume_{{5, 5, 0, 0, 0, 0}} {
    net_record_ = {addr("192.168.1.100"), addr("192.168.1.1"), addr("255.255.255.0")};
    dns_ = {addr("192.168.1.1"), addr("0.0.0.0")};
}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// here. Without a running server stop() returns at once.
AuxServer::~AuxServer() { stop(); }

bool AuxServer::start(const std::string &address, uint16_t port) {
    // A joinable acceptor_ means that the server is running: a second start() needs a stop()
    // first.
    if (acceptor_.joinable() || !stop_.ok() || !control_.ok()) return false;
    address_ = address;
    port_ = port;
    // stop() leaves its signal set. Without this the new accept loop, and each wait of a
    // connection's thread, would end at once.
    stop_.clear();
    control_.clear();
    if (!listen_now()) return false;
    listening_ = true;
    acceptor_ = std::thread(&AuxServer::accept_loop, this);
    return true;
}

// Called by start() before the accept thread exists and by that thread afterwards, so listen_fd_
// has one user at a time and needs no lock. address_ and port_ are kept so that the same listener
// can be opened again after refusing.
bool AuxServer::listen_now() {
    listen_fd_ = plat::tcp_listen(addr(address_.c_str()), port_, 64, 0);
    return listen_fd_ != plat::kInvalidSocket;
}

void AuxServer::stop() {
    if (!acceptor_.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Set under mu_ and announced before the accept thread ends: a set_refusing() still
        // waiting for that thread would otherwise wait for an answer that never comes.
        stopping_ = true;
        listening_changed_.notify_all();
    }
    stop_.signal();
    // The accept thread goes first. After it no connection can be added, so the list taken below
    // is complete.
    acceptor_.join();
    std::list<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Taken out of the member so that the joins run without mu_: each serving thread locks mu_
        // once more before it ends, and joining it with the lock held would deadlock.
        conns.swap(connections_);
    }
    for (auto &c : conns) c->thread.join();
    plat::close_socket(listen_fd_);
    listen_fd_ = plat::kInvalidSocket;
    std::lock_guard<std::mutex> lk(mu_);
    listening_ = false;
    stopping_ = false;
}

void AuxServer::accept_loop() {
    for (;;) {
        plat::WaitItem w[3] = {
            {stop_.socket(), false, false}, {control_.socket(), false, false}, {listen_fd_, false, false}};
        // The listener is the last item, so passing 2 leaves it out while refusing; the loop then
        // still reacts to stop and control.
        int r = plat::wait_any(w, listen_fd_ != plat::kInvalidSocket ? 3 : 2, -1);
        if (r < 0) return;
        if (w[0].ready) return;
        if (w[1].ready) {
            // Cleared before refusing_ is read: a change that comes after this line signals again
            // and is picked up by the next round.
            control_.clear();
            std::lock_guard<std::mutex> lk(mu_);
            if (refusing_ && listen_fd_ != plat::kInvalidSocket) {
                plat::close_socket(listen_fd_);
                listen_fd_ = plat::kInvalidSocket;
            } else if (!refusing_ && listen_fd_ == plat::kInvalidSocket) {
                listen_now();
            }
            listening_ = listen_fd_ != plat::kInvalidSocket;
            // One pass answers all requests made so far, because it acted on the newest refusing_.
            // If requests 4 and 5 came before the thread woke, both are done once this is 5.
            control_done_ = control_requests_;
            listening_changed_.notify_all();
            // Back to a new wait: w[2] describes the listener as it was before the change and may
            // name a socket that was just closed.
            continue;
        }
        if (listen_fd_ == plat::kInvalidSocket || !w[2].ready) continue;
        socket_t fd = plat::kInvalidSocket;
        IoStatus st = plat::tcp_accept(listen_fd_, &fd);
        if (st != IoStatus::ok) {
            // Out of descriptors: a pause keeps the loop from spinning on the waiting connection.
            if (st == IoStatus::error) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::lock_guard<std::mutex> lk(mu_);
        // Finished connections are joined here, so a long run keeps no dead threads.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // done is set under mu_ at the very end of serve. Seeing it here, with mu_ held, means
            // that the thread has released the lock and is returning, so this join cannot
            // deadlock.
            if ((*it)->done) {
                (*it)->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        ++accepted_;
        ++open_;
        connections_.push_back(std::make_unique<Connection>());
        // The list holds pointers to Connection objects, so c stays valid while other entries are
        // added and erased. fd is filled in before the thread starts, because serve reads it
        // without the lock.
        Connection *c = connections_.back().get();
        c->fd = fd;
        c->thread = std::thread(&AuxServer::serve, this, c);
    }
}

void AuxServer::serve(Connection *c) {
    socket_t fd = c->fd;
    bool reset = false;
    unsigned char head[kHeaderSize];
    // A client that closes before a full header, or a stop, skips everything down to the close:
    // nothing is recorded and no reply is sent.
    if (read_exact(fd, head, sizeof head, stop_)) {
        AuxRequest req;
        req.total_length = get32(head);
        req.code = get32(head + 4);
        req.status = get32(head + 8);
        req.reserved = {get32(head + 12), get32(head + 16), get32(head + 20), get32(head + 28)};
        req.magic = get32(head + 24);
        AuxFault fault;
        {
            // The fault is copied so that the waits below can use it without mu_.
            std::lock_guard<std::mutex> lk(mu_);
            auto it = faults_.find(req.code);
            if (it != faults_.end()) fault = it->second;
        }
        // The announced length includes the header: 40 means 8 bytes of body. Anything up to 32
        // means none; subtracting without the test would wrap around for a value such as 20.
        size_t body_len = req.total_length > kHeaderSize ? req.total_length - kHeaderSize : 0;
        if (fault.hang_up || body_len > kMaxBody) {
            std::lock_guard<std::mutex> lk(mu_);
            // Recorded with an empty body, since none was read; total_length still tells what the
            // client announced.
            requests_.push_back(req);
            reset = true;
        } else {
            req.body.resize(body_len);
            // A body that stops short leaves no trace: the request is neither recorded nor
            // applied.
            if (read_exact(fd, &req.body[0], body_len, stop_)) {
                std::string reply;
                {
                    // Recording and applying happen under one lock, so whoever finds the request
                    // in requests() also finds its effect. Both come before a held or suppressed
                    // reply, which therefore delays or hides the answer but not the change of
                    // state.
                    std::lock_guard<std::mutex> lk(mu_);
                    requests_.push_back(req);
                    reply = reply_for(req);
                }
                bool gave_up = fault.reply_after_ms > 0 && closed_within(fd, fault.reply_after_ms, stop_);
                if (gave_up) {
                    std::lock_guard<std::mutex> lk(mu_);
                    ++gave_up_;
                } else if (!fault.silent) {
                    write_all(fd, reply, stop_);
                }
                // A raw reply is sent as it is and the connection ends there (unless told to stay
                // open), so a cut-off reply really is cut off.
                if (!gave_up && (!fault.raw || fault.keep_open)) drain_until_closed(fd, stop_);
            }
        }
    }
    if (reset)
        plat::reset_socket(fd);
    else
        plat::close_socket(fd);
    // Counted down after the socket was closed, so open_connections() does not drop while the
    // descriptor is still in use. done must come last: it allows the accept thread to join and
    // erase this entry.
    std::lock_guard<std::mutex> lk(mu_);
    --open_;
    c->done = true;
}

// The request codes the camera knows, one entry each: adding one is a line here and its handler
// below. reply_code 0: the request's code + 1.
struct AuxServer::Command {
    uint32_t code;
    // A value other than 0 replaces the rule: 0x5129 + 1 would be 0x512A, but the table answers
    // with 0x5130.
    uint32_t reply_code;
    bool (AuxServer::*run)(const AuxRequest &, std::string *);
};

const AuxServer::Command AuxServer::kCommands[] = {
    {0x5003, 0, &AuxServer::get_ip_addr},        // GetIPAddr
    {0x5093, 0, &AuxServer::get_dev_id},         // GetDevID
    {0x5001, 0, &AuxServer::set_ip_addr},        // SetIPAddr
    {0x5131, 0, &AuxServer::get_dns_addr},       // GetDNSAddr
    {0x5129, 0x5130, &AuxServer::set_dns_addr},  // SetDNSAddr
    {0x5362, 0, &AuxServer::get_uid},            // GetUID
    {0x5356, 0, &AuxServer::set_volume},         // SetVolumeParam
    {0x5358, 0, &AuxServer::get_volume},         // GetVolumeParam
    {0x1037, 0, &AuxServer::serial_out},         // TransSerialPort_RS485-1
    {0x1043, 0, &AuxServer::serial_out},         // TransSerialPort_RS485-2
    {0x53d8, 0, &AuxServer::clear_audio_dir},    // ClearAudioDir
    {0x53da, 0, &AuxServer::upload_audio_file},  // UploadAudioFile
};

bool AuxServer::get_ip_addr(const AuxRequest &, std::string *body) {
    // Twelve bytes in the order of net_record_, the layout that set_ip_addr takes back.
    for (uint32_t a : net_record_) append_raw32(body, a);
    return true;
}

bool AuxServer::get_dev_id(const AuxRequest &, std::string *body) {
    *body = device_id_;
    return true;
}

bool AuxServer::set_ip_addr(const AuxRequest &req, std::string *) {
    const std::string &b = req.body;
    // Only the exact size is accepted. A refusal returns before the assignment, so the old record
    // stays whole.
    if (b.size() != 12) return false;
    net_record_ = {raw32(b, 0), raw32(b, 4), raw32(b, 8)};
    return true;
}

bool AuxServer::get_dns_addr(const AuxRequest &, std::string *body) {
    append_raw32(body, dns_[0]);
    append_raw32(body, dns_[1]);
    // The two addresses fill 8 bytes; the other 24 are NULs.
    body->resize(32, '\0');
    return true;
}

bool AuxServer::set_dns_addr(const AuxRequest &req, std::string *) {
    const std::string &b = req.body;
    // Takes the same 32 bytes that get_dns_addr sends, but reads just the first 8.
    if (b.size() != 32) return false;
    dns_ = {raw32(b, 0), raw32(b, 4)};
    return true;
}

bool AuxServer::get_uid(const AuxRequest &, std::string *body) {
    *body = uid_;
    return true;
}

bool AuxServer::set_volume(const AuxRequest &req, std::string *) {
    const std::string &b = req.body;
    if (b.size() != 24) return false;
    // Six little-endian words, 24 bytes. The cast to int32_t keeps negative values: FF FF FF FF is
    // stored as -1.
    for (size_t i = 0; i < 6; ++i)
        volume_[i] = static_cast<int32_t>(get32(reinterpret_cast<const unsigned char *>(b.data()) + 4 * i));
    return true;
}

bool AuxServer::get_volume(const AuxRequest &, std::string *body) {
    for (int32_t v : volume_) put32(body, static_cast<uint32_t>(v));
    return true;
}

// Bytes for RS485-1 (0x1037) or RS485-2 (0x1043).
bool AuxServer::serial_out(const AuxRequest &req, std::string *) {
    // Output is appended, so several requests add up to one stream per port. An empty body adds
    // nothing and is refused below.
    serial_[req.code == 0x1037 ? 0 : 1] += req.body;
    return !req.body.empty();
}

bool AuxServer::clear_audio_dir(const AuxRequest &req, std::string *body) {
    cJSON *root = cJSON_Parse(req.body.c_str());
    char cmd[64] = "";
    zev::json_get_string_field(root, "cmd", cmd, sizeof cmd);
    cJSON_Delete(root);
    bool known = strcmp(cmd, "cleanAudioDir") == 0;
    if (known) audio_dir_.clear();
    *body = json_reply("cleanAudioDirRsp", known ? "noerror" : "unknown command");
    // True even for an unknown command: the refusal is in errMsg, while the header's status stays
    // 1.
    return true;
}

// The request's body: a JSON description, a NUL, the file.
bool AuxServer::upload_audio_file(const AuxRequest &req, std::string *body) {
    const std::string &b = req.body;
    size_t nul = b.find('\0');
    // Holds the verdict for the check reached so far: first "bad description", then "size
    // mismatch", and "noerror" once both have passed.
    const char *err = "bad description";
    if (nul != std::string::npos) {
        cJSON *root = cJSON_Parse(b.substr(0, nul).c_str());
        char cmd[64] = "", name[256] = "";
        int size = -1;
        zev::json_get_string_field(root, "cmd", cmd, sizeof cmd);
        zev::json_get_string_field(root, "filename", name, sizeof name);
        bool has_size = zev::json_get_int_field(root, "size", &size) == 0;
        cJSON_Delete(root);
        if (strcmp(cmd, "uploadAudioFile") == 0 && name[0] != '\0' && has_size) {
            err = "size mismatch";
            // The file is what follows the NUL: in a 50-byte body with the NUL at 39 it has 50 -
            // 39 - 1 = 10 bytes, and size must say 10. The sign is tested first, as a negative
            // size would turn into a huge number in the cast.
            if (size >= 0 && static_cast<size_t>(size) == b.size() - nul - 1) {
                err = "noerror";
                auto it = audio_dir_.begin();
                while (it != audio_dir_.end() && it->name != name) ++it;
                // A new name is added at the end; a known one keeps its place and just gets the
                // new size, so names stay unique. The file's contents are not kept.
                if (it == audio_dir_.end()) it = audio_dir_.insert(it, AudioFile{name, 0});
                it->size = static_cast<uint32_t>(size);
            }
        }
    }
    *body = json_reply("uploadAudioFileRsp", err);
    return true;
}

// Must be called with mu_ held, as the handlers change the state without locking. Each call
// applies the request, so calling it twice for one request would, for example, append serial bytes
// twice.
std::string AuxServer::reply_for(const AuxRequest &req) {
    uint32_t reply_code = req.code + 1;
    bool ok = false;  // an unknown request is refused with status 0
    std::string body;
    for (const Command &c : kCommands) {
        if (c.code != req.code) continue;
        if (c.reply_code != 0) reply_code = c.reply_code;
        ok = (this->*c.run)(req, &body);
        break;
    }

    uint32_t status = ok ? 1 : 0;
    // Looked up after the handler ran: a fault falsifies the answer, while the request has still
    // taken effect.
    auto fit = faults_.find(req.code);
    if (fit != faults_.end()) {
        const AuxFault &f = fit->second;
        if (f.raw) return *f.raw;
        if (f.code) reply_code = *f.code;
        if (f.status) status = *f.status;
        if (f.body) body = *f.body;
        // Works on the body after a replacement by f.body. With 64 bytes, -10 leaves 54 and -100
        // leaves none; +4 appends four bytes of 0xEE.
        if (f.body_delta < 0)
            body.resize(body.size() > static_cast<size_t>(-f.body_delta) ? body.size() + f.body_delta : 0);
        else
            body.append(static_cast<size_t>(f.body_delta), '\xEE');
    }
    std::string reply;
    // Computed from the body as altered above, so a shortened reply still has a matching length:
    // 54 bytes give 86. A length that disagrees with the body takes a raw reply.
    put32(&reply, static_cast<uint32_t>(kHeaderSize + body.size()));
    put32(&reply, reply_code);
    put32(&reply, status);
    put32(&reply, 0);
    put32(&reply, 0);
    put32(&reply, 0);
    put32(&reply, kMagic);
    put32(&reply, 0);
    return reply + body;
}

std::array<uint32_t, 3> AuxServer::net_record() const {
    std::lock_guard<std::mutex> lk(mu_);
    return net_record_;
}
void AuxServer::set_net_record(const std::array<uint32_t, 3> &record) {
    std::lock_guard<std::mutex> lk(mu_);
    net_record_ = record;
}
std::array<uint32_t, 2> AuxServer::dns() const {
    std::lock_guard<std::mutex> lk(mu_);
    return dns_;
}
void AuxServer::set_dns(const std::array<uint32_t, 2> &servers) {
    std::lock_guard<std::mutex> lk(mu_);
    dns_ = servers;
}
std::string AuxServer::device_id() const {
    std::lock_guard<std::mutex> lk(mu_);
    return device_id_;
}
void AuxServer::set_device_id(const std::string &id) {
    std::lock_guard<std::mutex> lk(mu_);
    // Padded here as in the constructor, since get_dev_id sends the string as it is.
    device_id_ = padded(id, 64);
}
std::string AuxServer::uid() const {
    std::lock_guard<std::mutex> lk(mu_);
    return uid_;
}
void AuxServer::set_uid(const std::string &uid) {
    std::lock_guard<std::mutex> lk(mu_);
    uid_ = padded(uid, 64);
}
std::array<int32_t, 6> AuxServer::volume() const {
    std::lock_guard<std::mutex> lk(mu_);
    return volume_;
}
void AuxServer::set_volume(const std::array<int32_t, 6> &values) {
    std::lock_guard<std::mutex> lk(mu_);
    volume_ = values;
}
std::vector<AudioFile> AuxServer::audio_dir() const {
    std::lock_guard<std::mutex> lk(mu_);
    return audio_dir_;
}
std::string AuxServer::serial_output(int channel) const {
    std::lock_guard<std::mutex> lk(mu_);
    return channel == 0 || channel == 1 ? serial_[channel] : std::string();
}

void AuxServer::set_fault(uint32_t request_code, const AuxFault &fault) {
    std::lock_guard<std::mutex> lk(mu_);
    // Replaces the earlier fault for this code as a whole; fields of the two are not merged.
    faults_[request_code] = fault;
}
void AuxServer::clear_faults() {
    std::lock_guard<std::mutex> lk(mu_);
    faults_.clear();
}

void AuxServer::set_refusing(bool refusing) {
    std::unique_lock<std::mutex> lk(mu_);
    refusing_ = refusing;
    // Without an accept thread no one would answer, so the wish is stored and the call returns.
    if (!acceptor_.joinable() || stopping_) return;
    // The ticket is this call's number. The wait below releases mu_, which the accept thread needs
    // to carry out the change, and accepts a higher number too, since a later call may have been
    // served in the same pass.
    uint64_t ticket = ++control_requests_;
    control_.signal();
    listening_changed_.wait(lk, [&] { return control_done_ >= ticket || stopping_; });
}

bool AuxServer::listening() const {
    std::lock_guard<std::mutex> lk(mu_);
    return listening_;
}

std::vector<AuxRequest> AuxServer::requests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}
void AuxServer::clear_requests() {
    std::lock_guard<std::mutex> lk(mu_);
    // A request whose body is still arriving is recorded later and will show up in the emptied
    // list.
    requests_.clear();
}
int AuxServer::accepted() const {
    std::lock_guard<std::mutex> lk(mu_);
    return accepted_;
}
int AuxServer::gave_up() const {
    std::lock_guard<std::mutex> lk(mu_);
    return gave_up_;
}
int AuxServer::open_connections() const {
    std::lock_guard<std::mutex> lk(mu_);
    return open_;
}

}  // namespace camsim
