#include "bridge/bridge.h"

#include <cJSON.h>
#include <mosquitto.h>

#include "bridge/discovery.h"
#include "bridge/log.h"

namespace bridge {

namespace {

// Events handed to the broker and not yet acknowledged, at most: bounds what libmosquitto holds
// in memory (pictures included) while the broker is slow.
constexpr size_t kWindow = 128;
constexpr int kBatch = 32;

constexpr unsigned kJson = 1, kFull = 2, kCrop = 4, kLast = 8;

constexpr size_t kMaxCommandBytes = 65536;

// Home Assistant asks for the cameras with "online" on its status topic; any client of the broker
// can send that, retained too, as often as it likes: the cameras are announced at most this often,
// the requests in between answered by one announcement at the end of the interval.
constexpr auto kAnnounceEvery = std::chrono::seconds(2);

std::string json_text(cJSON *o) {
    char *s = cJSON_PrintUnformatted(o);
    std::string out = s ? s : "{}";
    cJSON_free(s);
    cJSON_Delete(o);
    return out;
}

}  // namespace

Bridge::Bridge(Config cfg) : cfg_(std::move(cfg)) {}

Bridge::~Bridge() { stop(0); }

std::string Bridge::topic(const std::string &camera, const std::string &leaf) const {
    return cfg_.prefix + "/" + camera + "/" + leaf;
}

bool Bridge::start(std::string *err) {
    if (!journal_.open(cfg_.journal.path, cfg_.journal.max_events, cfg_.journal.max_bytes, err)) return false;
    last_id_ = journal_.max_id();
    earlier_until_ = last_id_;
    started_at_ = std::chrono::steady_clock::now();
    log_info("journal: opened " + cfg_.journal.path);
    if (journal_.waiting() > 0)
        log_info("journal: replaying " + std::to_string(journal_.waiting()) + " event(s) from an earlier run");
    if (cfg_.cameras.empty()) log_warn("no cameras configured: the bridge holds its broker connection only");
    std::map<GateRuleConfig *, std::shared_ptr<GateRule>> rules;
    for (const auto &c : cfg_.cameras) {
        std::shared_ptr<GateRule> rule;
        if (c.gate) {
            auto &r = rules[c.gate.get()];
            if (!r) r = std::make_shared<GateRule>(c.gate);
            rule = r;
        }
        cameras_.push_back(std::make_unique<CameraLink>(*this, c, rule));
        by_name_[c.name] = cameras_.back().get();
    }
    MqttHandlers h;
    h.connected = [this] { on_connected(); };
    h.disconnected = [this] { on_disconnected(); };
    h.acknowledged = [this](int mid, bool ok) { on_ack(mid, ok); };
    h.message = [this](const MqttMessage &m) { on_message(m); };
    h.idle = [this] {
        if (announce_asked_ && std::chrono::steady_clock::now() - announced_at_ >= kAnnounceEvery) announce_again();
    };
    if (!mqtt_.start(cfg_.broker, cfg_.prefix + "/bridge/status", "offline", std::move(h), err)) return false;
    if (!cfg_.http.address.empty() && !start_http(err)) {
        mqtt_.stop();
        return false;
    }
    publisher_ = std::thread([this] { publisher(); });
    if (cfg_.stats_interval_s > 0) stats_ = std::thread([this] { stats_loop(); });
    for (auto &c : cameras_) c->start();
    log_info("bridge started: " + std::to_string(cameras_.size()) + " camera(s), broker " + cfg_.broker.host + ":" +
             std::to_string(cfg_.broker.port) + ", prefix " + cfg_.prefix);
    return true;
}

void Bridge::stop(int flush_ms) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (stopping_ && !publisher_.joinable()) return;
    }
    // Cameras first: nothing new comes in while the journal is flushed.
    std::vector<std::thread> stops;
    for (auto &c : cameras_) stops.emplace_back([&c] { c->stop(); });
    for (auto &t : stops) t.join();
    std::unique_lock<std::mutex> lk(mu_);
    if (flush_ms > 0 && connected_) {
        cv_.wait_for(lk, std::chrono::milliseconds(flush_ms), [&] { return journal_.waiting() == 0 || !connected_; });
    }
    stopping_ = true;
    lk.unlock();
    cv_.notify_all();
    if (publisher_.joinable()) publisher_.join();
    if (stats_.joinable()) stats_.join();
    if (mqtt_.connected()) {
        lk.lock();
        for (auto &c : cameras_) {
            int mid = 0;
            if (mqtt_.publish(topic(c->config().name, "status"), "offline", 1, true, &mid) == 0)
                control_mids_.insert(mid);
        }
        int mid = 0;
        if (mqtt_.publish(cfg_.prefix + "/bridge/status", "offline", 1, true, &mid) == 0) control_mids_.insert(mid);
        cv_.wait_for(lk, std::chrono::milliseconds(std::max(flush_ms, 1000)),
                     [&] { return control_mids_.empty() || !connected_; });
        lk.unlock();
    }
    mqtt_.stop();
    stop_http();
    lk.lock();
    remove_acked(lk);  // acknowledged after the publisher ended
    lk.unlock();
    int64_t left = journal_.waiting();
    journal_.close();
    if (!cameras_.empty())
        log_info("bridge stopped; " + std::to_string(left) + " event(s) wait in the journal for the next start");
    cameras_.clear();
    by_name_.clear();
}

