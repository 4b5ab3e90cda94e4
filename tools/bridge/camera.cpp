#include "bridge/camera.h"

#include <cstring>

#include "bridge/bridge.h"
#include "bridge/log.h"

namespace bridge {

namespace {

// Apart delivery: an information report waits this long for its pictures before it is published
// without them.
constexpr auto kPictureWait = std::chrono::milliseconds(2000);
// An offline camera is looked at this often: a re-login the library gave up, a name's new address.
constexpr auto kResolveEvery = std::chrono::seconds(2);

std::string bytes_of(const unsigned char *p, int len) {
    return (p != nullptr && len > 0) ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(len))
                                     : std::string();
}

}  // namespace

static const char *refusal_text(int refusal) {
    switch (refusal) {
        case ZEV_LOGIN_BAD_CREDENTIALS: return "login refused: wrong user or password";
        case ZEV_LOGIN_REFUSED: return "login refused by the camera";
        case ZEV_LOGIN_NO_ANSWER: return "login not answered";
        default: return nullptr;
    }
}

CameraLink::CameraLink(Bridge &bridge, const CameraConfig &cfg, std::shared_ptr<GateRule> rule)
    : bridge_(bridge), cfg_(cfg), rule_(std::move(rule)), resolve_log_(cfg.name) {}

std::string CameraLink::offline_text() const {
    const char *t = refusal_text(refusal_);
    return t != nullptr && (refusal_ == ZEV_LOGIN_BAD_CREDENTIALS || refusal_ == ZEV_LOGIN_REFUSED) ? t : "offline";
}

// A refused login: said once per change, in the log and on the status topic; the worker keeps
// trying at its own pace.
void CameraLink::refused(int refusal) {
    int before = refusal_.exchange(refusal);
    if (before == refusal) return;
    const char *t = refusal_text(refusal);
    if (t != nullptr && refusal != ZEV_LOGIN_NO_ANSWER) {
        log_error(cfg_.name + ": " + t + " (user " + cfg_.user + "); trying again");
        bridge_.camera_status(*this, false);
    }
}

CameraLink::~CameraLink() { stop(); }

void CameraLink::start() {
    worker_ = std::thread([this] { run(); });
}

void CameraLink::stop() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void CameraLink::enqueue(std::function<void(void *)> task) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
}

bool CameraLink::enqueue_command(std::function<void(void *)> task) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (commands_waiting_ >= kMaxCommands) return false;
        ++commands_waiting_;
        tasks_.push_back([this, task = std::move(task)](void *h) {
            {
                std::lock_guard<std::mutex> lk2(mu_);
                --commands_waiting_;
            }
            task(h);
        });
    }
    cv_.notify_all();
    return true;
}

bool CameraLink::stats(ZevCamStats *out) {
    std::lock_guard<std::mutex> lk(stats_mu_);
    *out = ZevCamStats{};
    void *h = handle_;
    return h != nullptr && ZEV_CAMSDK_GetStats(h, out) == ZEV_OK;
}

// The subscriptions are the camera's: the library does not repeat them after a reconnect, and a
// camera that restarted has forgotten them. They are made again on every return online.
void CameraLink::subscribe(void *h) {
    int rc = ZEV_CAMSDK_RegLprResultEvent(h);
    if (rc != ZEV_OK) log_warn(cfg_.name + ": subscribing to plate results failed: " + code_text(rc));
    if (cfg_.gpio_events && (rc = ZEV_CAMSDK_RegIOEvent(h, on_io, this)) != ZEV_OK)
        log_warn(cfg_.name + ": subscribing to GPIO reports failed: " + code_text(rc));
    for (unsigned ch : cfg_.rs485)
        if ((rc = ZEV_CAMSDK_RegSerialPortEvent(h, ch)) != ZEV_OK)
            log_warn(cfg_.name + ": subscribing to RS485-" + std::to_string(ch + 1) + " failed: " + code_text(rc));
}

