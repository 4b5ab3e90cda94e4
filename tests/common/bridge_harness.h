// What the bridge's tests and its benchmark run against: a real mosquitto broker on the test's own loopback
// address, a TCP relay in front of it that a test can cut, a libmosquitto subscriber that keeps
// every message, and child processes that can be killed with any signal.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace bridgetest {

// A program in the background; its standard output and error go to a file.
class Child {
  public:
    Child() = default;
    ~Child();
    bool start(const std::string &path, const std::vector<std::string> &args, const std::string &log_path,
               const std::string &cwd = "");
    void signal(int sig);
    int wait(int timeout_ms = 10000);  // exit status, 128 + signal; -1 on time-out
    bool running();
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
};

// mosquitto with its own configuration file in a temp dir: listener on address:port, anonymous
// clients, no persistence. stop() ends it (SIGTERM), start() runs it again on the same port.
class Broker {
  public:
    Broker(std::string address, int port, std::string dir);
    ~Broker();
    bool start();
    void stop();
    void reload() { child_.signal(SIGHUP); }  // mosquitto reads its ACL file again
    // A broker that holds its connections but answers nothing (SIGSTOP), and back (SIGCONT).
    void freeze(bool on) { child_.signal(on ? SIGSTOP : SIGCONT); }
    // Lines added to the broker's configuration from the next start on (a TLS listener, say).
    void set_extra(const std::string &lines) { extra_ = lines; }
    int port() const { return port_; }
    const std::string &address() const { return address_; }

  private:
    std::string address_, dir_, extra_;
    int port_;
    Child child_;
};

// Relays TCP from listen_address:listen_port to the broker. close() cuts every relayed connection
// and refuses new ones until open(): the network between the bridge and the broker goes away.
class Relay {
  public:
    Relay(std::string listen_address, int listen_port, std::string to_address, int to_port);
    ~Relay();
    bool start();
    void open();
    void close();

  private:
    void accept_loop();
    void pump(int a, int b);
    std::string la_, ta_;
    int lp_, tp_;
    int listen_fd_ = -1;
    bool stopping_ = false;
    bool open_ = true;
    std::mutex mu_;  // guards open_, fds_, stopping_
    std::vector<int> fds_;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

struct Received {
    std::string topic, payload;
    bool retained = false;
    std::string event_id;     // the v5 user property "event_id" (pictures)
    std::string correlation;  // v5 correlation data
    std::string content_type;
    std::chrono::steady_clock::time_point at;  // when the subscriber's network thread took it
};

// A libmosquitto client (MQTT v5) that keeps every message it receives.
class Subscriber {
  public:
    Subscriber();
    ~Subscriber();
    // Connects, subscribes and waits for the subscription's acknowledgement.
    bool connect(const std::string &host, int port, const std::vector<std::string> &patterns, int timeout_ms = 20000);
    void disconnect();
    std::vector<Received> messages();
    std::vector<Received> on(const std::string &topic);
    // Messages whose topic ends in suffix, counted without copying them.
    size_t count_ending(const std::string &suffix);
    void clear();
    bool wait_for(const std::string &topic, size_t n, int timeout_ms = 10000);
    // Publishes (QoS 1) and waits for the acknowledgement; v5 response topic and correlation when given.
    bool publish(const std::string &topic, const std::string &payload, const std::string &response_topic = "",
                 const std::string &correlation = "", bool retain = false);

  private:
    static void on_connect(mosquitto *, void *, int, int, const ::mqtt5__property *);
    static void on_subscribe(mosquitto *, void *, int, int, const int *, const ::mqtt5__property *);
    static void on_message(mosquitto *, void *, const ::mosquitto_message *, const ::mqtt5__property *);
    static void on_publish(mosquitto *, void *, int, int, const ::mqtt5__property *);
    mosquitto *mosq_ = nullptr;
    bool started_ = false;  // the network thread runs
    std::mutex mu_;         // guards everything below
    std::condition_variable cv_;
    bool connected_ = false;
    int subacks_ = 0, pubacks_ = 0;
    std::vector<Received> got_;
};

// Whether the broker's program and the bridge were built and installed.
bool have_mosquitto();
std::string bridge_path();

}  // namespace bridgetest
