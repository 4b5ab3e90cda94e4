// Commands over the command channel: status, clock, time zone, NTP, GPIO, trigger, snapshot,
// reboot, user data, broadcast.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

std::string time_text(const CamTime &t) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

}  // namespace

int cmd_status(Session &s, const std::vector<std::string> &) {
    int st = 0;
    int r = ZEV_CAMSDK_GetStatus(s.handle, &st);
    return Output(s.opt, "status").add("online", st).print(r);
}

int cmd_time(Session &s, const std::vector<std::string> &a) {
    const char *usage = "time get | time set [now|\"YYYY/MM/DD HH:MM:SS\"]";
    if (a.size() == 1 && a[0] == "get") {
        CamTime t = {};
        int r = ZEV_CAMSDK_GetTime(s.handle, &t);
        return Output(s.opt, "time get").add("time", time_text(t)).print(r);
    }
    if ((a.size() == 1 || a.size() == 2) && a[0] == "set") {
        CamTime t = {};
        if (a.size() == 1 || a[1] == "now") {
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            t = CamTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        } else {
            char tail;
            if (sscanf(a[1].c_str(), "%d/%d/%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                       &tail) != 6)
                return bad_argument(usage);
        }
        int r = ZEV_CAMSDK_SetTime(s.handle, &t);
        return Output(s.opt, "time set").add("time", time_text(t)).print(r);
    }
    return bad_argument(usage);
}

int cmd_timezone(Session &s, const std::vector<std::string> &a) {
    if (a.size() == 1 && a[0] == "get") {
        char tz[512] = {};
        int r = ZEV_CAMSDK_GetTimeZone(s.handle, tz);
        return Output(s.opt, "timezone get").add("timezone", tz).print(r);
    }
    if (a.size() == 2 && a[0] == "set") {
        int r = ZEV_CAMSDK_SetTimeZone(s.handle, a[1].c_str());
        return Output(s.opt, "timezone set").add("timezone", a[1]).print(r);
    }
    return bad_argument("timezone get | timezone set ZONE");
}

int cmd_ntp(Session &s, const std::vector<std::string> &a) {
    const char *usage = "ntp get | ntp set ENABLE PERIOD DIFF PORT SERVER";
    if (a.size() == 1 && a[0] == "get") {
        CamNtp n = {};
        int r = ZEV_CAMSDK_GetNTP(s.handle, &n);
        return Output(s.opt, "ntp get")
            .add("enable", n.enable)
            .add("syncPeriod", n.syncPeriod)
            .add("syncDiff", n.syncDiff)
            .add("port", n.port)
            .add("server", n.server)
            .print(r);
    }
    if (a.size() == 6 && a[0] == "set") {
        CamNtp n = {};
        long long v[4];
        for (int i = 0; i < 4; ++i)
            if (!parse_int(a[1 + i], -2147483647LL, 2147483647LL, &v[i])) return bad_argument(usage);
        n.enable = static_cast<int>(v[0]);
        n.syncPeriod = static_cast<int>(v[1]);
        n.syncDiff = static_cast<int>(v[2]);
        n.port = static_cast<int>(v[3]);
        if (a[5].size() >= sizeof n.server) return bad_argument(usage);
        snprintf(n.server, sizeof n.server, "%s", a[5].c_str());
        int r = ZEV_CAMSDK_SetNTP(s.handle, &n);
        return Output(s.opt, "ntp set").add("server", n.server).print(r);
    }
    return bad_argument(usage);
}

int cmd_gpio(Session &s, const std::vector<std::string> &a) {
    const char *usage = "gpio get N | gpio set N VALUE";
    long long n = 0, v = 0;
    if (a.size() == 2 && a[0] == "get" && parse_int(a[1], -1000, 1000, &n)) {
        int val = 0;
        int r = ZEV_CAMSDK_GetGpioVal(s.handle, static_cast<int>(n), &val);
        return Output(s.opt, "gpio get").add("gpio", n).add("value", val).print(r);
    }
    if (a.size() == 3 && a[0] == "set" && parse_int(a[1], 0, 0xFFFFFFFFLL, &n) &&
        parse_int(a[2], 0, 0xFFFFFFFFLL, &v)) {
        int r = ZEV_CAMSDK_SetGpioVal(s.handle, static_cast<unsigned>(n), static_cast<unsigned>(v));
        return Output(s.opt, "gpio set").add("gpio", n).add("value", v).print(r);
    }
    return bad_argument(usage);
}

int cmd_trigger(Session &s, const std::vector<std::string> &) {
    return Output(s.opt, "trigger").print(ZEV_CAMSDK_Trigger(s.handle));
}

int cmd_snap(Session &s, const std::vector<std::string> &) {
    return Output(s.opt, "snap").print(ZEV_CAMSDK_Capture(s.handle));
}

int cmd_reboot(Session &s, const std::vector<std::string> &) {
    return Output(s.opt, "reboot").print(ZEV_CAMSDK_Reboot(s.handle));
}

int cmd_userdata(Session &s, const std::vector<std::string> &a) {
    const char *usage = "userdata read | userdata write HEX";
    if (a.size() == 1 && a[0] == "read") {
        unsigned char buf[2048];
        int len = 0;
        int r = ZEV_CAMSDK_ReadUserData(s.handle, buf, sizeof buf, &len);
        return Output(s.opt, "userdata read").add("length", len).add("data", to_hex(buf, len > 0 ? len : 0)).print(r);
    }
    std::vector<unsigned char> bytes;
    if (a.size() == 2 && a[0] == "write" && parse_hex_bytes(a[1], &bytes) && !bytes.empty()) {
        int r = ZEV_CAMSDK_WriteUserData(s.handle, bytes.data(), static_cast<int>(bytes.size()));
        return Output(s.opt, "userdata write").add("length", static_cast<int>(bytes.size())).print(r);
    }
    return bad_argument(usage);
}

int cmd_broadcast(Session &s, const std::vector<std::string> &a) {
    if (a.size() != 1) return bad_argument("broadcast \"a.wav;b.wav\"");
    return Output(s.opt, "broadcast").add("files", a[0]).print(ZEV_CAMSDK_Broadcast(s.handle, a[0].c_str()));
}

}  // namespace zevcam
