// The state of the emulated camera behind its commands: clock, time zone, NTP, the four GPIO lines,
// user data and the event subscriptions. It installs its handlers on a Camera, so that a set
// followed by a get returns what was set, and it pushes plate results (in the delivery mode the
// library asked for, with real JPEG pictures), GPIO changes and RS485 data to subscribers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camsim/camera.h"

namespace camsim {

// Report ids the camera pushes.
constexpr uint32_t kRs485ReportId = 50021;
constexpr uint32_t kGpioReportId = 50024;
constexpr uint32_t kLprResultId = 50030;
constexpr uint32_t kLprInfoId = 50031;
constexpr uint32_t kLprPicId = 50032;

struct Clock {
    int year = 2024, mon = 1, day = 1, hour = 0, min = 0, second = 0;
};

struct NtpSettings {
    int enable = 0, sync_period = 60, sync_diff = 2, port = 123;
    std::string server = "pool.ntp.org";
};

// One recognition as the camera reports it.
struct PlateRecord {
    std::string plate_num = "A12345";
    std::string plate_color = "blue";
    int is_false_plate = 0;
    double confidence = 0.96;
    int plate_type = 1;
    int left = 420, top = 510, right = 560, bottom = 552;
    int vehicle_type = 1, vehicle_color = 2, vehicle_dir = 0;
    std::string log_name = "ZEV", sub_log_name = "Model S", product_year = "2021";
    std::string trigger_type = "videoTrigger";
    std::string cap_time;  // empty: the camera's clock, "%04d/%02d/%02d %02d:%02d:%02d"
    // Empty: generated JPEGs (960 x 540 scene, 160 x 48 plate). The delivery flags decide whether
    // they are sent.
    std::string full_pic, plate_pic;
};

// The JSON text of a plate report: "lprResult" (together, with the pictures' lengths),
// "lprResultInfo" (apart: the result alone) or "lprResultPic" (apart: lengths alone). The caller
// appends a NUL and the pictures where the report carries them.
std::string plate_report_json(const PlateRecord &r, const char *cmd, int record_id, const std::string &cap_time,
                              int full_len, int plate_len);

class DeviceState {
  public:
    // Installs the handlers of the commands below on cam, which must outlive this object.
    explicit DeviceState(Camera &cam);
    ~DeviceState();  // restores the camera's default replies
    DeviceState(const DeviceState &) = delete;
    DeviceState &operator=(const DeviceState &) = delete;

    // State, as the library set it (thread-safe). The clock stands still between sets, so a get
    // returns exactly what was set.
    Clock clock() const;
    void set_clock(const Clock &c);
    std::string timezone() const;
    NtpSettings ntp() const;
    int gpio(int number) const;     // level of line 1 to 4 (0 for other numbers)
    std::string user_data() const;  // the "data" text of the last setUserData
    bool lpr_subscribed() const;
    bool gpio_subscribed() const;
    bool rs485_subscribed(int channel) const;  // 0 "RS485-1", 1 "RS485-2"
    // true (default): a software trigger or snapshot pushes a plate result with triggerType
    // "swTrigger" or "swSnap", as a camera does.
    void set_results_on_trigger(bool on);

    // Pushes one recognition in the current delivery mode: together one 50030 report (JSON, NUL,
    // full picture, plate picture), apart 50031 and then 50032 sharing "id" and "capTime" (no 50032
    // when both pictures are off). Returns the record id, or 0 when nothing was pushed (no
    // subscription, no connection).
    int push_plate(PlateRecord r = {});
    // Changes input line number (1 to 4) to value and, with a GPIO subscription, pushes 50024 with
    // all four lines. false when nothing was pushed.
    bool change_input(int number, int value);
    // Pushes bytes received on an RS485 port (0 or 1) as hex text (50021), when subscribed.
    bool push_rs485(int channel, const std::string &bytes);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the handlers, which may run while this is destroyed
};

}  // namespace camsim
