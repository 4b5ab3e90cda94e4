// The bridge: one link per configured camera, the journal, the MQTT connection and the threads
// that join them. Events go camera -> journal -> broker; commands go broker -> camera worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/commands.h"
#include "bridge/config.h"
#include "bridge/gate.h"
#include "bridge/journal.h"
#include "bridge/messages.h"
#include "bridge/mqtt.h"
#include "bridge/resolve.h"
#include "zev_camsdk.h"

namespace bridge {

class Bridge;

// One camera: its library handle, the callbacks that turn its reports into journal events, and a
// worker thread that connects it and runs everything that may block (commands, gate actions).
class CameraLink {
  public:
    CameraLink(Bridge &bridge, const CameraConfig &cfg, std::shared_ptr<GateRule> rule);
    ~CameraLink();
    void start();
    void stop();  // disconnects the camera; no callback runs after it returns

    const CameraConfig &config() const { return cfg_; }
    bool online() const { return online_; }
    // Runs task(handle) on the worker, in order; handle is null while the camera is not connected.
    void enqueue(std::function<void(void *handle)> task);
    // The same for a command from MQTT, unless kMaxCommands already wait: false then, so that a
    // flood of commands cannot grow without bound behind a camera that answers slowly.
    bool enqueue_command(std::function<void(void *handle)> task);
    static constexpr size_t kMaxCommands = 64;
    // The library's counters; false (zeros) when not connected.
    bool stats(ZevCamStats *out);
    const std::atomic<bool> *stopping() const { return &stopping_; }
    uint64_t events_in() const { return events_in_; }
    uint64_t plates_in() const { return plates_in_; }
    // What the camera's status topic says while it is offline: "offline", or why it is.
    std::string offline_text() const;

  private:
    void run();
    bool connect_camera();
    void refused(int refusal);
    void subscribe(void *handle);
    void emit_plate(const LprResult &r, int record_id, std::string full, std::string crop);
    void flush_pending_locked(std::unique_lock<std::mutex> &lk);
    void gate_action(const std::string &plate, bool allowed);

    static void ZEV_STDCALL on_status(void *user, void *handle, int status, int, int);
    static void ZEV_STDCALL on_lpr(void *user, void *handle, LprResult *r, unsigned char *full, int full_len,
                                   unsigned char *crop, int crop_len);
    static void ZEV_STDCALL on_info(void *user, void *handle, LprResult *r, int record_id);
    static void ZEV_STDCALL on_pic(void *user, void *handle, unsigned char *full, int full_len, unsigned char *crop,
                                   int crop_len, int record_id, CamTime *t);
    static void ZEV_STDCALL on_io(void *user, void *handle, int, int count, int i1, int i2, int i3, int i4);
    static void ZEV_STDCALL on_serial(void *user, void *handle, int channel, unsigned char *data, int len);

    Bridge &bridge_;
    CameraConfig cfg_;
    std::shared_ptr<GateRule> rule_;
    std::atomic<void *> handle_{nullptr};
    std::atomic<bool> online_{false}, stopping_{false};
    std::atomic<uint64_t> events_in_{0}, plates_in_{0};
    std::atomic<int> refusal_{ZEV_LOGIN_OK};  // how the last login ended
    std::atomic<bool> relogin_{false};        // the library gave the handle up: the worker connects anew
    ResolveLog resolve_log_;
    std::string ip_;  // the address the handle connects to (worker only)
    std::thread worker_;

    std::mutex mu_;  // guards tasks_ and the pending information report of apart delivery
    std::condition_variable cv_;
    std::deque<std::function<void(void *)>> tasks_;
    size_t commands_waiting_ = 0;
    bool has_pending_ = false;
    LprResult pending_{};
    int pending_id_ = 0;
    std::chrono::steady_clock::time_point pending_at_;

    std::mutex stats_mu_;  // guards handle use by stats() against the worker's DisConnect
};

struct BridgeCounters {
    uint64_t events_in = 0, published = 0, waiting = 0, dropped = 0, cameras_online = 0, cameras = 0;
};

class Bridge {
  public:
    explicit Bridge(Config cfg);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    // Opens the journal, starts MQTT and connects every camera (in the background).
    bool start(std::string *err);
    // Disconnects the cameras, publishes what the journal holds while the broker takes it (up to
    // flush_ms), publishes "offline" and disconnects.
    void stop(int flush_ms = 5000);

    const Config &config() const { return cfg_; }
    BridgeCounters counters();
    // The Prometheus text of /metrics, and /healthz: true when the broker is connected and the
    // journal writable, else false with the reason.
    std::string metrics_text();
    bool healthy(std::string *reason);

    // From the cameras.
    void camera_status(CameraLink &cam, bool online);
    // Counted for the metrics: a plate event published, by camera.

    void store_event(JournalEvent ev);
    void publish_result(const std::string &camera, const CommandRequest &req, int code, const std::string &error);

  private:
    void on_connected();
    void on_disconnected();
    void on_ack(int mid, bool ok);
    void on_message(const MqttMessage &m);
    void publisher();
    void remove_acked(std::unique_lock<std::mutex> &lk);
    void stats_loop();
    void publish_stats();
    void publish_discovery();
    void announce_again();
    std::string discovery_node() const;
    bool start_http(std::string *err);
    void stop_http();
    bool response_topic_allowed(const std::string &t) const;
    std::string topic(const std::string &camera, const std::string &leaf) const;

    Config cfg_;
    Journal journal_;
    Mqtt mqtt_;
    std::vector<std::unique_ptr<CameraLink>> cameras_;
    std::map<std::string, CameraLink *> by_name_;
    std::set<std::string> discovery_topics_;  // the discovery topics of the configured cameras
    // Announcements on the network thread: when the last went out, and whether Home Assistant asked
    // for one since (said at most once per kAnnounceEvery, however often it is asked).
    std::chrono::steady_clock::time_point announced_at_;
    bool announce_asked_ = false;

    // Publishing: events from the journal in id order, each done when the broker has
    // acknowledged all its messages.
    struct InFlight {
        unsigned need = 0, acked = 0;  // bit per message of the event
        std::string camera;
        bool plate = false;
    };
    std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    bool connected_ = false, stopping_ = false, retry_ = false;
    int64_t cursor_ = 0;   // the last event id handed to the broker on this connection
    int64_t last_id_ = 0;  // the newest event id stored
    std::map<int64_t, InFlight> inflight_;
    // Events the broker acknowledged, to leave the journal in one commit on the publisher thread
    // (not on the network thread, which would wait for the disk meanwhile).
    std::vector<int64_t> acked_;
    std::map<int, std::pair<int64_t, unsigned>> mids_;  // message id -> event id, message bit
    std::set<int> control_mids_;                        // status messages whose acknowledgement stop() awaits
    uint64_t published_ = 0, events_in_ = 0, too_large_ = 0;
    std::map<std::string, uint64_t> plates_published_;  // by camera
    // When each event of this run was stored (for the journal's age and the publish latency);
    // events of an earlier run (ids up to earlier_until_) count from the start.
    std::map<int64_t, std::chrono::steady_clock::time_point> stored_at_;
    int64_t earlier_until_ = 0;
    std::chrono::steady_clock::time_point started_at_;
    double latency_sum_s_ = 0;
    uint64_t latency_count_ = 0;
    std::thread publisher_, stats_;
    struct MHD_Daemon *http_ = nullptr;
};

}  // namespace bridge
