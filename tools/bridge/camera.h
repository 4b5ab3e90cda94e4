// One camera of the bridge: its library handle and the worker that runs everything that may block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/config.h"
#include "bridge/gate.h"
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

}  // namespace bridge
