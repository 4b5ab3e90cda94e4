/*
 * Answers the camera commands that read or change device settings, and pushes plate, GPIO and
 * RS-485 reports. The state sits in one record behind a mutex, shared by the command handlers on
 * the camera's thread and by the public methods called from other threads. The constructor
 * installs a handler for each table entry; a handler parses the request, runs the matching member
 * function and returns its reply. Reports go out through Camera::push_report, and only while the
 * library is subscribed to them. Picture delivery settings are kept in the Camera, because a login
 * changes them too. The Camera must outlive this object.
 */
#include "camsim/device_state.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "camsim/jpeg.h"
#include "support/hex.h"

namespace camsim {

namespace {

// Command ids whose replies come from the device state.
enum : uint32_t {
    kGetTime = 50003,
    kSetTime = 50004,
    kGetTimezone = 50005,
    kSetTimezone = 50006,
    kGetNtp = 50007,
    kSetNtp = 50008,
    kGetGpioVal = 50013,
    kSetGpioVal = 50014,
    kSwTrigger = 50015,
    kSetSnap = 50016,
    kSetUserData = 50018,
    kGetUserData = 50019,
    kRegRs485 = 50022,
    kUnregRs485 = 50023,
    kRegGpio = 50025,
    kUnregGpio = 50026,
    kSetSendType = 50034,
    kRegLpr = 50035,
    kUnregLpr = 50036,
};
// A parsed request, freed with its scope.
class Request {
  public:
    // Text that does not parse, or is no object, leaves root_ null. cJSON then finds no member, so
    // number() and text() return false and the handlers need no separate check.
    explicit Request(const Message &m) {
        std::string text = m.json();
        root_ = cJSON_Parse(text.c_str());
        if (root_ != nullptr && !cJSON_IsObject(root_)) {
            cJSON_Delete(root_);
            root_ = nullptr;
        }
    }
    ~Request() { cJSON_Delete(root_); }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    // Accepts JSON numbers only, so "5" in quotes counts as missing. *out is left alone on
    // failure, which lets a caller keep a default there.
    bool number(const char *key, int *out) const {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(root_, key);
        if (!cJSON_IsNumber(item)) return false;
        *out = item->valueint;
        return true;
    }
    // Copies the string out, so the result outlives the parsed tree. *out is unchanged on failure.
    bool text(const char *key, std::string *out) const {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(root_, key);
        if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
        *out = item->valuestring;
        return true;
    }

  private:
    cJSON *root_ = nullptr;
};

// A JSON object being built: "cmd" first, then "errMsg" when given (replies), then the members
// added.
class Json {
  public:
    explicit Json(const std::string &cmd, const char *err_msg = nullptr) : root_(cJSON_CreateObject()) {
        cJSON_AddStringToObject(root_, "cmd", cmd.c_str());
        if (err_msg != nullptr) cJSON_AddStringToObject(root_, "errMsg", err_msg);
    }
    ~Json() { cJSON_Delete(root_); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    // The tree still belongs to this object: nodes attached to it are freed in the destructor, and
    // the pointer must not be kept longer.
    cJSON *root() { return root_; }
    Json &num(const char *key, double v) {
        cJSON_AddNumberToObject(root_, key, v);
        return *this;
    }
    Json &str(const char *key, const std::string &v) {
        cJSON_AddStringToObject(root_, key, v.c_str());
        return *this;
    }
    std::string text() const {
        // cJSON allocates the printed text, so it goes back through cJSON_free after the copy. A
        // failed print gives an empty string.
        char *p = cJSON_PrintUnformatted(root_);
        std::string s = p != nullptr ? p : "";
        cJSON_free(p);
        return s;
    }

  private:
    cJSON *root_;
};

// The reply to m: result 0, "<cmd>Rsp" and "noerror", members added by the caller.
struct Rsp : Json {
    explicit Rsp(const Message &m) : Json(m.cmd + "Rsp", "noerror") {}
};

// text() copies the JSON, so the builder may go out of scope as soon as the handler returns.
Reply ok(Json &b) { return Reply{0, b.text()}; }
// Result 1 with "paramError". Handlers return this before they store anything, so a refused
// request leaves the state as it was.
Reply refused(const Message &m) {
    Json b(m.cmd + "Rsp", "paramError");
    return Reply{1, b.text()};
}
// Pads with zeros: 5 January 2024, 9:03:07 becomes "2024/01/05 09:03:07". The fields are printed
// as they are, without a range check.
std::string format_clock(const Clock &c) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", c.year, c.mon, c.day, c.hour, c.min, c.second);
    return buf;
}

// Takes no lock itself: the caller holds mu while the lines are read. Lines count from 1 on the
// wire, so lines[0] is sent as gpioNum 1. The caller owns the array until it is added to an
// object.
cJSON *gpio_array(const int lines[4]) {
    cJSON *all = cJSON_CreateArray();
    for (int i = 0; i < 4; ++i) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "gpioNum", i + 1);
        cJSON_AddNumberToObject(e, "gpioVal", lines[i]);
        cJSON_AddItemToArray(all, e);
    }
    return all;
}

}  // namespace