BridgeCounters Bridge::counters() {
    BridgeCounters c;
    {
        std::lock_guard<std::mutex> lk(mu_);
        c.published = published_;
        c.events_in = events_in_;
    }
    c.waiting = static_cast<uint64_t>(journal_.waiting());
    c.dropped = static_cast<uint64_t>(journal_.dropped());
    c.cameras = cameras_.size();
    for (auto &cam : cameras_) c.cameras_online += cam->online() ? 1 : 0;
    return c;
}

void Bridge::camera_status(CameraLink &cam, bool online) {
    // Retained, so that a subscriber learns the state at once; sent again on every connection.
    int mid = 0;
    if (mqtt_.connected())
        mqtt_.publish(topic(cam.config().name, "status"), online ? "online" : cam.offline_text(), 1, true, &mid);
}

void Bridge::store_event(JournalEvent ev) {
    int64_t id = journal_.append(ev);
    std::lock_guard<std::mutex> lk(mu_);
    ++events_in_;
    if (id > 0) stored_at_[id] = std::chrono::steady_clock::now();
    if (id > last_id_) last_id_ = id;
    cv_.notify_all();
}

void Bridge::publish_result(const std::string &camera, const CommandRequest &req, int code, const std::string &error) {
    std::string body = result_json(camera, req, code, error);
    int mid = 0;
    mqtt_.publish(topic(camera, "result"), body, 1, false, &mid);
    if (!req.response_topic.empty()) {
        PublishProps p;
        p.correlation = req.correlation;
        mqtt_.publish(req.response_topic, body, 1, false, &mid, &p);
    }
}

void Bridge::on_connected() {
    int mid = 0;
    mqtt_.publish(cfg_.prefix + "/bridge/status", "online", 1, true, &mid);
    for (auto &c : cameras_)
        mqtt_.publish(topic(c->config().name, "status"), c->online() ? "online" : c->offline_text(), 1, true, &mid);
    mqtt_.subscribe(cfg_.prefix + "/+/cmd/+", 1);
    if (cfg_.discovery) publish_discovery();
    // Home Assistant says "online" here when it starts: it has forgotten what was announced.
    mqtt_.subscribe(cfg_.discovery_prefix + "/status", 1);
    // Any discovery entry of this bridge for a camera no longer configured is removed when its
    // retained message comes back on this subscription.
    mqtt_.subscribe(cfg_.discovery_prefix + "/+/" + discovery_node() + "/+/config", 1);
    std::lock_guard<std::mutex> lk(mu_);
    connected_ = true;
    // Whatever was in flight on the last connection is sent again, from the oldest event on;
    // consumers drop duplicates by event id.
    cursor_ = 0;
    inflight_.clear();
    mids_.clear();
    cv_.notify_all();
}

void Bridge::on_disconnected() {
    std::lock_guard<std::mutex> lk(mu_);
    connected_ = false;
    cv_.notify_all();
}

