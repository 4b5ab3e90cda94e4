// Starting and stopping a command channel, the login and the event thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "proctrl/proctrl_internal.h"
#include "support/json.h"
#include "support/log.h"
#include "support/md5.h"

namespace zev {

MessageSink proctrl_message_sink();

namespace {

void free_events(ProctrlHandle *ph) {
    std::lock_guard<std::mutex> lk(ph->event_mutex);
    while (EventEntry *e = ph->events.pop()) free(e);
}

void event_thread(ProctrlHandle *ph) {
    for (;;) {
        EventEntry *e;
        {
            std::unique_lock<std::mutex> lk(ph->event_mutex);
            ph->event_cv.wait(lk, [&] { return ph->stop != 0 || ph->events.head != nullptr; });
            if (ph->stop) break;
            e = ph->events.pop();
        }
        if (e->length < 0 || ph->event_callback == nullptr) {
            free(e);
            continue;
        }
        if (e->kind != 0) {
            ph->event_callback(ph->event_user, e->kind, e->cmd_id, e->result, e->body, e->length);
        } else {
            int status = e->length;
            ph->missed_heartbeats = 0;
            ph->login_state = status;
            if (status == 1) {
                if (ph->conn.load() != nullptr) {
                    // Replies still queued belong to the dropped connection.
                    proctrl_clear_replies(ph);
                    int r = proctrl_login(ph);
                    if (ph->stop) {
                        free(e);
                        break;
                    }
                    if (r == 0)
                        ph->event_callback(ph->event_user, 0, 0, 0, nullptr, 1);
                    else if (r == 6)
                        proctrl_forced_disconnect(ph, 7);
                    else if (r == 4 || r == 5)
                        proctrl_forced_disconnect(ph, 0);
                }
            } else {
                ph->event_callback(ph->event_user, 0, 0, 0, nullptr, status);
            }
        }
        free(e);
    }
}

}  // namespace

int proctrl_login(ProctrlHandle *ph) {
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
    return proctrl_send(kFrameCommand, nullptr, ph, kCmdConnDev, body, n, nullptr, 0);
}

ProctrlHandle *proctrl_start(const char *address, uint16_t port, const LoginBlock *login, void *event_user,
                             EventCallback callback, int *code) {
    *code = 1;
    ProctrlHandle *ph = new (std::nothrow) ProctrlHandle;
    if (ph != nullptr) {
        snprintf(ph->address, sizeof ph->address, "%s", address);
        ph->port = port;
        ph->assembler = new (std::nothrow) FrameAssembler(ph->address, port, proctrl_message_sink(), ph);
        if (ph->assembler == nullptr || !ph->assembler->ok()) {
            delete ph->assembler;
            delete ph;
            ph = nullptr;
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
        delete ph->assembler;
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
        password_digest(clear, digest);
        memset(ph->login.password, 0, sizeof ph->login.password);
        memcpy(ph->login.password, digest, 24);
        secure_zero(clear, sizeof clear);
    }
    SmConnection *conn = sm_connect(ph->address, port, proctrl_data_entry, ph, proctrl_inline_entry);
    if (conn == nullptr) {
        CLog::Logf(kError, "%s:sm_connect失败，返回值NULL", ph->address);
        proctrl_stop(ph);
        return nullptr;
    }
    ph->conn = conn;
    int r = proctrl_login(ph);
    *code = r;
    if (r == 0) return ph;
    CLog::Logf(kError, "%s:连接相机失败，返回值:%d", ph->address, r);
    proctrl_stop(ph);
    return nullptr;
}

void proctrl_stop(ProctrlHandle *ph) {
    if (ph == nullptr) return;
    // The event thread ends first: it may be logging in again or dropping the connection, and the
    // connection must not be freed under it.
    {
        std::lock_guard<std::mutex> lk(ph->event_mutex);
        ph->stop = 1;
    }
    ph->event_cv.notify_all();
    { std::lock_guard<std::mutex> lk(ph->reply_mutex); }
    ph->reply_cv.notify_all();
    if (ph->event_thread.joinable()) ph->event_thread.join();
    SmConnection *conn = ph->conn.exchange(nullptr);
    sm_close(conn);
    free_events(ph);
    proctrl_clear_replies(ph);
    delete ph->assembler;
    delete ph;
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
