// zevcam watch: plate results, GPIO changes, RS485 data and the connection's state as they come,
// pictures saved as files; zevcam snap: one snapshot and the plate result it produces.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cjson/cJSON.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

constexpr int kTriggerSoftwareSnapshot = 3;  // LprResult::triggerType of a Capture's result

std::atomic<bool> g_stop{false};

// Does no more than set the flag, since printing or calling the library is not allowed in a signal
// handler; run_watch polls it.
void on_signal(int) { g_stop = true; }

std::string name_of(const CamTime &t, const std::string &plate, const char *kind) {
    return picture_name(t.year, t.month, t.day, t.hour, t.minute, t.second, plate, kind);
}

// A picture directory that exists or could be made; "" or the error.
std::string make_dir(const std::string &dir) {
    // No directory given means that pictures are not saved, which is not an error.
    if (dir.empty()) return "";
    // Makes one level only, so the parent must exist. EEXIST is let through because the name may
    // already be a directory; the stat below settles whether it is one or a plain file.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return "--pictures: cannot create " + dir + ": " + strerror(errno);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "--pictures: not a directory: " + dir;
    return "";
}

// What people see of a plate result; with --json every member of the record.
const std::vector<std::string> kPlateShown = {"plate", "color",     "confidence", "trigger_name",
                                              "time",  "full_size", "crop_size"};

// Saves both pictures under dir and names the files in o.
void add_pictures(Output &o, const std::string &dir, const CamTime &t, const std::string &plate,
                  const unsigned char *full, int full_len, const unsigned char *pic, int pic_len) {
    if (dir.empty()) return;
    std::string f = save_picture(dir, name_of(t, plate, "full"), full, full_len);
    std::string p = save_picture(dir, name_of(t, plate, "plate"), pic, pic_len);
    if (!f.empty()) o.add("full_file", f);
    if (!p.empty()) o.add("crop_file", p);
    // save_picture returns "" for an absent picture as well, so the length decides whether this
    // was a failure. The event is still reported, without the file's name.
    if ((full_len > 0 && f.empty()) || (pic_len > 0 && p.empty()))
        fprintf(stderr, "zevcam: a picture could not be written under %s\n", dir.c_str());
}

// State of one watch run, handed to each callback as its user pointer. It lives on run_watch's
// stack. results is atomic because callbacks raise it on the library's thread while run_watch
// reads it.
struct Watch {
    const Options *opt;
    std::string dir;
    std::atomic<long long> results{0};
    std::mutex mu;                      // guards plates
    std::map<int, std::string> plates;  // record id to plate text, for pictures that come apart
};

// Handles a result that arrives together with its pictures. The pictures are written before the
// event is printed, so a reader of the line finds the named files already complete.
void ZEV_STDCALL on_lpr(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                        int plate_len) {
    auto *w = static_cast<Watch *>(user);
    Output o(*w->opt, "plate", true);
    o.record(records::plate_record(w->opt->address, *r, -1, full_len, plate_len), kPlateShown);
    add_pictures(o, w->dir, r->capTime, r->plateNum, full, full_len, plate, plate_len);
    o.event();
    // Counted after the event has been printed, so reaching --count does not cut off the line that
    // reached it.
    ++w->results;
}

void ZEV_STDCALL on_info(void *user, void *, LprResult *r, int id) {
    auto *w = static_cast<Watch *>(user);
    {
        std::lock_guard<std::mutex> lk(w->mu);
        w->plates[id] = r->plateNum;
        // Bounds the memory of a long watch: a map is ordered by key, so the lowest record id goes
        // first.
        if (w->plates.size() > 1000) w->plates.erase(w->plates.begin());
    }
    // The pictures follow in their own report (plate-pictures, the same record id).
    cJSON *rec = records::plate_record(w->opt->address, *r, id, 0, 0);
    cJSON_DeleteItemFromObjectCaseSensitive(rec, "full_size");
    cJSON_DeleteItemFromObjectCaseSensitive(rec, "crop_size");
    Output o(*w->opt, "plate-info", true);
    o.record(rec, {"record_id", "plate", "color", "confidence", "trigger_name", "time"}).event();
    // on_pic leaves the counter alone, so a plate sent apart from its pictures counts once.
    ++w->results;
}