void Bridge::on_ack(int mid, bool ok) {
    std::lock_guard<std::mutex> lk(mu_);
    if (control_mids_.erase(mid) > 0) {
        cv_.notify_all();
        return;
    }
    auto it = mids_.find(mid);
    if (it == mids_.end()) return;
    int64_t id = it->second.first;
    unsigned bit = it->second.second;
    mids_.erase(it);
    auto ev = inflight_.find(id);
    if (ev == inflight_.end()) return;
    if (!ok) {
        // Refused by the broker (quota, authorisation): it stays in the journal and goes out again.
        log_warn("MQTT: the broker refused a message of event " + std::to_string(id) + ", sending it again later");
        retry_ = true;
        cv_.notify_all();
        return;
    }
    ev->second.acked |= bit;
    if (ev->second.acked == ev->second.need) {
        if (ev->second.plate) ++plates_published_[ev->second.camera];
        inflight_.erase(ev);
        acked_.push_back(id);
        ++published_;
        auto at = stored_at_.find(id);
        if (at != stored_at_.end()) {
            latency_sum_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - at->second).count();
            ++latency_count_;
            stored_at_.erase(at);
        }
        cv_.notify_all();
    }
}

// Takes the acknowledged events out of the journal, mu_ let go meanwhile. Before every fetch, so
// that an event acknowledged already is not fetched and sent again.
void Bridge::remove_acked(std::unique_lock<std::mutex> &lk) {
    while (!acked_.empty()) {
        std::vector<int64_t> ids;
        ids.swap(acked_);
        lk.unlock();
        journal_.done(ids);
        lk.lock();
        cv_.notify_all();  // stop() waits for an empty journal
    }
}

void Bridge::publisher() {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stopping_) {
        remove_acked(lk);
        if (retry_) {
            retry_ = false;
            cv_.wait_for(lk, std::chrono::seconds(2), [&] { return stopping_; });
            cursor_ = 0;
            inflight_.clear();
            mids_.clear();
            continue;
        }
        if (!connected_ || last_id_ <= cursor_ || inflight_.size() >= kWindow) {
            // Woken by a stored event, an acknowledgement, a connection change or stop (which
            // may have come while remove_acked had mu_ let go).
            if (acked_.empty() && !stopping_) cv_.wait(lk);
            continue;
        }
        int64_t after = cursor_;
        int limit = static_cast<int>(std::min<size_t>(kBatch, kWindow - inflight_.size()));
        lk.unlock();
        std::vector<JournalEvent> batch = journal_.fetch(after, limit);
        lk.lock();
        if (batch.empty()) {
            // Everything after the cursor was dropped at the bound meanwhile.
            cursor_ = std::max(cursor_, last_id_);
            continue;
        }
        if (!connected_ || cursor_ != after) continue;  // the connection changed meanwhile: start over
        for (const auto &ev : batch) {
            std::string leaf = ev.kind;
            InFlight f;
            f.camera = ev.camera;
            f.plate = ev.kind == "plate";
            std::vector<std::pair<int, unsigned>> sent;
            bool failed = false;
            auto send = [&](const std::string &t, const std::string &payload, bool retain, unsigned bit,
                            const PublishProps *p) {
                int mid = 0;
                int rc = mqtt_.publish(t, payload, 1, retain, &mid, p);
                if (rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_PAYLOAD_SIZE) {
                    // Larger than the broker takes (its maximum packet size): it can never go
                    // out, and sending it again would hold up every later event for ever.
                    log_warn("MQTT: " + t + " of event " + std::to_string(ev.id) + " (" +
                             std::to_string(payload.size()) + " bytes) is larger than the broker takes; left out");
                    return;
                }
                if (rc != 0) {
                    failed = true;
                    return;
                }
                f.need |= bit;
                mids_[mid] = {ev.id, bit};
            };
            send(topic(ev.camera, leaf), with_event_id(ev.json, ev.id), false, kJson, nullptr);
            PublishProps pic;
            pic.content_type = "image/jpeg";
            pic.user_key = "event_id";
            pic.user_value = std::to_string(ev.id);
            // The crop is retained: a dashboard shows the latest car as soon as it subscribes.
            if (!failed && !ev.full.empty()) send(topic(ev.camera, "plate/full"), ev.full, false, kFull, &pic);
            if (!failed && !ev.crop.empty()) send(topic(ev.camera, "plate/crop"), ev.crop, true, kCrop, &pic);
            // The latest plate, retained, for dashboards (Home Assistant's last-plate sensor);
            // the event itself is not retained, so that no consumer takes an old plate for new.
            if (!failed && f.plate && (f.need & kJson))
                send(topic(ev.camera, "plate/last"), with_event_id(ev.json, ev.id), true, kLast, nullptr);
            if (failed) break;  // the disconnection callback follows; the next connection starts over
            cursor_ = ev.id;
            if (f.need == 0) {
                // Nothing of it could go out: it leaves the journal, counted as dropped.
                journal_.drop(ev.id);
                ++too_large_;
                log_error("MQTT: event " + std::to_string(ev.id) + " of " + ev.camera +
                          " is larger than the broker takes; dropped");
                continue;
            }
            inflight_[ev.id] = f;
        }
        if (cursor_ < batch.back().id) cv_.wait_for(lk, std::chrono::milliseconds(200));
    }
    remove_acked(lk);
}