// cmd selects one of three shapes. "lprResultInfo" has the plate and vehicle details without
// picture lengths, "lprResultPic" stops after the id, time and lengths, and any other name gets
// everything. The receiver needs the lengths to cut the pictures out of the bytes that follow the
// JSON.
std::string plate_report_json(const PlateRecord &r, const char *cmd, int record_id, const std::string &cap_time,
                              int full_len, int plate_len) {
    Json b(cmd);
    cJSON *root = b.root();
    b.num("id", record_id).str("capTime", cap_time);
    bool pictures = strcmp(cmd, "lprResultInfo") != 0;
    if (pictures) b.num("fullPicLen", full_len).num("platePicLen", plate_len);
    if (strcmp(cmd, "lprResultPic") == 0) return b.text();
    b.str("triggerType", r.trigger_type);
    cJSON *plate = cJSON_AddObjectToObject(root, "plateInfo");
    cJSON_AddStringToObject(plate, "plateNum", r.plate_num.c_str());
    cJSON_AddStringToObject(plate, "plateColor", r.plate_color.c_str());
    cJSON_AddNumberToObject(plate, "isFlasePlate", r.is_false_plate);
    cJSON_AddNumberToObject(plate, "confidence", r.confidence);
    cJSON_AddNumberToObject(plate, "plateType", r.plate_type);
    cJSON *rect = cJSON_AddObjectToObject(plate, "plateRect");
    cJSON_AddNumberToObject(rect, "left", r.left);
    cJSON_AddNumberToObject(rect, "top", r.top);
    cJSON_AddNumberToObject(rect, "right", r.right);
    cJSON_AddNumberToObject(rect, "bottom", r.bottom);
    cJSON *vehicle = cJSON_AddObjectToObject(root, "vehicleInfo");
    cJSON_AddNumberToObject(vehicle, "vehicleType", r.vehicle_type);
    cJSON_AddNumberToObject(vehicle, "vehicleColor", r.vehicle_color);
    cJSON_AddNumberToObject(vehicle, "vehicleDir", r.vehicle_dir);
    cJSON_AddStringToObject(vehicle, "logName", r.log_name.c_str());
    cJSON_AddStringToObject(vehicle, "subLogName", r.sub_log_name.c_str());
    cJSON_AddStringToObject(vehicle, "productYear", r.product_year.c_str());
    return b.text();
}

struct DeviceState::Impl {
    explicit Impl(Camera &c) : cam(c) {}
    Camera &cam;

    mutable std::mutex mu;  // guards every field below
    Clock clock;
    std::string timezone = "Asia/Shanghai";
    NtpSettings ntp;
    int lines[4] = {0, 0, 0, 0};
    std::string user_type = "hex2string", user_data;
    bool lpr = false, gpio = false, rs485[2] = {false, false};
    bool results_on_trigger = true;
    // Starts at 1, so that push_plate can return 0 for "nothing pushed".
    int next_id = 1;

    // One handler per command, each given the request parsed; kCommands maps the ids to them.
    struct Command {
        uint32_t id;
        // A pointer to member function, so one static table serves every DeviceState; the
        // constructor binds it to an instance.
        Reply (Impl::*run)(const Message &, const Request &);
    };
    static const Command kCommands[];

    // The clock does not run: it returns the values last stored by set_time or set_clock.
    Reply get_time(const Message &m, const Request &) {
        Clock c = locked([&] { return clock; });
        Rsp b(m);
        b.num("year", c.year).num("mon", c.mon).num("day", c.day).num("hour", c.hour).num("min", c.min);
        b.num("second", c.second);
        return ok(b);
    }

