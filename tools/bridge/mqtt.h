// The bridge's MQTT connection over libmosquitto: MQTT v5 where the broker speaks it (3.1.1
// otherwise), a last will, and a network thread of its own that reconnects after any loss or
// refusal (libmosquitto's own loop gives up after some refusals). The handlers run on that
// thread: they must not block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/config.h"
#include "bridge/resolve.h"

struct mosquitto;
struct mqtt5__property;
struct mosquitto_message;

namespace bridge {

struct MqttMessage {
    std::string topic, payload;
    bool retained = false;
    std::string response_topic, correlation;  // v5 request/response, when the sender set them
};

struct MqttHandlers {
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void(int mid, bool ok)> acknowledged;  // ok false: the broker refused the message
    std::function<void(const MqttMessage &)> message;
    // After each turn of the network loop while connected (at least once a second): for work the
    // handlers put off.
    std::function<void()> idle;
};

// Extra fields of one publish (v5 only; ignored on 3.1.1).
struct PublishProps {
    std::string content_type;
    std::string user_key, user_value;
    std::string correlation;  // correlation data of a response
};

class Mqtt {
  public:
    Mqtt();
    ~Mqtt();
    Mqtt(const Mqtt &) = delete;
    Mqtt &operator=(const Mqtt &) = delete;

    // Sets up the client and starts connecting in the background (it keeps trying).
    bool start(const BrokerConfig &cfg, const std::string &will_topic, const std::string &will_payload,
               MqttHandlers handlers, std::string *err);
    // Disconnects (the will is not sent) and stops the network thread.
    void stop();

    // 0 and *mid on success; a libmosquitto error otherwise.
    int publish(const std::string &topic, const std::string &payload, int qos, bool retain, int *mid,
                const PublishProps *props = nullptr);
    int subscribe(const std::string &pattern, int qos);
    bool connected() const { return connected_; }
    bool v5() const { return v5_; }

  private:
    static void on_connect(mosquitto *, void *, int rc, int flags, const mqtt5__property *props);
    static void on_disconnect(mosquitto *, void *, int rc, const mqtt5__property *props);
    static void on_publish(mosquitto *, void *, int mid, int reason, const mqtt5__property *props);
    static void on_message(mosquitto *, void *, const ::mosquitto_message *m, const mqtt5__property *props);
    void set_will();
    void run();
    int loop_once();
    void wake();
    void pause(int seconds);
    // One line per change of the connection's state: key names the state ("connected",
    // "unreachable", "refused 5"); a line whose key is the current state's is not repeated.
    void state_line(const std::string &key, int level, const std::string &text);

    mosquitto *mosq_ = nullptr;
    BrokerConfig cfg_;
    std::thread thread_;
    std::mutex mu_;  // guards stop_ for the waits between attempts
    std::condition_variable cv_;
    bool stop_ = false;
    MqttHandlers h_;
    std::string will_topic_, will_payload_;
    std::atomic<bool> connected_{false}, v5_{true}, started_{false};
    // For the network thread: a connection was accepted (session_) at connected_at_; the broker
    // said it dropped us for another client with our client id (taken_over_). A client-id clash
    // (taken over, or two connections in a row dropped within kStableS seconds of being taken) is
    // tried again only after reconnect_max_s; a single early drop (a broker restart) is not.
    std::atomic<bool> session_{false}, taken_over_{false};
    bool last_short_ = false;
    // In a run of such drops (network thread): it is said once, not its every connection and
    // loss, until a connection holds kStableS seconds again.
    bool clashing_ = false;
    std::chrono::steady_clock::time_point connected_at_;
    static constexpr int kStableS = 10;
    std::string state_;  // the key of the last state line (network thread only)
    ResolveLog resolve_log_{"MQTT"};
    int wake_fd_ = -1;  // eventfd: a publish or stop wakes the network thread's own poll
};

}  // namespace bridge