bool CameraLink::connect_camera() {
    int ret = 0;
    std::string ip;
    if (!resolve_log_.resolve(cfg_.address, &ip)) return false;
    ip_ = ip;
    void *h = ZEV_CAMSDK_Connect(ip.c_str(), cfg_.user.c_str(), cfg_.password.c_str(), cfg_.full_pic ? 1 : 0,
                                 cfg_.crop_pic ? 1 : 0, cfg_.apart ? 1 : 0, &ret);
    if (h == nullptr) {
        // A camera that answered but refused the login is no dead camera: said as such.
        int why = ZEV_CAMSDK_GetLastLoginRefusal(ip.c_str());
        if (why == ZEV_LOGIN_BAD_CREDENTIALS || why == ZEV_LOGIN_REFUSED)
            refused(why);
        else if (refusal_.exchange(ZEV_LOGIN_OK) != ZEV_LOGIN_OK)
            bridge_.camera_status(*this, false);  // no longer refused but unreachable: "offline"
        return false;
    }
    ZEV_CAMSDK_SetCamStatusCallback(h, on_status, this);
    if (cfg_.apart) {
        ZEV_CAMSDK_SetLprInfoEventCallback(h, on_info, this);
        ZEV_CAMSDK_SetLprPicEventCallback(h, on_pic, this);
    } else {
        ZEV_CAMSDK_SetLprRltEventCallback(h, on_lpr, this);
    }
    ZEV_CAMSDK_SetSerialPortEventCallback(h, on_serial, this);
    subscribe(h);
    {
        std::lock_guard<std::mutex> lk(stats_mu_);
        handle_ = h;
    }
    log_info(cfg_.name + ": connected to " + cfg_.address + (ip == cfg_.address ? "" : " (" + ip + ")"));
    refusal_ = ZEV_LOGIN_OK;
    online_ = true;
    bridge_.camera_status(*this, true);
    return true;
}

void CameraLink::run() {
    // A camera that cannot be reached at start is tried again after 1, 2, 4, 8, 16, then every 32
    // seconds; once connected, the library reconnects it by itself.
    int backoff_s = 1;
    auto next_try = std::chrono::steady_clock::now();
    bool reported_down = false;
    auto next_resolve = std::chrono::steady_clock::now() + kResolveEvery;
    std::unique_lock<std::mutex> lk(mu_);
    // Runs the oldest task with mu_ released.
    auto run_front = [&](void *h) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        task(h);
        lk.lock();
    };
    while (!stopping_) {
        if (relogin_.exchange(false) && handle_ != nullptr) {
            // The library gave this handle up (a refused login); the worker connects anew, at its
            // own pace, and finds a camera whose name now resolves to another address too.
            void *h = handle_;
            lk.unlock();
            ZEV_CAMSDK_DisConnect(h);
            {
                std::lock_guard<std::mutex> slk(stats_mu_);
                handle_ = nullptr;
            }
            lk.lock();
            next_try = std::chrono::steady_clock::now() + std::chrono::seconds(backoff_s);
            backoff_s = std::min(backoff_s * 2, 32);
            reported_down = false;  // a camera that is unreachable from now on is said so
            continue;
        }
        // An offline camera is looked at every kResolveEvery. The library ends its own
        // reconnection when the camera refuses the re-login, and it may say so in no status
        // report (the connection was already said lost): its counters do, and the worker takes
        // over. A camera known by name may have a new address: the library would try the old
        // one for ever, so the worker looks the name up again.
        if (handle_ != nullptr && !online_ && std::chrono::steady_clock::now() >= next_resolve) {
            next_resolve = std::chrono::steady_clock::now() + kResolveEvery;
            void *h = handle_;
            std::string ip;
            lk.unlock();
            ZevCamStats st{};
            bool given_up = ZEV_CAMSDK_GetStats(h, &st) == ZEV_OK && st.loginRefusal != ZEV_LOGIN_OK &&
                            st.loginRefusal != ZEV_LOGIN_NO_ANSWER;
            if (given_up) refused(static_cast<int>(st.loginRefusal));
            bool moved = !given_up && !is_ipv4_text(cfg_.address) && resolve_log_.resolve(cfg_.address, &ip) &&
                         ip != ip_;
            lk.lock();
            if (given_up) {
                relogin_ = true;
            } else if (moved) {
                log_info(cfg_.name + ": " + cfg_.address + " moved to " + ip + ", connecting there");
                relogin_ = true;
                backoff_s = 1;
            }
            continue;
        }
        if (handle_ == nullptr && std::chrono::steady_clock::now() >= next_try) {
            lk.unlock();
            bool ok = connect_camera();
            lk.lock();
            if (ok) {
                backoff_s = 1;
                reported_down = false;
            }
            if (!ok) {
                if (!reported_down && refusal_ == ZEV_LOGIN_OK) {
                    log_warn(cfg_.name + ": cannot connect to " + cfg_.address + ", trying again");
                    bridge_.camera_status(*this, false);
                    reported_down = true;
                }
                next_try = std::chrono::steady_clock::now() + std::chrono::seconds(backoff_s);
                backoff_s = std::min(backoff_s * 2, 32);
            }
            continue;
        }
        if (!tasks_.empty()) {
            run_front(handle_);
            continue;
        }
        if (has_pending_ && std::chrono::steady_clock::now() - pending_at_ >= kPictureWait) {
            flush_pending_locked(lk);
            continue;
        }
        // Idle cameras cost no wake-ups: the worker sleeps until a task comes, unless a connection
        // attempt or a picture wait is due.
        bool offline = handle_ != nullptr && !online_;
        if (handle_ == nullptr || has_pending_ || offline) {
            auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
            auto until = handle_ == nullptr ? next_try : far;
            if (has_pending_) until = std::min(until, pending_at_ + kPictureWait);
            if (offline) until = std::min(until, next_resolve);
            cv_.wait_until(lk, until);
        } else {
            cv_.wait(lk);
        }
    }
    // Tasks left at the end are answered, not silently lost.
    while (!tasks_.empty()) run_front(nullptr);
    lk.unlock();
    void *h = handle_;
    if (h != nullptr) {
        ZEV_CAMSDK_DisConnect(h);
        std::lock_guard<std::mutex> slk(stats_mu_);
        handle_ = nullptr;
    }
    if (has_pending_) {
        std::unique_lock<std::mutex> plk(mu_);
        flush_pending_locked(plk);
    }
    online_ = false;
}