// Handles pictures that come apart from their result. They carry a record id but no plate text, so
// the text on_info stored under that id is looked up for the file names; if there is none,
// picture_name falls back to "noplate".
void ZEV_STDCALL on_pic(void *user, void *, unsigned char *full, int full_len, unsigned char *plate, int plate_len,
                        int id, CamTime *t) {
    auto *w = static_cast<Watch *>(user);
    std::string text;
    {
        // The text is copied and the lock released before the slower file writing starts.
        std::lock_guard<std::mutex> lk(w->mu);
        auto it = w->plates.find(id);
        if (it != w->plates.end()) text = it->second;
    }
    Output o(*w->opt, "plate-pictures", true);
    o.add("camera", w->opt->address).add("record_id", id).add_time("time", *t);
    o.add("full_size", full_len > 0 ? full_len : 0).add("crop_size", plate_len > 0 ? plate_len : 0);
    add_pictures(o, w->dir, *t, text, full, full_len, plate, plate_len);
    o.event();
}

void ZEV_STDCALL on_io(void *user, void *, int, int count, int in1, int in2, int in3, int in4) {
    auto *w = static_cast<Watch *>(user);
    const int inputs[4] = {in1, in2, in3, in4};
    Output(*w->opt, "gpio", true)
        .record(records::gpio_record(w->opt->address, count, inputs), {"count", "inputs"})
        .event();
}

void ZEV_STDCALL on_serial(void *user, void *, int channel, unsigned char *data, int len) {
    auto *w = static_cast<Watch *>(user);
    Output(*w->opt, "rs485", true)
        .record(records::rs485_record(w->opt->address, channel, data, len), {"port", "length", "data"})
        .event();
}

// Called by the library on a change, and once by run_watch itself for the state at the start. Any
// status other than online is shown as offline.
void ZEV_STDCALL on_status(void *user, void *, int status, int, int) {
    auto *w = static_cast<Watch *>(user);
    Output(*w->opt, "status", true)
        .add("camera", w->opt->address)
        .add("state", status == ZEV_STATUS_ONLINE ? "online" : "offline")
        .event();
}

// Filled in by the command line parser. A count of 0 stands for no limit, which is why --count
// itself accepts nothing below 1.
struct WatchArgs {
    std::string dir;
    bool apart = false;
    long long count = 0;
};

// Sets the callbacks, asks the camera for its events, then sleeps until a signal or the wanted
// number of results. It closes the connection itself, on failure too.
int run_watch(Session &s, const WatchArgs &a) {
    Watch w;
    w.opt = &s.opt;
    w.dir = a.dir;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    void *h = s.handle;
    // Callbacks are in place before the events are requested, so the first ones are not lost.
    ZEV_CAMSDK_SetCamStatusCallback(h, on_status, &w);
    ZEV_CAMSDK_SetLprRltEventCallback(h, on_lpr, &w);
    ZEV_CAMSDK_SetLprInfoEventCallback(h, on_info, &w);
    ZEV_CAMSDK_SetLprPicEventCallback(h, on_pic, &w);
    ZEV_CAMSDK_SetSerialPortEventCallback(h, on_serial, &w);
    // From here each step runs only if those before it succeeded, and r keeps the first failure.
    int r = ZEV_CAMSDK_SetLprResultSendType(h, 1, 1, a.apart ? 1 : 0);
    if (r == ZEV_OK) r = ZEV_CAMSDK_RegLprResultEvent(h);
    if (r == ZEV_OK) r = ZEV_CAMSDK_RegIOEvent(h, on_io, &w);
    if (r == ZEV_OK) r = ZEV_CAMSDK_RegSerialPortEvent(h, 0);
    if (r == ZEV_OK) r = ZEV_CAMSDK_RegSerialPortEvent(h, 1);
    if (r == ZEV_OK) {
        if (!s.opt.json) fprintf(stderr, "watching %s; Ctrl-C stops\n", s.opt.address.c_str());
        int online = ZEV_STATUS_OFFLINE;
        if (ZEV_CAMSDK_GetStatus(h, &online) == ZEV_OK) on_status(&w, h, online, 0, 0);
        // Polling is used because a signal handler may not wake a condition variable. More results
        // can arrive within one 20 ms sleep, so slightly more than count may be printed.
        while (!g_stop && (a.count == 0 || w.results < a.count))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ZEV_CAMSDK_UnregLprResultEvent(h);
    }
    // The callbacks must be gone before w is: they run on the library's event thread, and
    // DisConnect waits for it.
    ZEV_CAMSDK_DisConnect(h);
    // main disconnects any handle that is still set, so clearing it prevents a second DisConnect.
    s.handle = nullptr;
    // Success prints no closing line, since the events were the output.
    return r == ZEV_OK ? ZEV_OK : Output(s.opt, "watch").print(r);
}

// The snapshot's result, handed over from the event thread.
struct Snap {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    bool got = false;
    LprResult result;
    std::string full, plate;
};

