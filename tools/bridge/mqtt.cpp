/*
 * Keeps one MQTT client connected from a thread of its own and passes its events to the handlers.
 * start sets up the client and launches run, which resolves the broker, connects, turns the
 * network loop and backs off after each failure. The library's callbacks fire inside those loop
 * turns and leave their findings in flags (connected_, session_, taken_over_) and in the state
 * key, from which run decides what to log and how long to wait. Publishing and subscribing hand
 * their packets to the library from the caller's thread and wake the loop; stop must join the
 * thread before the client is destroyed.
 */
#include "bridge/mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>

#include "bridge/log.h"

namespace bridge {

namespace {

// libmosquitto's global set-up, once for the process; it is never undone, since several clients
// (the bridge's, a test's subscriber) may come and go.
void lib_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

Mqtt::Mqtt() { lib_init(); }

// The descriptor is closed after stop has joined the network thread, which may be polling it until
// then.
Mqtt::~Mqtt() {
    stop();
    if (wake_fd_ >= 0) close(wake_fd_);
}

// Adds one to the eventfd counter, which makes it readable and ends a poll in loop_once. Several
// wakes before the next read merge into one.
void Mqtt::wake() {
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = write(wake_fd_, &one, sizeof one);
        (void)n;  // a full counter wakes the thread as well
    }
}

// One turn of the network loop. libmosquitto's own loop watches its socket with select(), which
// cannot take a descriptor from FD_SETSIZE (1024) on: a bridge of a large fleet has that many open,
// and its broker socket, made again at each reconnection, comes above. Such a socket is watched
// here with poll(), woken by wake_fd_ when another thread queues a message.
int Mqtt::loop_once() {
    int sock = mosquitto_socket(mosq_);
    // A socket of -1 (none open) takes this way too, and the library's return code then tells run
    // about it.
    if (sock < FD_SETSIZE) return mosquitto_loop(mosq_, 1000, 1);
    // Write readiness is asked for only when output is pending; an idle socket is nearly always
    // writable and would end each poll at once.
    pollfd p[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
                   {wake_fd_, POLLIN, 0}};
    // The one second limit lets the keepalive work below, the idle handler and the check of stop_
    // in run have their turn on a silent connection.
    int n = poll(p, 2, 1000);
    if (n < 0) return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
    // Reading sets the counter back to zero; left unread, it would make every later poll return
    // immediately.
    if (p[1].revents & POLLIN) {
        uint64_t count;
        ssize_t r = read(wake_fd_, &count, sizeof count);
        (void)r;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (p[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        rc = mosquitto_loop_read(mosq_, 1);
        // The read can succeed and still leave the socket closed, for instance after a disconnect
        // was handled in it. That is turned into an error, since run reconnects on errors alone.
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) return rc != MOSQ_ERR_SUCCESS ? rc : MOSQ_ERR_NO_CONN;
    }
    // Asked again instead of testing POLLOUT: a message queued during the poll, or by a handler
    // during the read, was not yet known when the events were chosen.
    if (mosquitto_want_write(mosq_)) {
        rc = mosquitto_loop_write(mosq_, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) return rc != MOSQ_ERR_SUCCESS ? rc : MOSQ_ERR_NO_CONN;
    }
    // Sends the keepalive pings and notices a broker that no longer answers them.
    return mosquitto_loop_misc(mosq_);
}

// The will travels in the CONNECT packet, so it has to be set before connecting. It is sent with
// QoS 1 and retained, so that later subscribers see it as well.
void Mqtt::set_will() {
    mosquitto_will_set_v5(mosq_, will_topic_.c_str(), static_cast<int>(will_payload_.size()), will_payload_.data(), 1,
                          true, nullptr);
}

// Returns true once the network thread runs, not once the broker has accepted; that is told by the
// connected handler. After a failed TLS set-up the client object remains, and stop, which the
// destructor calls, frees it.
bool Mqtt::start(const BrokerConfig &cfg, const std::string &will_topic, const std::string &will_payload,
                 MqttHandlers handlers, std::string *err) {
    h_ = std::move(handlers);
    will_topic_ = will_topic;
    will_payload_ = will_payload;
    // A clean session: the broker keeps no subscriptions from an earlier connection. The last
    // argument comes back as obj in the callbacks, so this object must outlive the client.
    mosq_ = mosquitto_new(cfg.client_id.c_str(), true, this);
    if (mosq_ == nullptr) {
        *err = "cannot create the MQTT client";
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A picture's last segment and each acknowledgement go out at once, not after the peer's
    // delayed acknowledgement (Nagle): the next plate waits on them.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq_, on_connect);
    mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
    mosquitto_publish_v5_callback_set(mosq_, on_publish);
    mosquitto_message_v5_callback_set(mosq_, on_message);
    mosquitto_reconnect_delay_set(mosq_, static_cast<unsigned>(cfg.reconnect_min_s),
                                  static_cast<unsigned>(cfg.reconnect_max_s), true);
    if (!cfg.user.empty() || cfg.has_password) {
        mosquitto_username_pw_set(mosq_, cfg.user.empty() ? nullptr : cfg.user.c_str(),
                                  cfg.has_password ? cfg.password.c_str() : nullptr);
    }
    if (!cfg.tls_ca_file.empty()) {
        int rc = mosquitto_tls_set(mosq_, cfg.tls_ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *err = "TLS set-up with " + cfg.tls_ca_file + " failed: " + mosquitto_strerror(rc);
            return false;
        }
    }
    set_will();
    // Copied before the thread starts, because run reads cfg_ without a lock.
    cfg_ = cfg;
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The library has to be told of threads when its own loop thread is not used: publish and
    // subscribe may be called while run is inside the loop.
    mosquitto_threaded_set(mosq_, true);
    thread_ = std::thread([this] { run(); });
    started_ = true;
    return true;
}

// Waits out the back-off but returns at once when stop sets stop_; the predicate keeps a spurious
// wake-up from cutting the wait short.
void Mqtt::pause(int seconds) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return stop_; });
}

