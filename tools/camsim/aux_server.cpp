#include "aux_server.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/json.h"

namespace camsim {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr uint32_t kMagic = 0x5b9b9b9b;
constexpr size_t kMaxBody = 256u << 20;  // larger announcements are treated as garbage: hang up

uint32_t get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put32(std::string *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Addresses are kept as the four bytes they travel as.
uint32_t raw32(const std::string &s, size_t at) {
    uint32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}
void append_raw32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), 4); }

std::string padded(const std::string &s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, '\0');
    return r;
}

uint32_t addr(const char *text) { return ::inet_addr(text); }

// Waits until fd is ready for events or stop_fd is readable; false on stop or poll failure.
bool wait_ready(int fd, short events, int stop_fd) {
    for (;;) {
        struct pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents != 0) return false;
        if (p[0].revents != 0) return true;
    }
}

bool read_exact(int fd, void *buf, size_t n, int stop_fd) {
    unsigned char *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!wait_ready(fd, POLLIN, stop_fd)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const std::string &data, int stop_fd) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (r >= 0) {
            sent += static_cast<size_t>(r);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!wait_ready(fd, POLLOUT, stop_fd)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads and discards until the client closes (or resets) the connection, or the server stops.
void drain_until_closed(int fd, int stop_fd) {
    char buf[4096];
    for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r > 0) continue;
        if (r == 0) return;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        if (!wait_ready(fd, POLLIN, stop_fd)) return;
    }
}

// Waits up to ms for the client to close the connection (what it sends meanwhile is discarded);
// true when it did.
bool closed_within(int fd, int ms, int stop_fd) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r == 0) return true;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
        if (r > 0) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int n = ::poll(p, 2, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0 && p[1].revents != 0) return false;
    }
}

void reset_and_close(int fd) {
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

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

AuxServer::~AuxServer() { stop(); }

bool AuxServer::start(const std::string &address, uint16_t port) {
    if (acceptor_.joinable()) return false;
    address_ = address;
    port_ = port;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    control_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0 || control_fd_ < 0 || !listen_now()) {
        if (stop_fd_ >= 0) ::close(stop_fd_);
        if (control_fd_ >= 0) ::close(control_fd_);
        stop_fd_ = control_fd_ = -1;
        return false;
    }
    listening_ = true;
    acceptor_ = std::thread(&AuxServer::accept_loop, this);
    return true;
}

bool AuxServer::listen_now() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    sa.sin_addr.s_addr = ::inet_addr(address_.c_str());
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    return true;
}

void AuxServer::stop() {
    if (!acceptor_.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
        listening_changed_.notify_all();
    }
    uint64_t one = 1;
    ssize_t w = ::write(stop_fd_, &one, sizeof one);
    (void)w;
    acceptor_.join();
    std::list<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lk(mu_);
        conns.swap(connections_);
    }
    for (auto &c : conns) c->thread.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::close(stop_fd_);
    ::close(control_fd_);
    listen_fd_ = stop_fd_ = control_fd_ = -1;
    std::lock_guard<std::mutex> lk(mu_);
    listening_ = false;
    stopping_ = false;
}

