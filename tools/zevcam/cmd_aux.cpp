// Commands over the auxiliary channel: network, DNS, identity, volume, audio, RS485 output.
#include <sys/stat.h>

#include <cstdio>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

int cmd_net(Session &s, const std::vector<std::string> &a) {
    const char *ip = s.opt.address.c_str();
    if (a.size() == 1 && a[0] == "get") {
        char a1[16] = {}, a2[16] = {}, a3[16] = {}, id[64] = {};
        int r = ZEV_CAMSDK_GetNetCfg(ip, a1, a2, a3, id);
        return Output(s.opt, "net get")
            .add("address1", a1)
            .add("address2", a2)
            .add("address3", a3)
            .add("devid", id)
            .print(r);
    }
    if (a.size() == 4 && a[0] == "set") {
        int r = ZEV_CAMSDK_SetNetCfg(ip, a[1].c_str(), a[2].c_str(), a[3].c_str());
        return Output(s.opt, "net set").add("address1", a[1]).add("address2", a[2]).add("address3", a[3]).print(r);
    }
    return bad_argument("net get | net set ADDRESS1 ADDRESS2 ADDRESS3");
}

int cmd_dns(Session &s, const std::vector<std::string> &a) {
    const char *ip = s.opt.address.c_str();
    if (a.size() == 1 && a[0] == "get") {
        char d1[16] = {}, d2[16] = {};
        int r = ZEV_CAMSDK_GetDNS(ip, d1, d2);
        return Output(s.opt, "dns get").add("dns1", d1).add("dns2", d2).print(r);
    }
    if (a.size() == 3 && a[0] == "set") {
        int r = ZEV_CAMSDK_SetDNS(ip, a[1].c_str(), a[2].c_str());
        return Output(s.opt, "dns set").add("dns1", a[1]).add("dns2", a[2]).print(r);
    }
    return bad_argument("dns get | dns set DNS1 DNS2");
}

int cmd_uid(Session &s, const std::vector<std::string> &a) {
    if (!a.empty()) return bad_argument("uid");
    unsigned char uid[64] = {};
    int r = ZEV_CAMSDK_GetUID(s.opt.address.c_str(), uid);
    size_t n = 0;
    while (n < sizeof uid && uid[n] != 0) ++n;
    bool text = true;
    for (size_t i = 0; i < n; ++i)
        if (uid[i] < 0x20 || uid[i] > 0x7e) text = false;
    Output o(s.opt, "uid");
    if (text) o.add("uid", std::string(reinterpret_cast<char *>(uid), n));
    o.add("hex", to_hex(uid, sizeof uid));
    return o.print(r);
}

int cmd_volume(Session &s, const std::vector<std::string> &a) {
    const char *usage = "volume get | volume set V1 V2 V3 V4 V5 V6";
    int v[6] = {};
    if (a.size() == 1 && a[0] == "get") {
        int r = ZEV_CAMSDK_GetVolumeParam(s.opt.address.c_str(), v);
        Output o(s.opt, "volume get");
        std::string all;
        for (int i = 0; i < 6; ++i) all += (i ? " " : "") + std::to_string(v[i]);
        return o.add("volume", all).print(r);
    }
    if (a.size() == 7 && a[0] == "set") {
        for (int i = 0; i < 6; ++i) {
            long long x;
            if (!parse_int(a[1 + i], -2147483647LL, 2147483647LL, &x)) return bad_argument(usage);
            v[i] = static_cast<int>(x);
        }
        return Output(s.opt, "volume set").print(ZEV_CAMSDK_SetVolumeParam(s.opt.address.c_str(), v));
    }
    return bad_argument(usage);
}

namespace {

struct Upload {
    const char *ip;
    const char *path;
};

int upload_audio(void *p) {
    auto *u = static_cast<Upload *>(p);
    return ZEV_CAMSDK_UploadAudioFile(u->ip, u->path);
}

}  // namespace

int cmd_audio(Session &s, const std::vector<std::string> &a) {
    if (a.size() == 1 && a[0] == "clear")
        return Output(s.opt, "audio clear").print(ZEV_CAMSDK_ClearAudioDir(s.opt.address.c_str()));
    if (a.size() == 2 && a[0] == "upload") {
        struct stat st;
        long long size = stat(a[1].c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        Upload u{s.opt.address.c_str(), a[1].c_str()};
        int r = with_progress("uploading " + a[1], size, upload_audio, &u);
        return Output(s.opt, "audio upload").add("file", a[1]).add("size", size).print(r);
    }
    return bad_argument("audio clear | audio upload FILE");
}

int cmd_rs485(Session &s, const std::vector<std::string> &a) {
    const char *usage = "rs485 send CHANNEL HEX";
    long long ch = 0;
    std::vector<unsigned char> bytes;
    if (a.size() == 3 && a[0] == "send" && parse_int(a[1], 0, 0xFFFFFFFFLL, &ch) && parse_hex_bytes(a[2], &bytes)) {
        int r = ZEV_CAMSDK_TransSerialPort(s.opt.address.c_str(), bytes.data(), static_cast<int>(bytes.size()),
                                           static_cast<unsigned>(ch));
        return Output(s.opt, "rs485 send").add("channel", ch).add("length", static_cast<int>(bytes.size())).print(r);
    }
    return bad_argument(usage);
}

}  // namespace zevcam