// The key is compared, not the text: a retry that fails with another error or delay stays silent
// while the state is the same. Level 1 is info, 2 a warning, 3 an error.
void Mqtt::state_line(const std::string &key, int level, const std::string &text) {
    if (key == state_) return;
    state_ = key;
    if (level >= 3)
        log_error(text);
    else if (level == 2)
        log_warn(text);
    else
        log_info(text);
}

namespace {

// MOSQ_ERR_ERRNO says no more than that a system call failed; the cause is in errno.
std::string loop_error(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::string(strerror(errno)) : std::string(mosquitto_strerror(rc));
}

}  // namespace

// The delay starts at reconnect_min_s and doubles up to reconnect_max_s: with 1 and 60 the waits
// are 1, 2, 4, 8, 16, 32, then 60 s. It goes back to the minimum once a connection is accepted,
// not when a connect merely begins.
void Mqtt::run() {
    int delay = cfg_.reconnect_min_s;
    bool need_connect = true;
    const std::string where = cfg_.host + ":" + std::to_string(cfg_.port);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (stop_) break;
        }
        if (need_connect) {
            // The name is looked up at every attempt, so that a broker that moved is found again.
            // With TLS the name itself goes to libmosquitto: the certificate is checked against it.
            std::string ip;
            int rc = MOSQ_ERR_SUCCESS;
            if (!resolve_log_.resolve(cfg_.host, &ip)) {
                // The key changes without a line of its own, so that a following "unreachable" or
                // "connected" counts as a change and is logged.
                state_ = "unresolved";
                rc = MOSQ_ERR_EAI;
            } else {
                const std::string &target = cfg_.tls_ca_file.empty() ? ip : cfg_.host;
                // This only begins the connection. The broker's answer arrives in on_connect
                // during later loop turns, which is why need_connect is cleared before anything is
                // known to be accepted.
                rc = mosquitto_connect_async(mosq_, target.c_str(), cfg_.port, cfg_.keepalive);
                if (rc != MOSQ_ERR_SUCCESS)
                    state_line("unreachable", 2,
                               "MQTT: cannot reach the broker at " + where + " (" + loop_error(rc) +
                                   "); trying again every " + std::to_string(delay) + " to " +
                                   std::to_string(cfg_.reconnect_max_s) + " s");
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                pause(delay);
                delay = std::min(delay * 2, cfg_.reconnect_max_s);
                continue;
            }
            need_connect = false;
        }
        int rc = loop_once();
        if (rc == MOSQ_ERR_SUCCESS) {
            // A good loop turn may still be waiting for the broker's answer; neither the delay is
            // reset nor the idle handler run before on_connect has set connected_.
            if (connected_) {
                delay = cfg_.reconnect_min_s;
                if (clashing_ && std::chrono::steady_clock::now() - connected_at_ >= std::chrono::seconds(kStableS)) {
                    clashing_ = false;
                    log_info("MQTT: connected to " + where + " for " + std::to_string(kStableS) + " s now");
                }
                if (h_.idle) h_.idle();
            }
            continue;
        }
        {
            // stop disconnects the client, which can end the loop turn with an error. Checked
            // here, that is not reported as a loss and no back-off follows.
            std::lock_guard<std::mutex> lk(mu_);
            if (stop_) break;
        }
        // Lost, refused or never completed: the same back-off as a failed connect.
        need_connect = true;
        // on_disconnect clears connected_ but leaves session_, so this still tells a lost
        // connection from one that was never accepted.
        bool had_session = session_.exchange(false);
        // The handler is called here only if on_disconnect has not already cleared connected_ and
        // called it.
        if (connected_.exchange(false) && h_.disconnected) h_.disconnected();
        // A refusal was logged by on_connect with its reason; an "unreachable" line would hide it.
        if (!had_session && state_.compare(0, 7, "refused") != 0)
            state_line("unreachable", 2,
                       "MQTT: cannot reach the broker at " + where + " (" + loop_error(rc) + "); trying again every " +
                           std::to_string(delay) + " to " + std::to_string(cfg_.reconnect_max_s) + " s");
        if (had_session) {
            // The key is still "connected" when on_disconnect has not logged the loss itself.
            if (state_ == "connected" && !clashing_)
                state_line("lost", 2, "MQTT: connection to " + where + " lost (" + loop_error(rc) + "), reconnecting");
            // Another client with our client id throws us off as soon as we are back: not tried
            // again at once, or two bridges with one client id would throw each other off every
            // second for ever. A broker restart drops us once and is tried again at the normal pace.
            auto lasted = std::chrono::steady_clock::now() - connected_at_;
            bool taken = taken_over_.exchange(false);
            bool short_lived = lasted < std::chrono::seconds(kStableS);
            // Two connections dropped after 3 s and 4 s make a clash at the second; one dropped
            // after 3 s followed by one that held 12 s does not, and the longer one clears
            // last_short_.
            bool clash = taken || (short_lived && last_short_);
            last_short_ = short_lived;
            if (clash) {
                delay = cfg_.reconnect_max_s;
                // For a takeover on_disconnect has already logged the cause, and within a run of
                // clashes the warning was given at its start.
                if (!taken && !clashing_)
                    log_warn("MQTT: the broker dropped the connection twice in a row within " +
                             std::to_string(kStableS) + " s of taking it; if another client connected with the client id \"" +
                             cfg_.client_id + "\", give each bridge its own broker.client_id; connecting again in " +
                             std::to_string(delay) + " s");
                clashing_ = true;
            }
        }
        pause(delay);
        delay = std::min(delay * 2, cfg_.reconnect_max_s);
    }
}