void CameraLink::gate_action(const std::string &plate, bool allowed) {
    const GateRuleConfig &g = rule_->config();
    enqueue([this, plate, allowed, g](void *h) {
        if (h == nullptr) return;
        int rc = ZEV_OK;
        if (allowed) {
            rc = ZEV_CAMSDK_SetGpioVal(h, g.gpio, 1);
            if (rc != ZEV_OK) log_warn(cfg_.name + ": opening the gate for " + plate + " failed: " + code_text(rc));
        }
        const ScreenPage *page =
            allowed ? (g.has_allowed_page ? &g.allowed_page : nullptr) : (g.has_denied_page ? &g.denied_page : nullptr);
        auto start = std::chrono::steady_clock::now();
        if (page != nullptr) {
            int prc = show_page(h, *page, plate);
            if (prc != ZEV_OK) log_warn(cfg_.name + ": showing the gate page failed: " + code_text(prc));
        }
        if (allowed && rc == ZEV_OK) {
            auto end = start + std::chrono::milliseconds(g.pulse_ms);
            while (std::chrono::steady_clock::now() < end && !stopping_)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    end - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            rc = ZEV_CAMSDK_SetGpioVal(h, g.gpio, 0);
            if (rc != ZEV_OK) log_warn(cfg_.name + ": closing the gate output failed: " + code_text(rc));
        }
    });
}

void CameraLink::emit_plate(const LprResult &r, int record_id, std::string full, std::string crop) {
    GateDecision gate;
    std::string plate(r.plateNum, strnlen(r.plateNum, sizeof r.plateNum));
    if (rule_) {
        gate.has_rule = true;
        gate.rule = rule_->config().name;
        gate.allowed = rule_->allows(plate);
        gate_action(plate, gate.allowed);
    }
    JournalEvent ev;
    ev.camera = cfg_.name;
    ev.kind = "plate";
    ev.json = plate_json(cfg_.name, r, record_id, static_cast<int>(full.size()), static_cast<int>(crop.size()), gate);
    ev.full = std::move(full);
    ev.crop = std::move(crop);
    ++events_in_;
    ++plates_in_;
    bridge_.store_event(std::move(ev));
}

void CameraLink::flush_pending_locked(std::unique_lock<std::mutex> &lk) {
    LprResult r = pending_;
    int id = pending_id_;
    has_pending_ = false;
    lk.unlock();
    log_warn(cfg_.name + ": the pictures of record " + std::to_string(id) + " did not come, published without");
    emit_plate(r, id, "", "");
    lk.lock();
}

