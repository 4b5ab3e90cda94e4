// zevcam watch: plate results, GPIO changes and RS485 data as they come, pictures saved as files.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

struct Watch {
    const Options *opt;
    std::string dir;
    std::atomic<long long> results{0};
    std::mutex mu;                      // guards plates
    std::map<int, std::string> plates;  // record id to plate text, for pictures that come apart
};

// File names: capture time, plate and kind; characters that cannot stand in a name become '_'.
std::string file_name(const CamTime &t, const std::string &plate, const char *kind) {
    std::string p;
    for (unsigned char c : plate) p += (isalnum(c) || c >= 0x80 || c == '-') ? static_cast<char>(c) : '_';
    if (p.empty()) p = "noplate";
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return std::string(stamp) + "_" + p + "_" + kind;
}

std::string save(const Watch &w, const std::string &base, const unsigned char *bytes, int len) {
    if (w.dir.empty() || bytes == nullptr || len <= 0) return "";
    std::string path = w.dir + "/" + base + ".jpg";
    struct stat st;
    for (int i = 1; stat(path.c_str(), &st) == 0; ++i) path = w.dir + "/" + base + "-" + std::to_string(i) + ".jpg";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    fwrite(bytes, 1, static_cast<size_t>(len), f);
    fclose(f);
    return path;
}

std::string time_text(const CamTime &t) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

void add_result(Output &o, const LprResult *r) {
    o.add("plate", r->plateNum).add("color", r->plateColor).add("confidence", static_cast<double>(r->confidence));
    o.add("trigger", r->triggerType).add("time", time_text(r->capTime));
}

void ZEV_STDCALL on_lpr(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                        int plate_len) {
    auto *w = static_cast<Watch *>(user);
    Output o(*w->opt, "plate", true);
    add_result(o, r);
    o.add("full_len", full_len).add("plate_len", plate_len);
    std::string f = save(*w, file_name(r->capTime, r->plateNum, "full"), full, full_len);
    std::string p = save(*w, file_name(r->capTime, r->plateNum, "plate"), plate, plate_len);
    if (!f.empty()) o.add("full_file", f);
    if (!p.empty()) o.add("plate_file", p);
    o.event();
    ++w->results;
}

void ZEV_STDCALL on_info(void *user, void *, LprResult *r, int id) {
    auto *w = static_cast<Watch *>(user);
    {
        std::lock_guard<std::mutex> lk(w->mu);
        w->plates[id] = r->plateNum;
        if (w->plates.size() > 1000) w->plates.erase(w->plates.begin());
    }
    Output o(*w->opt, "plate-info", true);
    add_result(o, r);
    o.add("id", id).event();
    ++w->results;
}

void ZEV_STDCALL on_pic(void *user, void *, unsigned char *full, int full_len, unsigned char *plate, int plate_len,
                        int id, CamTime *t) {
    auto *w = static_cast<Watch *>(user);
    std::string text;
    {
        std::lock_guard<std::mutex> lk(w->mu);
        auto it = w->plates.find(id);
        if (it != w->plates.end()) text = it->second;
    }
    Output o(*w->opt, "plate-pictures", true);
    o.add("id", id).add("time", time_text(*t)).add("full_len", full_len).add("plate_len", plate_len);
    std::string f = save(*w, file_name(*t, text, "full"), full, full_len);
    std::string p = save(*w, file_name(*t, text, "plate"), plate, plate_len);
    if (!f.empty()) o.add("full_file", f);
    if (!p.empty()) o.add("plate_file", p);
    o.event();
}

void ZEV_STDCALL on_io(void *user, void *, int, int count, int in1, int in2, int in3, int in4) {
    auto *w = static_cast<Watch *>(user);
    Output(*w->opt, "gpio", true)
        .add("count", count)
        .add("in1", in1)
        .add("in2", in2)
        .add("in3", in3)
        .add("in4", in4)
        .event();
}

void ZEV_STDCALL on_serial(void *user, void *, int channel, unsigned char *data, int len) {
    auto *w = static_cast<Watch *>(user);
    Output(*w->opt, "rs485", true)
        .add("channel", channel)
        .add("length", len)
        .add("data", to_hex(data, len > 0 ? len : 0))
        .event();
}

}  // namespace

int cmd_watch(Session &s, const std::vector<std::string> &a) {
    const char *usage = "watch [--pictures DIR] [--apart] [--count N]";
    Watch w;
    w.opt = &s.opt;
    bool apart = false;
    long long count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--apart") {
            apart = true;
        } else if (a[i] == "--pictures" && i + 1 < a.size()) {
            w.dir = a[++i];
            mkdir(w.dir.c_str(), 0755);
        } else if (a[i] == "--count" && i + 1 < a.size()) {
            if (!parse_int(a[++i], 1, 1LL << 40, &count)) return bad_argument(usage);
        } else {
            return bad_argument(usage);
        }
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    void *h = s.handle;
    ZEV_CAMSDK_SetLprRltEventCallback(h, on_lpr, &w);
    ZEV_CAMSDK_SetLprInfoEventCallback(h, on_info, &w);
    ZEV_CAMSDK_SetLprPicEventCallback(h, on_pic, &w);
    ZEV_CAMSDK_SetSerialPortEventCallback(h, on_serial, &w);
    int r = ZEV_CAMSDK_SetLprResultSendType(h, 1, 1, apart ? 1 : 0);
    if (r == 0) r = ZEV_CAMSDK_RegLprResultEvent(h);
    if (r == 0) r = ZEV_CAMSDK_RegIOEvent(h, on_io, &w);
    if (r == 0) r = ZEV_CAMSDK_RegSerialPortEvent(h, 0);
    if (r == 0) r = ZEV_CAMSDK_RegSerialPortEvent(h, 1);
    if (r != 0) return Output(s.opt, "watch").print(r);
    if (!s.opt.json) fprintf(stderr, "watching %s; Ctrl-C stops\n", s.opt.address.c_str());
    while (!g_stop && (count == 0 || w.results < count)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The callbacks must be gone before w is: they run on the library's event thread.
    ZEV_CAMSDK_SetLprRltEventCallback(h, nullptr, nullptr);
    ZEV_CAMSDK_SetLprInfoEventCallback(h, nullptr, nullptr);
    ZEV_CAMSDK_SetLprPicEventCallback(h, nullptr, nullptr);
    ZEV_CAMSDK_SetSerialPortEventCallback(h, nullptr, nullptr);
    ZEV_CAMSDK_UnregLprResultEvent(h);
    ZEV_CAMSDK_DisConnect(h);  // waits for the event thread, so no callback is running any more
    s.handle = nullptr;
    return 0;
}

}  // namespace zevcam