    Reply set_time(const Message &m, const Request &q) {
        // Filled completely before it is stored, so a request that lacks one of the six fields
        // changes none of them.
        Clock c;
        if (!q.number("year", &c.year) || !q.number("mon", &c.mon) || !q.number("day", &c.day) ||
            !q.number("hour", &c.hour) || !q.number("min", &c.min) || !q.number("second", &c.second))
            return refused(m);
        locked([&] { clock = c; });
        return default_reply(m);
    }

    Reply get_timezone(const Message &m, const Request &) {
        Rsp b(m);
        b.str("timezone", locked([&] { return timezone; }));
        return ok(b);
    }

    Reply set_timezone(const Message &m, const Request &q) {
        std::string tz;
        if (!q.text("timezone", &tz)) return refused(m);
        locked([&] { timezone = tz; });
        return default_reply(m);
    }

    Reply get_ntp(const Message &m, const Request &) {
        NtpSettings n = locked([&] { return ntp; });
        Rsp b(m);
        b.num("enable", n.enable).num("syncPeriod", n.sync_period).num("syncDiff", n.sync_diff);
        b.num("port", n.port).str("server", n.server);
        return ok(b);
    }

    Reply set_ntp(const Message &m, const Request &q) {
        // Read into a local copy first, as in set_time: all five members must be there or the old
        // settings stay whole.
        NtpSettings n;
        if (!q.number("enable", &n.enable) || !q.number("syncPeriod", &n.sync_period) ||
            !q.number("syncDiff", &n.sync_diff) || !q.number("port", &n.port) || !q.text("server", &n.server))
            return refused(m);
        locked([&] { ntp = n; });
        return default_reply(m);
    }

    Reply get_gpio(const Message &m, const Request &) {
        Rsp b(m);
        b.num("gpioCnt", 4);
        // Locks directly because gpio_array reads the lines in place. Calling locked() from here
        // on would deadlock, as the mutex is not recursive.
        std::lock_guard<std::mutex> lk(mu);
        cJSON_AddItemToObject(b.root(), "allInValue", gpio_array(lines));
        return ok(b);
    }

    Reply set_gpio(const Message &m, const Request &q) {
        int num = 0, val = 0;
        // Checked before the array is indexed: gpioNum 3 with gpioVal 1 sets lines[2], while
        // gpioNum 0 or 5 is refused. Unlike change_input, this pushes no GPIO report.
        if (!q.number("gpioNum", &num) || !q.number("gpioVal", &val) || num < 1 || num > 4 || val < 0 || val > 1)
            return refused(m);
        locked([&] { lines[num - 1] = val; });
        Rsp b(m);
        b.num("gpioNum", num).num("gpioVal", val);  // the echo the library checks
        return ok(b);
    }

    // A software trigger or snapshot: a camera answers it with a plate result.
    Reply trigger(const Message &m, const Request &) {
        // The flag is copied and mu released before push_plate, which locks mu itself. The report
        // is written from inside the handler and so leaves before this command's reply. Without a
        // plate subscription nothing is pushed, but the reply still says "noerror".
        if (locked([&] { return results_on_trigger; })) {
            PlateRecord r;
            r.trigger_type = m.cmd_id == kSwTrigger ? "swTrigger" : "swSnap";
            push_plate(std::move(r));
        }
        return default_reply(m);
    }

    Reply set_user_data(const Message &m, const Request &q) {
        std::string type, data;
        int len = 0;
        if (!q.text("dataType", &type) || !q.number("dataLen", &len) || !q.text("data", &data)) return refused(m);
        // dataLen can shorten the text but not extend it: "abcdef" with dataLen 4 is stored as
        // "abcd", while 10 or -1 keeps all six characters.
        if (len >= 0 && size_t(len) < data.size()) data.resize(size_t(len));
        locked([&] {
            user_type = type;
            user_data = data;
        });
        return default_reply(m);
    }

    Reply get_user_data(const Message &m, const Request &) {
        Rsp b(m);
        std::lock_guard<std::mutex> lk(mu);
        // dataLen is the size of the stored text, which can differ from the length the library
        // sent.
        b.str("dataType", user_type).num("dataLen", double(user_data.size())).str("data", user_data);
        return ok(b);
    }

    // Subscriptions: the register and unregister commands of each share a handler.
    Reply rs485_subscription(const Message &m, const Request &q) {
        std::string ch;
        // The result is not checked: a missing channel leaves ch empty, which matches neither name
        // and is refused below.
        q.text("channel", &ch);
        int index = ch == "RS485-1" ? 0 : ch == "RS485-2" ? 1 : -1;
        if (index < 0) return refused(m);
        // The command id decides the new value: 50022 for "RS485-2" sets rs485[1], and 50023
        // clears it. Repeating either one changes nothing. The GPIO and plate subscriptions work
        // the same way.
        locked([&] { rs485[index] = m.cmd_id == kRegRs485; });
        return default_reply(m);
    }

