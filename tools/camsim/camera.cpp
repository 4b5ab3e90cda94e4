#include "camsim/camera.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "support/json.h"
#include "support/md5.h"

namespace camsim {

namespace {

// A write that makes no progress for this long fails, and the connection is dropped.
constexpr int kWriteStallMs = 5000;
// Pause between the pieces of a split write, so that they leave as separate segments.
constexpr int kSplitPauseMs = 2;
// Small on purpose: only the pages a read fills are ever touched.
constexpr size_t kReadChunk = 16 * 1024;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

size_t json_end(const std::string &body) {
    size_t n = body.find('\0');
    return n == std::string::npos ? body.size() : n;
}

// Parses the JSON text of a body (before its first NUL); NULL when it is no object.
cJSON *parse_json(const std::string &body) {
    cJSON *root = cJSON_ParseWithLength(body.data(), json_end(body));
    if (root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

std::string string_member(const cJSON *obj, const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

std::string escaped(const std::string &text) {
    std::string out(zev::json_escaped_len(text.c_str()) + 1, '\0');
    int n = zev::json_escape(text.c_str(), &out[0], out.size());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string rsp_body(const std::string &cmd, const char *err_msg) {
    return "{\"cmd\":\"" + escaped(cmd) + "\",\"errMsg\":\"" + err_msg + "\"}";
}

bool send_fully(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            int r = ::poll(&pfd, 1, kWriteStallMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || (pfd.revents & (POLLERR | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

std::string Message::json() const { return body.substr(0, json_end(body)); }

Reply default_reply(const Message &m) {
    Reply r;
    r.body = rsp_body(m.cmd + "Rsp", "noerror");
    return r;
}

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
    int client_fd = -1;
    int client_conn = 0;
    bool client_dead = false;  // shut down by drop_connection or a failed write; the loop closes it

    // Used by the camera's thread only (and by start/stop while it is not running).
    std::thread thread;
    std::atomic<std::thread::id> loop_id{};
    std::atomic<bool> stopping{false};
    int wake_fd = -1;
    int listen_fd = -1;
    FrameParser parser;
    std::multimap<int64_t, Pending> pending;  // delayed replies by due time

    bool on_loop() const { return std::this_thread::get_id() == loop_id.load(); }

    void wake() {
        uint64_t one = 1;
        if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
    }

    bool open_listener(std::string *err) {
        auto fail = [&](const char *what) {
            if (err)
                *err = std::string(what) + " " + cfg.address + ":" + std::to_string(cfg.port) + ": " +
                       std::strerror(errno);
            if (listen_fd >= 0) ::close(listen_fd);
            listen_fd = -1;
            return false;
        };
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(cfg.port);
        if (::inet_pton(AF_INET, cfg.address.c_str(), &sa.sin_addr) != 1) {
            errno = EINVAL;
            return fail("bad address");
        }
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listen_fd < 0) return fail("socket");
        int one = 1;
        ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (int rb = receive_buffer.load(); rb > 0) ::setsockopt(listen_fd, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
        if (::bind(listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return fail("bind");
        if (::listen(listen_fd, 64) != 0) return fail("listen");
        if (cfg.port == 0) {
            socklen_t len = sizeof sa;
            if (::getsockname(listen_fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0) cfg.port = ntohs(sa.sin_port);
        }
        return true;
    }

    void apply_listening(bool on) {
        if (on && listen_fd < 0) {
            open_listener(nullptr);
        } else if (!on && listen_fd >= 0) {
            ::close(listen_fd);
            listen_fd = -1;
        }
    }

    void mark_gone(int conn) {
        {
            std::lock_guard<std::mutex> lk(mu);
            if (current != conn) return;
            current = 0;
            logged_in = false;
        }
        cv.notify_all();
    }

    // Makes the peer see the close at once; the loop closes the socket when it reads the end.
    void shut_locked() {
        ::shutdown(client_fd, SHUT_RDWR);
        client_dead = true;
        wake();
    }

    void close_client() {
        int conn;
        {
            std::lock_guard<std::mutex> lk(write_mu);
            if (client_fd < 0) return;
            ::close(client_fd);
            conn = client_conn;
            client_fd = -1;
            client_conn = 0;
            client_dead = false;
        }
        mark_gone(conn);
        parser.reset();
    }

    bool write_pieces(const std::string &bytes) {
        size_t chunk = split.load();
        size_t off = 0;
        while (off < bytes.size()) {
            size_t piece = chunk ? std::min(chunk, bytes.size() - off) : bytes.size() - off;
            if (!send_fully(client_fd, bytes.data() + off, piece)) return false;
            off += piece;
            if (chunk && off < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(kSplitPauseMs));
        }
        return true;
    }

    // Writes to connection conn (0: whichever is open), whole, before returning.
    bool send_bytes(int conn, const std::string &bytes) {
        int gone = 0;
        {
            std::lock_guard<std::mutex> lk(write_mu);
            if (client_fd < 0 || client_dead || (conn != 0 && conn != client_conn)) return false;
            if (write_pieces(bytes)) return true;
            // Part of a frame may be on the wire: the stream cannot go on.
            shut_locked();
            gone = client_conn;
        }
        mark_gone(gone);
        return false;
    }

    void accept_ready() {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            int idx;
            {
                std::lock_guard<std::mutex> lk(mu);
                idx = ++accepted;
            }
            if (refuse.load()) {
                ::close(fd);
                cv.notify_all();
                continue;
            }
            close_client();  // one library connection at a time: the new one replaces the old
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (int rb = receive_buffer.load(); rb > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
            {
                std::lock_guard<std::mutex> lk(write_mu);
                client_fd = fd;
                client_conn = idx;
                client_dead = false;
            }
            {
                std::lock_guard<std::mutex> lk(mu);
                current = idx;
                logged_in = false;
            }
            cv.notify_all();
        }
    }

    void read_client(int conn) {
        char buf[kReadChunk];
        std::vector<JoinedMessage> msgs;
        for (int round = 0; round < 8; ++round) {
            ssize_t r = ::recv(client_fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (r <= 0) {
                close_client();
                return;
            }
            parser.feed(reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(r), &msgs);
            for (auto &jm : msgs) handle(std::move(jm), conn);
            msgs.clear();
            if (static_cast<size_t>(r) < sizeof buf) return;
        }
    }

    Reply builtin_reply(const Message &m) {
        if (m.cmd_id == kHeartbeatId) return Reply{0, rsp_body("keepaliveRsp", "noerror")};
        if (m.cmd_id != kLoginId) return default_reply(m);
        int32_t forced = login_result.load();
        if (forced != 0) return Reply{forced, rsp_body("connDevRsp", "loginRefused")};
        char digest[25];
        zev::password_digest(cfg.password.c_str(), digest);
        bool ok = false;
        if (cJSON *root = parse_json(m.body)) {
            ok = string_member(root, "userName") == cfg.user && string_member(root, "passwd") == digest;
            cJSON_Delete(root);
        }
        if (ok) return Reply{0, rsp_body("connDevRsp", "noerror")};
        return Reply{1, rsp_body("connDevRsp", "userOrPasswdError")};
    }

    // The delivery settings a login asks for; members it lacks keep their current values.
    static void read_delivery(const Message &m, Delivery *d) {
        cJSON *root = parse_json(m.body);
        if (!root) return;
        const cJSON *full = cJSON_GetObjectItemCaseSensitive(root, "fullPic");
        const cJSON *plate = cJSON_GetObjectItemCaseSensitive(root, "platePic");
        const cJSON *type = cJSON_GetObjectItemCaseSensitive(root, "resultSendType");
        if (cJSON_IsNumber(full)) d->full_pic = zev::json_int(full);
        if (cJSON_IsNumber(plate)) d->plate_pic = zev::json_int(plate);
        if (cJSON_IsString(type)) d->apart = std::strcmp(type->valuestring, "apart") == 0;
        cJSON_Delete(root);
    }

    void handle(JoinedMessage &&jm, int conn) {
        Message m;
        m.type = jm.last.type;
        m.cmd_id = jm.last.cmd_id;
        m.flags = jm.last.flags;
        m.seq = jm.last.seq;
        m.result = jm.last.result;
        m.body = std::move(jm.body);
        if (cJSON *root = parse_json(m.body)) {
            m.cmd = string_member(root, "cmd");
            cJSON_Delete(root);
        }
        m.at_ms = steady_ms();
        m.connection = conn;

        std::function<void(const Message &)> obs;
        Handler handler;
        {
            std::lock_guard<std::mutex> lk(mu);
            obs = observer;
            auto it = handlers.find(m.cmd_id);
            if (it != handlers.end()) handler = it->second;
        }
        if (obs) obs(m);

        // The library's acknowledgements of reports (type 2) are recorded, never answered.
        bool request = m.type == kCommand || m.type == kQuery;
        bool answer = false;
        Reply reply;
        if (request) {
            if (m.cmd_id == kLoginId)
                answer = answer_login.load();
            else if (m.cmd_id == kHeartbeatId)
                answer = answer_heartbeat.load();
            else
                answer = answer_commands.load();
            if (answer) reply = handler ? handler(m) : builtin_reply(m);
            answer = answer && reply.send;
        }
        bool is_login = request && m.cmd_id == kLoginId;
        bool accepted_login = is_login && answer && reply.result == 0;
        Delivery asked;
        if (accepted_login) {
            std::lock_guard<std::mutex> lk(mu);
            asked = delivery;
        }
        if (accepted_login) read_delivery(m, &asked);
        uint32_t cmd_id = m.cmd_id;

        // Recorded before the reply goes out: a library call that got its reply finds its message.
        {
            std::lock_guard<std::mutex> lk(mu);
            if (is_login && conn == current) {
                logged_in = accepted_login;
                if (accepted_login) delivery = asked;
            }
            ++counts[cmd_id];
            record.push_back(std::move(m));
            while (record_limit != 0 && record.size() > record_limit) record.pop_front();
        }
        cv.notify_all();
        if (answer) queue_reply(conn, cmd_id, reply);
    }

    void queue_reply(int conn, uint32_t cmd_id, const Reply &reply) {
        FrameHeader h;
        h.type = kReply;
        h.cmd_id = cmd_id;
        h.flags = kFlagFirst | kFlagLast;
        h.seq = reply.seq;
        h.result = reply.result;
        h.body_len = static_cast<int32_t>(reply.body.size());
        std::string bytes = encode_header(h) + reply.body;
        int delay = reply_delay.load() + reply.delay_ms;
        if (delay <= 0)
            send_bytes(conn, bytes);
        else
            pending.emplace(steady_ms() + delay, Pending{conn, std::move(bytes)});
    }

    void flush_pending() {
        int64_t now = steady_ms();
        while (!pending.empty() && pending.begin()->first <= now) {
            send_bytes(pending.begin()->second.conn, pending.begin()->second.bytes);
            pending.erase(pending.begin());
        }
    }

    void apply_listen_request() {
        bool want;
        uint64_t req;
        {
            std::lock_guard<std::mutex> lk(mu);
            if (listen_done == listen_req) return;
            want = want_listening;
            req = listen_req;
        }
        apply_listening(want);
        {
            std::lock_guard<std::mutex> lk(mu);
            listen_done = req;
        }
        cv.notify_all();
    }

    void loop() {
        loop_id = std::this_thread::get_id();
        while (!stopping.load()) {
            apply_listen_request();
            int timeout = -1;
            if (!pending.empty())
                timeout = static_cast<int>(std::max<int64_t>(0, pending.begin()->first - steady_ms()));
            pollfd fds[3];
            nfds_t n = 0;
            fds[n++] = pollfd{wake_fd, POLLIN, 0};
            int listen_at = -1, client_at = -1;
            if (listen_fd >= 0) {
                listen_at = static_cast<int>(n);
                fds[n++] = pollfd{listen_fd, POLLIN, 0};
            }
            int conn = client_conn;
            if (client_fd >= 0 && reading.load()) {
                client_at = static_cast<int>(n);
                fds[n++] = pollfd{client_fd, POLLIN, 0};
            }
            int r = ::poll(fds, n, timeout);
            if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (r > 0) {
                if (fds[0].revents) {
                    uint64_t v;
                    (void)!::read(wake_fd, &v, sizeof v);
                }
                if (client_at >= 0 && fds[client_at].revents && client_conn == conn) read_client(conn);
                if (listen_at >= 0 && fds[listen_at].revents && listen_fd >= 0) accept_ready();
            }
            flush_pending();
        }
    }
};

Camera::Camera(Config cfg) : impl_(new Impl(std::move(cfg))) {}

Camera::~Camera() { stop(); }

bool Camera::start(std::string *err) {
    Impl &d = *impl_;
    if (d.thread.joinable()) {
        if (err) *err = "already started";
        return false;
    }
    d.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake_fd < 0) {
        if (err) *err = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    if (!d.open_listener(err)) {
        ::close(d.wake_fd);
        d.wake_fd = -1;
        return false;
    }
    d.stopping = false;
    {
        std::lock_guard<std::mutex> lk(d.mu);
        d.running = true;
        d.want_listening = true;
        d.listen_req = d.listen_done = 0;
    }
    d.thread = std::thread([&d] { d.loop(); });
    return true;
}

void Camera::stop() {
    Impl &d = *impl_;
    if (!d.thread.joinable()) return;
    d.stopping = true;
    if (d.on_loop()) return;  // asked from a handler: the loop ends, the destructor joins it
    d.wake();
    d.thread.join();
    d.loop_id = std::thread::id();
    d.close_client();
    if (d.listen_fd >= 0) ::close(d.listen_fd);
    d.listen_fd = -1;
    ::close(d.wake_fd);
    d.wake_fd = -1;
    d.pending.clear();
    {
        std::lock_guard<std::mutex> lk(d.mu);
        d.running = false;
        d.current = 0;
        d.logged_in = false;
    }
    d.cv.notify_all();
}

const Config &Camera::config() const { return impl_->cfg; }

void Camera::set_handler(uint32_t cmd_id, Handler h) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (h)
        impl_->handlers[cmd_id] = std::move(h);
    else
        impl_->handlers.erase(cmd_id);
}

void Camera::set_login_result(int32_t r) { impl_->login_result = r; }
void Camera::set_answer_login(bool on) { impl_->answer_login = on; }
void Camera::set_answer_heartbeat(bool on) { impl_->answer_heartbeat = on; }
void Camera::set_answer_commands(bool on) { impl_->answer_commands = on; }
void Camera::set_refuse_connections(bool on) { impl_->refuse = on; }
void Camera::set_split_frames(size_t chunk) { impl_->split = chunk; }
void Camera::set_reply_delay(int ms) { impl_->reply_delay = ms; }
void Camera::set_reading(bool on) {
    impl_->reading = on;
    impl_->wake();
}
void Camera::set_receive_buffer(int bytes) { impl_->receive_buffer = bytes; }

void Camera::set_record_limit(size_t max_messages) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->record_limit = max_messages;
    while (max_messages != 0 && impl_->record.size() > max_messages) impl_->record.pop_front();
}

void Camera::set_listening(bool on) {
    Impl &d = *impl_;
    if (d.on_loop()) {
        d.apply_listening(on);
        return;
    }
    std::unique_lock<std::mutex> lk(d.mu);
    d.want_listening = on;
    if (!d.running) return;
    uint64_t mine = ++d.listen_req;
    d.wake();
    // Done by the camera's thread, which owns the socket; the call returns once it is in effect.
    d.cv.wait(lk, [&] { return d.listen_done >= mine || !d.running; });
}

bool Camera::push_report(uint32_t cmd_id, const std::string &body, int32_t result, size_t frame_body_max) {
    return impl_->send_bytes(0, encode_message(kReport, cmd_id, result, body, frame_body_max, 1));
}

bool Camera::send_frame(const FrameHeader &h, const std::string &body) {
    return impl_->send_bytes(0, encode_header(h) + body);
}

bool Camera::send_raw(const std::string &bytes) { return impl_->send_bytes(0, bytes); }

void Camera::drop_connection() {
    Impl &d = *impl_;
    int conn = 0;
    {
        std::lock_guard<std::mutex> lk(d.write_mu);
        if (d.client_fd >= 0 && !d.client_dead) {
            conn = d.client_conn;
            d.shut_locked();
        }
    }
    if (conn) d.mark_gone(conn);
}

std::vector<Message> Camera::received() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return std::vector<Message>(impl_->record.begin(), impl_->record.end());
}

std::vector<Message> Camera::received(uint32_t cmd_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    std::vector<Message> out;
    for (const auto &m : impl_->record)
        if (m.cmd_id == cmd_id) out.push_back(m);
    return out;
}

size_t Camera::count(uint32_t cmd_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->counts.find(cmd_id);
    return it == impl_->counts.end() ? 0 : it->second;
}

bool Camera::wait_for_count(uint32_t cmd_id, size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = impl_->counts.find(cmd_id);
        return it != impl_->counts.end() && it->second >= n;
    });
}

void Camera::clear_received() {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->record.clear();
    impl_->counts.clear();
}

bool Camera::connected() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->current != 0;
}

int Camera::connections() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->accepted;
}

bool Camera::wait_connected(int timeout_ms, int min_connections) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                              [&] { return impl_->current != 0 && impl_->accepted >= min_connections; });
}

bool Camera::wait_disconnected(int timeout_ms) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return impl_->current == 0; });
}

bool Camera::logged_in() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->logged_in;
}

Camera::Delivery Camera::delivery() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->delivery;
}

void Camera::set_delivery(const Delivery &dl) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->delivery = dl;
}

void Camera::set_observer(std::function<void(const Message &)> fn) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->observer = std::move(fn);
}

}  // namespace camsim