// The order matters: stop_ is set first, so that the thread, woken from its pause or its poll,
// finds it; the client is destroyed after the join because run uses it to the end. Must not be
// called from a handler, since the network thread cannot join itself. A second call finds mosq_
// null and does nothing.
void Mqtt::stop() {
    if (mosq_ == nullptr) return;
    if (started_) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        mosquitto_disconnect(mosq_);
        wake();
        if (thread_.joinable()) thread_.join();
        started_ = false;
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
}

// Success means that the library took the message; the broker's answer comes later through the
// acknowledged handler, under the number stored in *mid.
int Mqtt::publish(const std::string &topic, const std::string &payload, int qos, bool retain, int *mid,
                  const PublishProps *p) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    mosquitto_property *props = nullptr;
    if (p != nullptr && v5_) {
        if (!p->content_type.empty())
            mosquitto_property_add_string(&props, MQTT_PROP_CONTENT_TYPE, p->content_type.c_str());
        if (!p->user_key.empty())
            mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, p->user_key.c_str(),
                                               p->user_value.c_str());
        if (!p->correlation.empty())
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, p->correlation.data(),
                                          static_cast<uint16_t>(p->correlation.size()));
    }
    int rc = mosquitto_publish_v5(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                  retain, props);
    // The library does not take over the property list, so it is freed here whether the publish
    // succeeded or not.
    mosquitto_property_free_all(&props);
    wake();
    return rc;
}

int Mqtt::subscribe(const std::string &pattern, int qos) {
    int rc = mosquitto_subscribe_v5(mosq_, nullptr, pattern.c_str(), qos, 0, nullptr);
    wake();
    return rc;
}

