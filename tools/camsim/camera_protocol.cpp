// The emulated camera's protocol side: what it answers to each message and what it records.
#include "camsim/camera_impl.h"

#include <cjson/cJSON.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "support/json.h"

#ifdef ZEV_CAMSIM_LIBCRYPTO
#include <openssl/evp.h>
#else
#include "support/md5.h"
#endif

namespace camsim {

using namespace detail;

namespace detail {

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

}  // namespace detail

std::string Message::json() const { return body.substr(0, json_end(body)); }

Reply default_reply(const Message &m) {
    Reply r;
    r.body = rsp_body(m.cmd + "Rsp", "noerror");
    return r;
}

// The text a login must carry for password: Base64 of its MD5 digest, computed by the camera's own
// means (OpenSSL), so that a fault in the library's digest fails every login instead of passing.
// Where OpenSSL is not there (a cross build) the library's routine stands in.
namespace {
std::string login_digest(const std::string &password) {
#ifdef ZEV_CAMSIM_LIBCRYPTO
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (EVP_Digest(password.data(), password.size(), md, &md_len, EVP_md5(), nullptr) != 1) return "";
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(text, md, static_cast<int>(md_len));
    return std::string(reinterpret_cast<const char *>(text), n > 0 ? static_cast<size_t>(n) : 0);
#else
    char digest[25];
    zev::md5_password_digest(password.c_str(), digest);
    return digest;
#endif
}
}  // namespace

Reply Camera::Impl::builtin_reply(const Message &m) {
    if (m.cmd_id == kHeartbeatId) return Reply{0, rsp_body("keepaliveRsp", "noerror")};
    if (m.cmd_id != kLoginId) return default_reply(m);
    int32_t forced = login_result.load();
    if (forced != 0) return Reply{forced, rsp_body("connDevRsp", "loginRefused")};
    std::string digest = login_digest(cfg.password);
    bool ok = false;
    if (cJSON *root = parse_json(m.body)) {
        ok = string_member(root, "userName") == cfg.user && string_member(root, "passwd") == digest;
        cJSON_Delete(root);
    }
    if (ok) return Reply{0, rsp_body("connDevRsp", "noerror")};
    return Reply{1, rsp_body("connDevRsp", "userOrPasswdError")};
}

// The delivery settings a login asks for; members it lacks keep their current values.
void Camera::Impl::read_delivery(const Message &m, Delivery *d) {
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

void Camera::Impl::handle(JoinedMessage &&jm, int conn) {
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

void Camera::Impl::queue_reply(int conn, uint32_t cmd_id, const Reply &reply) {
    FrameHeader h;
    h.type = kReply;
    h.cmd_id = cmd_id;
    h.flags = kFlagFirst | kFlagLast;
    h.seq = reply.seq;
    h.result = reply.result;
    h.body_len = static_cast<int32_t>(reply.body.size());
    std::string bytes = encode_header(h) + reply.body;
    int delay = reply_delay.load() + reply.delay_ms;
    int64_t now = steady_ms();
    int64_t due = now + delay;
    // A busy camera answers in the order it was asked: behind every reply still held back.
    if (in_order.load() && !pending.empty()) due = std::max(due, pending.rbegin()->first);
    if (delay <= 0 && due <= now)
        send_bytes(conn, bytes);
    else
        pending.emplace(due, Pending{conn, std::move(bytes)});
}

}  // namespace camsim