// Copies the result and both pictures into Snap, so that run_snap can use them after this callback
// has returned without depending on the library's buffers.
void ZEV_STDCALL on_snap(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                         int plate_len) {
    if (r->triggerType != kTriggerSoftwareSnapshot) return;  // a vehicle seen meanwhile
    auto *snap = static_cast<Snap *>(user);
    std::lock_guard<std::mutex> lk(snap->mu);
    // The first matching result wins; a later one must not overwrite what run_snap may be about to
    // read.
    if (snap->got) return;
    snap->got = true;
    snap->result = *r;
    if (full != nullptr && full_len > 0) snap->full.assign(reinterpret_cast<char *>(full), full_len);
    if (plate != nullptr && plate_len > 0) snap->plate.assign(reinterpret_cast<char *>(plate), plate_len);
    snap->cv.notify_all();
}

struct SnapArgs {
    std::string dir;
    int timeout_ms = 5000;
};

// Asks for one snapshot and blocks until on_snap delivers its result or the time runs out. The
// connection is closed before the result is printed or any picture saved.
int run_snap(Session &s, const SnapArgs &a) {
    Snap snap;
    void *h = s.handle;
    // Set and registered before Capture, as the result could otherwise arrive with nobody
    // listening.
    ZEV_CAMSDK_SetLprRltEventCallback(h, on_snap, &snap);
    int r = ZEV_CAMSDK_RegLprResultEvent(h);
    if (r == ZEV_OK) r = ZEV_CAMSDK_Capture(h);
    if (r == ZEV_OK) {
        std::unique_lock<std::mutex> lk(snap.mu);
        // The condition is tested before waiting, so a result that came right after Capture is not
        // missed, and a spurious wake-up does not end the wait.
        if (!snap.cv.wait_for(lk, std::chrono::milliseconds(a.timeout_ms), [&] { return snap.got; }))
            r = ZEV_ERR_TIMEOUT;
    }
    // The lock is released by now. Were it still held, an on_snap waiting for it would never
    // finish, and DisConnect would wait for on_snap forever.
    ZEV_CAMSDK_UnregLprResultEvent(h);
    ZEV_CAMSDK_DisConnect(h);  // no callback runs after it, so snap is ours alone
    s.handle = nullptr;
    Output o(s.opt, "snap");
    if (r == ZEV_OK) {
        o.record(records::plate_record(s.opt.address, snap.result, -1, static_cast<int>(snap.full.size()),
                                       static_cast<int>(snap.plate.size())),
                 kPlateShown);
        add_pictures(o, a.dir, snap.result.capTime, snap.result.plateNum,
                     reinterpret_cast<const unsigned char *>(snap.full.data()), static_cast<int>(snap.full.size()),
                     reinterpret_cast<const unsigned char *>(snap.plate.data()), static_cast<int>(snap.plate.size()));
    }
    // Adds the time that was allowed; print below still reports the timeout code.
    if (r == ZEV_ERR_TIMEOUT) fprintf(stderr, "zevcam: snap: no plate result within %d ms\n", a.timeout_ms);
    return o.print(r);
}

}  // namespace

// Registers both subcommands and their actions. The parser writes into the argument structures
// after this function has returned, so they are shared pointers, kept alive by the copies that the
// lambdas in actions hold.
void add_watch_commands(CLI::App &app, Actions &actions) {
    auto w = std::make_shared<WatchArgs>();
    CLI::App *watch =
        add_leaf(app, "watch", "print plate results, GPIO changes, RS485 data and the camera going offline and online",
                 "zevcam 192.0.2.10 watch --pictures ./pics --count 10");
    watch->add_option("--pictures", w->dir, "save the pictures as .jpg files in this directory");
    watch->add_flag("--apart", w->apart, "have the camera send results and pictures apart");
    watch->add_option("--count", w->count, "stop after this many plate results (default: Ctrl-C)")
        ->check(CLI::Range(1LL, std::numeric_limits<long long>::max()));
    // main runs the first lambda before connecting, so an unusable picture directory is reported
    // as a usage error without contacting the camera.
    actions.push_back(
        Action{watch, true, [w] { return make_dir(w->dir); }, [w](Session &s) { return run_watch(s, *w); }});

    auto sn = std::make_shared<SnapArgs>();
    CLI::App *snap = add_leaf(app, "snap", "take a snapshot and wait for the plate result it produces",
                              "zevcam 192.0.2.10 snap --pictures ./pics --timeout 5000");
    snap->add_option("--pictures", sn->dir, "save the snapshot's pictures as .jpg files in this directory");
    snap->add_option("--timeout", sn->timeout_ms, "milliseconds to wait for the result (default 5000)")
        ->check(CLI::Range(1, 3600000));
    actions.push_back(
        Action{snap, true, [sn] { return make_dir(sn->dir); }, [sn](Session &s) { return run_snap(s, *sn); }});
}

}  // namespace zevcam