    Reply gpio_subscription(const Message &m, const Request &) {
        locked([&] { gpio = m.cmd_id == kRegGpio; });
        return default_reply(m);
    }

    Reply lpr_subscription(const Message &m, const Request &) {
        locked([&] { lpr = m.cmd_id == kRegLpr; });
        return default_reply(m);
    }

    // Goes to the Camera, where a login writes the same settings, so the later of the two wins.
    // All three members are required here, while a login may leave some out.
    Reply set_send_type(const Message &m, const Request &q) {
        Camera::Delivery d;
        std::string type;
        if (!q.number("fullPic", &d.full_pic) || !q.number("platePic", &d.plate_pic) ||
            !q.text("resultSendType", &type) || (type != "apart" && type != "together"))
            return refused(m);
        d.apart = type == "apart";
        cam.set_delivery(d);
        return default_reply(m);
    }

    // Runs f under mu and returns its result by value, copied before the lock is released. f must
    // not call locked() or push_plate, which would lock the same mutex again.
    template <class F>
    auto locked(F f) const -> decltype(f()) {
        std::lock_guard<std::mutex> lk(mu);
        return f();
    }

    // Returns the id of the pushed result, or 0 when nobody is subscribed or a write failed. The
    // lock covers just the id and the clock copy, since building pictures and writing to a slow
    // connection can take long.
    int push_plate(PlateRecord r) {
        int id = 0;
        Clock c;
        {
            std::lock_guard<std::mutex> lk(mu);
            if (!lpr) return 0;
            // Taken after the subscription check, so unsubscribed calls use no ids. A push that
            // fails later still uses one up.
            id = next_id++;
            c = clock;
        }
        Camera::Delivery d = cam.delivery();
        std::string cap = r.cap_time.empty() ? format_clock(c) : r.cap_time;
        // Records without pictures get generated ones, so a test need not supply any.
        if (r.full_pic.empty()) r.full_pic = make_jpeg(960, 540);
        if (r.plate_pic.empty()) {
            JpegOptions o;
            o.pattern = JpegPattern::kSolid;
            r.plate_pic = make_jpeg(160, 48, o);
        }
        // The delivery settings decide what is sent, whatever the record holds. With full_pic 0
        // and plate_pic 1, fullPicLen is 0 and the plate bytes directly follow the JSON.
        std::string full = d.full_pic != 0 ? r.full_pic : std::string();
        std::string plate = d.plate_pic != 0 ? r.plate_pic : std::string();
        int fl = int(full.size()), pl = int(plate.size());
        if (!d.apart) {
            std::string body = plate_report_json(r, "lprResult", id, cap, fl, pl);
            // The NUL marks the end of the JSON; the full picture and then the plate picture
            // follow. With lengths 5000 and 700, the plate picture starts 5000 bytes after the
            // NUL.
            body.push_back('\0');
            return cam.push_report(kLprResultId, body + full + plate) ? id : 0;
        }
        // Sent apart, the details go first and the pictures follow in a second message with the
        // same id and capTime, which tie the two together. If the first write fails, the pictures
        // are not tried.
        if (!cam.push_report(kLprInfoId, plate_report_json(r, "lprResultInfo", id, cap, 0, 0))) return 0;
        if (fl == 0 && pl == 0) return id;
        std::string body = plate_report_json(r, "lprResultPic", id, cap, fl, pl);
        body.push_back('\0');
        // A failure here returns 0 even though the details have already gone out.
        return cam.push_report(kLprPicId, body + full + plate) ? id : 0;
    }
};