void Bridge::on_message(const MqttMessage &m) {
    const std::string dp = cfg_.discovery_prefix + "/";
    if (m.topic == dp + "status") {
        if (cfg_.discovery && m.payload == "online") {
            announce_asked_ = true;
            if (std::chrono::steady_clock::now() - announced_at_ >= kAnnounceEvery) announce_again();
        }
        return;
    }
    if (m.topic.compare(0, dp.size(), dp) == 0) {
        if (m.retained && !m.payload.empty() && (!cfg_.discovery || discovery_topics_.count(m.topic) == 0)) {
            log_info("discovery: removing " + m.topic + " (camera no longer configured)");
            int mid = 0;
            mqtt_.publish(m.topic, "", 1, true, &mid);
        }
        return;
    }
    // PREFIX/CAM/cmd/NAME
    const std::string pre = cfg_.prefix + "/";
    if (m.topic.compare(0, pre.size(), pre) != 0) return;
    std::string rest = m.topic.substr(pre.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.compare(slash, 5, "/cmd/") != 0) return;
    std::string camera = rest.substr(0, slash), name = rest.substr(slash + 5);
    auto it = by_name_.find(camera);
    if (it == by_name_.end()) {
        log_info("command " + name + " for " + camera + " ignored: no such camera in the configuration");
        return;
    }
    if (m.retained) {
        // A retained command would run again on every start: refused.
        log_warn("retained command " + name + " for " + camera + " ignored");
        return;
    }
    CameraLink *cam = it->second;
    CommandRequest req;
    std::string err;
    // No command needs more than a few KiB; a huge payload is not parsed at all (its tree would
    // cost several times its size, per message, for anyone allowed to send commands).
    bool ok = false;
    if (m.payload.size() > kMaxCommandBytes) {
        err = "the payload is larger than " + std::to_string(kMaxCommandBytes) + " bytes";
    } else {
        ok = parse_command(name, m.payload, cam->config(), &req, &err);
    }
    req.name = name;
    req.response_topic = m.response_topic;
    req.correlation = m.correlation;
    if (!req.response_topic.empty() && !response_topic_allowed(req.response_topic)) {
        // The sender chooses the response topic: an answer there must not pass for the bridge's own
        // messages (plates, status, discovery), reach a command topic, nor go to the broker's topics.
        log_warn(camera + ": command " + name + ": response topic " + req.response_topic +
                 " not used (one of the bridge's own topics or a command topic); answered on " +
                 topic(camera, "result") + " only");
        req.response_topic.clear();
    }
    if (!ok) {
        log_warn(camera + ": command " + name + " refused: " + err);
        publish_result(camera, req, ZEV_ERR_PARAM, err);
        return;
    }
    bool queued = cam->enqueue_command([this, cam, req](void *h) {
        int rc = run_command(h, cam->config(), req, cam->stopping());
        log_info(cam->config().name + ": command " + req.name + ": " + std::to_string(rc) + " (" + code_text(rc) + ")");
        publish_result(cam->config().name, req, rc, "");
    });
    if (!queued) {
        log_warn(camera + ": command " + name + " refused: " + std::to_string(CameraLink::kMaxCommands) +
                 " commands wait already");
        publish_result(camera, req, ZEV_ERR_SEND,
                       "busy: " + std::to_string(CameraLink::kMaxCommands) + " commands wait for this camera");
    }
}

