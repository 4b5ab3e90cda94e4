// The bridge: one link per configured camera, the journal, the MQTT connection and the threads
// that join them. Events go camera -> journal -> broker; commands go broker -> camera worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/camera.h"
#include "bridge/commands.h"
#include "bridge/config.h"
#include "bridge/journal.h"
#include "bridge/messages.h"
#include "bridge/mqtt.h"
#include "zev_camsdk.h"

namespace bridge {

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