// The callbacks run on the library's event thread of this camera: they copy what they are given,
// store the event and hand anything that may block to the worker.
void ZEV_STDCALL CameraLink::on_status(void *user, void *handle, int status, int, int) {
    auto *self = static_cast<CameraLink *>(user);
    self->online_ = status == ZEV_STATUS_ONLINE;
    log_info(self->cfg_.name + (status == ZEV_STATUS_ONLINE ? ": online" : ": offline"));
    if (status != ZEV_STATUS_ONLINE) {
        // A login the camera refused ends the library's own reconnection: the worker takes over.
        ZevCamStats st{};
        if (ZEV_CAMSDK_GetStats(handle, &st) == ZEV_OK && st.loginRefusal != ZEV_LOGIN_OK &&
            st.loginRefusal != ZEV_LOGIN_NO_ANSWER) {
            self->refused(static_cast<int>(st.loginRefusal));
            self->relogin_ = true;
            self->cv_.notify_all();
        }
    } else {
        self->refusal_ = ZEV_LOGIN_OK;
    }
    self->cv_.notify_all();
    // Subscribing waits for replies: the worker does it, not this thread.
    if (status == ZEV_STATUS_ONLINE)
        self->enqueue([self](void *h) {
            if (h != nullptr) self->subscribe(h);
        });
    self->bridge_.camera_status(*self, status == ZEV_STATUS_ONLINE);
}

void ZEV_STDCALL CameraLink::on_lpr(void *user, void *, LprResult *r, unsigned char *full, int full_len,
                                    unsigned char *crop, int crop_len) {
    auto *self = static_cast<CameraLink *>(user);
    if (r == nullptr) return;
    self->emit_plate(*r, -1, bytes_of(full, full_len), bytes_of(crop, crop_len));
}

void ZEV_STDCALL CameraLink::on_info(void *user, void *, LprResult *r, int record_id) {
    auto *self = static_cast<CameraLink *>(user);
    if (r == nullptr) return;
    if (!self->cfg_.full_pic && !self->cfg_.crop_pic) {
        self->emit_plate(*r, record_id, "", "");
        return;
    }
    std::unique_lock<std::mutex> lk(self->mu_);
    if (self->has_pending_) self->flush_pending_locked(lk);
    self->pending_ = *r;
    self->pending_id_ = record_id;
    self->pending_at_ = std::chrono::steady_clock::now();
    self->has_pending_ = true;
    lk.unlock();
    self->cv_.notify_all();
}

void ZEV_STDCALL CameraLink::on_pic(void *user, void *, unsigned char *full, int full_len, unsigned char *crop,
                                    int crop_len, int record_id, CamTime *t) {
    auto *self = static_cast<CameraLink *>(user);
    std::unique_lock<std::mutex> lk(self->mu_);
    LprResult r{};
    if (self->has_pending_ && self->pending_id_ == record_id) {
        r = self->pending_;
        self->has_pending_ = false;
    } else {
        if (self->has_pending_) self->flush_pending_locked(lk);
        // Pictures whose information never came: published with what they carry.
        log_warn(self->cfg_.name + ": pictures of record " + std::to_string(record_id) + " without its information");
        if (t != nullptr) r.capTime = *t;
    }
    lk.unlock();
    self->emit_plate(r, record_id, bytes_of(full, full_len), bytes_of(crop, crop_len));
}

void ZEV_STDCALL CameraLink::on_io(void *user, void *, int, int count, int i1, int i2, int i3, int i4) {
    auto *self = static_cast<CameraLink *>(user);
    int in[4] = {i1, i2, i3, i4};
    JournalEvent ev;
    ev.camera = self->cfg_.name;
    ev.kind = "gpio";
    ev.json = gpio_json(self->cfg_.name, count, in);
    ++self->events_in_;
    self->bridge_.store_event(std::move(ev));
}

void ZEV_STDCALL CameraLink::on_serial(void *user, void *, int channel, unsigned char *data, int len) {
    auto *self = static_cast<CameraLink *>(user);
    JournalEvent ev;
    ev.camera = self->cfg_.name;
    ev.kind = "rs485";
    ev.json = rs485_json(self->cfg_.name, channel, data, data != nullptr ? len : 0);
    ++self->events_in_;
    self->bridge_.store_event(std::move(ev));
}

}  // namespace bridge