bool Bridge::response_topic_allowed(const std::string &t) const {
    auto under = [&](const std::string &root) { return t == root || t.compare(0, root.size() + 1, root + "/") == 0; };
    // A level "cmd" is the shape of a command topic of any bridge (another site's prefix too): an
    // answer there would be taken for a command.
    bool cmd_level = ("/" + t + "/").find("/cmd/") != std::string::npos;
    return t[0] != '$' && !cmd_level && !under(cfg_.prefix) && !under(cfg_.discovery_prefix);
}

std::string Bridge::discovery_node() const { return bridge::discovery_node(cfg_.broker.client_id); }

void Bridge::announce_again() {
    log_info("discovery: Home Assistant started, announcing the cameras again");
    publish_discovery();
}

void Bridge::publish_discovery() {
    announce_asked_ = false;
    announced_at_ = std::chrono::steady_clock::now();
    discovery_topics_.clear();
    for (const auto &m : discovery_messages(cfg_)) {
        discovery_topics_.insert(m.topic);
        int mid = 0;
        mqtt_.publish(m.topic, m.payload, 1, true, &mid);
    }
}

void Bridge::stats_loop() {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stopping_) {
        cv_.wait_for(lk, std::chrono::seconds(cfg_.stats_interval_s), [&] { return stopping_; });
        if (stopping_) break;
        lk.unlock();
        publish_stats();
        lk.lock();
    }
}

void Bridge::publish_stats() {
    BridgeCounters c = counters();
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "cameras", static_cast<double>(c.cameras));
    cJSON_AddNumberToObject(o, "cameras_online", static_cast<double>(c.cameras_online));
    cJSON_AddNumberToObject(o, "events_in", static_cast<double>(c.events_in));
    cJSON_AddNumberToObject(o, "published", static_cast<double>(c.published));
    cJSON_AddNumberToObject(o, "waiting", static_cast<double>(c.waiting));
    cJSON_AddNumberToObject(o, "waiting_bytes", static_cast<double>(journal_.waiting_bytes()));
    cJSON_AddNumberToObject(o, "dropped", static_cast<double>(c.dropped));
    cJSON_AddBoolToObject(o, "mqtt_v5", mqtt_.v5());
    cJSON *per = cJSON_AddObjectToObject(o, "per_camera");
    for (auto &cam : cameras_) {
        ZevCamStats s;
        cam->stats(&s);
        cJSON *x = cJSON_AddObjectToObject(per, cam->config().name.c_str());
        cJSON_AddBoolToObject(x, "online", cam->online());
        cJSON_AddNumberToObject(x, "events_in", static_cast<double>(cam->events_in()));
        struct {
            const char *key;
            unsigned long long v;
        } fields[] = {{"lpr_delivered", s.lprDelivered},
                      {"lpr_dropped", s.lprDropped},
                      {"io_delivered", s.ioDelivered},
                      {"io_dropped", s.ioDropped},
                      {"serial_delivered", s.serialDelivered},
                      {"serial_dropped", s.serialDropped},
                      {"status_changes", s.statusChanges},
                      {"reconnects", s.reconnects},
                      {"login_failures", s.loginFailures},
                      {"commands_sent", s.commandsSent},
                      {"commands_timed_out", s.commandsTimedOut},
                      {"bytes_received", s.bytesReceived}};
        for (const auto &f : fields) cJSON_AddNumberToObject(x, f.key, static_cast<double>(f.v));
    }
    cJSON_AddStringToObject(o, "time", now_iso().c_str());
    int mid = 0;
    mqtt_.publish(cfg_.prefix + "/bridge/stats", json_text(o), 0, false, &mid);
}

}  // namespace bridge