// The commands whose replies come from the device state, one entry each: adding a command is one
// line here and its handler in Impl.
const DeviceState::Impl::Command DeviceState::Impl::kCommands[] = {
    {kGetTime, &Impl::get_time},
    {kSetTime, &Impl::set_time},
    {kGetTimezone, &Impl::get_timezone},
    {kSetTimezone, &Impl::set_timezone},
    {kGetNtp, &Impl::get_ntp},
    {kSetNtp, &Impl::set_ntp},
    {kGetGpioVal, &Impl::get_gpio},
    {kSetGpioVal, &Impl::set_gpio},
    {kSwTrigger, &Impl::trigger},
    {kSetSnap, &Impl::trigger},
    {kSetUserData, &Impl::set_user_data},
    {kGetUserData, &Impl::get_user_data},
    {kRegRs485, &Impl::rs485_subscription},
    {kUnregRs485, &Impl::rs485_subscription},
    {kRegGpio, &Impl::gpio_subscription},
    {kUnregGpio, &Impl::gpio_subscription},
    {kSetSendType, &Impl::set_send_type},
    {kRegLpr, &Impl::lpr_subscription},
    {kUnregLpr, &Impl::lpr_subscription},
};

DeviceState::DeviceState(Camera &cam) : impl_(std::make_shared<Impl>(cam)) {
    for (const Impl::Command &c : Impl::kCommands) {
        // A local copy for the lambda to own: naming impl_ in the lambda would capture this
        // instead. The state therefore stays alive for a handler the camera's thread has already
        // picked up when this object is destroyed.
        std::shared_ptr<Impl> keep = impl_;
        auto run = c.run;
        cam.set_handler(c.id, [keep, run](const Message &m) {
            Request q(m);
            return (keep.get()->*run)(m, q);
        });
    }
}

DeviceState::~DeviceState() {
    // An empty handler brings back the camera's built-in reply for that id.
    for (const Impl::Command &c : Impl::kCommands) impl_->cam.set_handler(c.id, Handler());
}

Clock DeviceState::clock() const {
    return impl_->locked([&] { return impl_->clock; });
}
void DeviceState::set_clock(const Clock &c) {
    impl_->locked([&] { impl_->clock = c; });
}
std::string DeviceState::timezone() const {
    return impl_->locked([&] { return impl_->timezone; });
}
NtpSettings DeviceState::ntp() const {
    return impl_->locked([&] { return impl_->ntp; });
}
int DeviceState::gpio(int number) const {
    // Lines count from 1 here as on the wire. An unknown number reads as 0, the same as a low
    // line.
    if (number < 1 || number > 4) return 0;
    return impl_->locked([&] { return impl_->lines[number - 1]; });
}
std::string DeviceState::user_data() const {
    return impl_->locked([&] { return impl_->user_data; });
}
bool DeviceState::lpr_subscribed() const {
    return impl_->locked([&] { return impl_->lpr; });
}
bool DeviceState::gpio_subscribed() const {
    return impl_->locked([&] { return impl_->gpio; });
}
bool DeviceState::rs485_subscribed(int channel) const {
    // Channels count from 0 here, though their names count from 1: channel 0 is "RS485-1".
    if (channel < 0 || channel > 1) return false;
    return impl_->locked([&] { return impl_->rs485[channel]; });
}
void DeviceState::set_results_on_trigger(bool on) {
    // When off, trigger and snapshot commands are still answered, but no plate result is pushed
    // for them.
    impl_->locked([&] { impl_->results_on_trigger = on; });
}

int DeviceState::push_plate(PlateRecord r) { return impl_->push_plate(std::move(r)); }

bool DeviceState::change_input(int number, int value) {
    if (number < 1 || number > 4) return false;
    std::string body;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        // Stored before the subscription check: without a subscription the call returns false, yet
        // a later GPIO query shows the new value.
        impl_->lines[number - 1] = value;
        if (!impl_->gpio) return false;
        Json b("recvGpioData");
        b.num("gpioCnt", 4);
        cJSON_AddItemToObject(b.root(), "allInValue", gpio_array(impl_->lines));
        // Built under the lock, so the report shows all four lines at one moment. It is pushed
        // after the lock is released, because a stalled write would otherwise block every handler
        // that needs mu.
        body = b.text();
    }
    return impl_->cam.push_report(kGpioReportId, body);
}

bool DeviceState::push_rs485(int channel, const std::string &bytes) {
    if (channel < 0 || channel > 1 || !rs485_subscribed(channel)) return false;
    // Two hex digits for each byte: the three bytes "ABC" become "414243". dataLen below counts
    // these digits, so it is 6, not 3.
    std::string hex(bytes.size() * 2, '\0');
    zev::hex_encode(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), &hex[0]);
    Json b("recvRS485Data");
    b.str("channel", channel == 0 ? "RS485-1" : "RS485-2").str("dataType", "hex2string");
    b.num("dataLen", double(hex.size())).str("data", hex);
    return impl_->cam.push_report(kRs485ReportId, b.text());
}

}  // namespace camsim