void Mqtt::on_connect(mosquitto *, void *obj, int rc, int, const mqtt5__property *) {
    auto *self = static_cast<Mqtt *>(obj);
    if (rc != 0) {
        // An MQTT v5 broker and an older one refuse the version with different codes, so both are
        // tested. With v5_ already false the same answer is logged as an ordinary refusal, so the
        // switch happens once.
        if (self->v5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            // A broker without MQTT v5: the next attempt speaks 3.1.1.
            log_warn("MQTT: the broker does not speak MQTT v5, using 3.1.1");
            self->v5_ = false;
            mosquitto_int_option(self->mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            self->set_will();
        } else {
            // The code is part of the key: a refusal for a new reason is logged, a repeated one is
            // not.
            self->state_line("refused " + std::to_string(rc), 3,
                             std::string("MQTT: connection refused: ") + mosquitto_reason_string(rc));
        }
        return;
    }
    if (self->clashing_) {
        self->state_ = "connected";  // said once the connection holds
    } else {
        self->state_line("connected", 1,
                         std::string("MQTT: connected to ") + self->cfg_.host + ":" + std::to_string(self->cfg_.port) +
                             " (" + (self->v5_ ? "v5" : "3.1.1") + ")");
    }
    self->connected_at_ = std::chrono::steady_clock::now();
    self->session_ = true;
    self->connected_ = true;
    // Called last, so that connected() is already true for a handler that subscribes or publishes.
    if (self->h_.connected) self->h_.connected();
}

// Notes why the connection ended; the reconnecting is left to run. The disconnected handler is
// called even if connected_ was already false, so it has to bear a call without a connection
// before it.
void Mqtt::on_disconnect(mosquitto *, void *obj, int rc, const mqtt5__property *) {
    auto *self = static_cast<Mqtt *>(obj);
    bool was = self->connected_.exchange(false);
    if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
        self->taken_over_ = true;
        if (!self->clashing_)
            log_error(
            "MQTT: another client connected with the client id \"" + self->cfg_.client_id +
            "\" and the broker dropped this bridge: give each bridge its own broker.client_id; connecting again in " +
            std::to_string(self->cfg_.reconnect_max_s) + " s");
    }
    // Code 0 is a disconnect asked for by this side, as stop does.
    if (was && rc == 0) {
        self->state_line("disconnected", 1, "MQTT: disconnected");
    } else if (was && rc != MQTT_RC_SESSION_TAKEN_OVER && !self->clashing_) {
        // v5: the broker's reason code; otherwise libmosquitto's error.
        std::string why = rc >= 128 ? mosquitto_reason_string(rc) : loop_error(rc);
        self->state_line("lost", 2, "MQTT: connection lost (" + why + "), reconnecting");
    }
    if (self->h_.disconnected) self->h_.disconnected();
}

// Reason 135 (not authorised) gives ok false, 16 gives true. A QoS 0 message has no
// acknowledgement from the broker and is reported once sent.
void Mqtt::on_publish(mosquitto *, void *obj, int mid, int reason, const mqtt5__property *) {
    auto *self = static_cast<Mqtt *>(obj);
    // v5 reason codes from 128 on are refusals (quota, authorisation); "no matching subscribers"
    // (16) is an acknowledgement like 0.
    if (self->h_.acknowledged) self->h_.acknowledged(mid, reason < 128);
}

void Mqtt::on_message(mosquitto *, void *obj, const ::mosquitto_message *m, const mqtt5__property *props) {
    auto *self = static_cast<Mqtt *>(obj);
    if (!self->h_.message || m == nullptr || m->topic == nullptr) return;
    // Everything is copied, since the library frees its message after the callback returns.
    MqttMessage msg;
    msg.topic = m->topic;
    if (m->payload != nullptr && m->payloadlen > 0)
        msg.payload.assign(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
    msg.retained = m->retain;
    char *rt = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &rt, false) != nullptr && rt != nullptr) {
        msg.response_topic = rt;
    }
    // The property readers allocate a copy that the caller must free; without the property the
    // pointer is still null, which free accepts.
    free(rt);
    void *cd = nullptr;
    uint16_t cd_len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &cd, &cd_len, false) != nullptr &&
        cd != nullptr) {
        // Correlation data is binary and may hold zero bytes, so it is copied by length.
        msg.correlation.assign(static_cast<const char *>(cd), cd_len);
    }
    free(cd);
    self->h_.message(msg);
}

}  // namespace bridge