void AuxServer::accept_loop() {
    for (;;) {
        struct pollfd p[3] = {{stop_fd_, POLLIN, 0}, {control_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        int r = ::poll(p, 3, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents != 0) return;
        if (p[1].revents != 0) {
            uint64_t v;
            ssize_t rd = ::read(control_fd_, &v, sizeof v);
            (void)rd;
            std::lock_guard<std::mutex> lk(mu_);
            if (refusing_ && listen_fd_ >= 0) {
                ::close(listen_fd_);
                listen_fd_ = -1;
            } else if (!refusing_ && listen_fd_ < 0) {
                listen_now();
            }
            listening_ = listen_fd_ >= 0;
            control_done_ = control_requests_;
            listening_changed_.notify_all();
            continue;
        }
        if (listen_fd_ < 0 || (p[2].revents & POLLIN) == 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lk(mu_);
        // Finished connections are joined here, so a long run keeps no dead threads.
        for (auto it = connections_.begin(); it != connections_.end();) {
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
        Connection *c = connections_.back().get();
        c->fd = fd;
        c->thread = std::thread(&AuxServer::serve, this, c);
    }
}

void AuxServer::serve(Connection *c) {
    int fd = c->fd;
    bool reset = false;
    unsigned char head[kHeaderSize];
    if (read_exact(fd, head, sizeof head, stop_fd_)) {
        AuxRequest req;
        req.total_length = get32(head);
        req.code = get32(head + 4);
        req.status = get32(head + 8);
        req.reserved = {get32(head + 12), get32(head + 16), get32(head + 20), get32(head + 28)};
        req.magic = get32(head + 24);
        AuxFault fault;
        {
            std::lock_guard<std::mutex> lk(mu_);
            auto it = faults_.find(req.code);
            if (it != faults_.end()) fault = it->second;
        }
        size_t body_len = req.total_length > kHeaderSize ? req.total_length - kHeaderSize : 0;
        if (fault.hang_up || body_len > kMaxBody) {
            std::lock_guard<std::mutex> lk(mu_);
            requests_.push_back(req);
            reset = true;
        } else {
            req.body.resize(body_len);
            if (read_exact(fd, &req.body[0], body_len, stop_fd_)) {
                std::string reply;
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    requests_.push_back(req);
                    reply = reply_for(req);
                }
                bool gave_up = fault.reply_after_ms > 0 && closed_within(fd, fault.reply_after_ms, stop_fd_);
                if (gave_up) {
                    std::lock_guard<std::mutex> lk(mu_);
                    ++gave_up_;
                } else if (!fault.silent) {
                    write_all(fd, reply, stop_fd_);
                }
                // A raw reply is sent as it is and the connection ends there (unless told to stay
                // open), so a cut-off reply really is cut off.
                if (!gave_up && (!fault.raw || fault.keep_open)) drain_until_closed(fd, stop_fd_);
            }
        }
    }
    if (reset)
        reset_and_close(fd);
    else
        ::close(fd);
    std::lock_guard<std::mutex> lk(mu_);
    --open_;
    c->done = true;
}

std::string AuxServer::reply_for(const AuxRequest &req) {
    const std::string &b = req.body;
    uint32_t reply_code = req.code + 1;
    bool ok = false;
    std::string body;
    switch (req.code) {
        case 0x5003:  // GetIPAddr
            for (uint32_t a : net_record_) append_raw32(&body, a);
            ok = true;
            break;
        case 0x5093:  // GetDevID
            body = device_id_;
            ok = true;
            break;
        case 0x5001:  // SetIPAddr
            ok = b.size() == 12;
            if (ok) net_record_ = {raw32(b, 0), raw32(b, 4), raw32(b, 8)};
            break;
        case 0x5131:  // GetDNSAddr
            append_raw32(&body, dns_[0]);
            append_raw32(&body, dns_[1]);
            body.resize(32, '\0');
            ok = true;
            break;
        case 0x5129:  // SetDNSAddr, answered with 0x5130
            reply_code = 0x5130;
            ok = b.size() == 32;
            if (ok) dns_ = {raw32(b, 0), raw32(b, 4)};
            break;
        case 0x5362:  // GetUID
            body = uid_;
            ok = true;
            break;
        case 0x5356:  // SetVolumeParam
            ok = b.size() == 24;
            for (size_t i = 0; ok && i < 6; ++i)
                volume_[i] = static_cast<int32_t>(get32(reinterpret_cast<const unsigned char *>(b.data()) + 4 * i));
            break;
        case 0x5358:  // GetVolumeParam
            for (int32_t v : volume_) put32(&body, static_cast<uint32_t>(v));
            ok = true;
            break;
        case 0x1037:  // TransSerialPort_RS485-1
        case 0x1043:  // TransSerialPort_RS485-2
            ok = !b.empty();
            serial_[req.code == 0x1037 ? 0 : 1] += b;
            break;
        case 0x53d8: {  // ClearAudioDir
            cJSON *root = cJSON_Parse(b.c_str());
            char cmd[64] = "";
            zev::json_get_string_field(root, "cmd", cmd, sizeof cmd);
            cJSON_Delete(root);
            bool known = strcmp(cmd, "cleanAudioDir") == 0;
            if (known) audio_dir_.clear();
            body = json_reply("cleanAudioDirRsp", known ? "noerror" : "unknown command");
            ok = true;
            break;
        }
        case 0x53da: {  // UploadAudioFile: description, NUL, file
            size_t nul = b.find('\0');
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
                    if (size >= 0 && static_cast<size_t>(size) == b.size() - nul - 1) {
                        err = "noerror";
                        auto it = audio_dir_.begin();
                        while (it != audio_dir_.end() && it->name != name) ++it;
                        if (it == audio_dir_.end()) it = audio_dir_.insert(it, AudioFile{name, 0});
                        it->size = static_cast<uint32_t>(size);
                    }
                }
            }
            body = json_reply("uploadAudioFileRsp", err);
            ok = true;
            break;
        }
        default: break;  // unknown request: refused with status 0
    }

    uint32_t status = ok ? 1 : 0;
    auto fit = faults_.find(req.code);
    if (fit != faults_.end()) {
        const AuxFault &f = fit->second;
        if (f.raw) return *f.raw;
        if (f.code) reply_code = *f.code;
        if (f.status) status = *f.status;
        if (f.body) body = *f.body;
        if (f.body_delta < 0)
            body.resize(body.size() > static_cast<size_t>(-f.body_delta) ? body.size() + f.body_delta : 0);
        else
            body.append(static_cast<size_t>(f.body_delta), '\xEE');
    }
    std::string reply;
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
    faults_[request_code] = fault;
}
void AuxServer::clear_faults() {
    std::lock_guard<std::mutex> lk(mu_);
    faults_.clear();
}

void AuxServer::set_refusing(bool refusing) {
    std::unique_lock<std::mutex> lk(mu_);
    refusing_ = refusing;
    if (!acceptor_.joinable() || stopping_) return;
    uint64_t ticket = ++control_requests_;
    uint64_t one = 1;
    ssize_t w = ::write(control_fd_, &one, sizeof one);
    (void)w;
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
