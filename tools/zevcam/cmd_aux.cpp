// Commands over the auxiliary channel (no login): network, DNS, identity, volume, audio, RS485 output.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

// The function is stored here and needs a Session to run, so it outlives the add_... call that
// created it. Whatever it uses must therefore be captured by value, as the shared pointers below
// are, and never by reference to a local.
void add(Actions &actions, CLI::App *app, std::function<int(Session &)> run) {
    actions.push_back(Action{app, false, nullptr, std::move(run)});
}

void add_net(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("net", "the camera's network settings (auxiliary channel)");
    // Makes "net" without "get" or "set" a command line error instead of a command that does
    // nothing.
    fam->require_subcommand(1);
    CLI::App *get = add_leaf(*fam, "get", "read address, mask, gateway and device id", "zevcam 192.0.2.10 net get");
    add(actions, get, [](Session &s) {
        char a1[16] = {}, a2[16] = {}, a3[16] = {}, id[64] = {};
        int r = ZEV_CAMSDK_GetNetCfg(s.opt.address.c_str(), a1, a2, a3, id);
        return Output(s.opt, "net get")
            .add("address1", a1)
            .add("address2", a2)
            .add("address3", a3)
            .add("devid", id)
            .print(r);
    });
    // The options below keep references to these three elements, so the vector must not be resized
    // or replaced. The copy of the shared pointer in the action keeps them alive after this
    // function returns, which means that actions has to exist until parsing is done.
    auto v = std::make_shared<std::vector<std::string>>(3);
    CLI::App *set = add_leaf(*fam, "set", "set address, mask and gateway (the camera moves to the new address)",
                             "zevcam 192.0.2.10 net set 192.0.2.20 255.255.255.0 192.0.2.1");
    // The check runs while the command line is parsed, so a malformed address ends the program's
    // work before any request goes to the camera.
    set->add_option("ADDRESS1", (*v)[0], "the new address")->required()->check(CLI::ValidIPV4);
    set->add_option("ADDRESS2", (*v)[1], "the network mask")->required()->check(CLI::ValidIPV4);
    set->add_option("ADDRESS3", (*v)[2], "the gateway")->required()->check(CLI::ValidIPV4);
    add(actions, set, [v](Session &s) {
        const auto &a = *v;
        // The request goes to the address given on the command line, the camera's present one;
        // a[0] is the address it is to take. Later commands have to name the new one.
        int r = ZEV_CAMSDK_SetNetCfg(s.opt.address.c_str(), a[0].c_str(), a[1].c_str(), a[2].c_str());
        return Output(s.opt, "net set").arg("address1", a[0]).arg("address2", a[1]).arg("address3", a[2]).print(r);
    });
}

void add_dns(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("dns", "the camera's DNS servers (auxiliary channel)");
    fam->require_subcommand(1);
    CLI::App *get = add_leaf(*fam, "get", "read both DNS servers", "zevcam 192.0.2.10 dns get");
    add(actions, get, [](Session &s) {
        char d1[16] = {}, d2[16] = {};
        int r = ZEV_CAMSDK_GetDNS(s.opt.address.c_str(), d1, d2);
        return Output(s.opt, "dns get").add("dns1", d1).add("dns2", d2).print(r);
    });
    // Sized before the options are bound, for the same reason as in add_net: they hold references
    // to the elements.
    auto v = std::make_shared<std::vector<std::string>>(2);
    CLI::App *set = add_leaf(*fam, "set", "set both DNS servers", "zevcam 192.0.2.10 dns set 9.9.9.9 1.1.1.1");
    set->add_option("DNS1", (*v)[0], "the first server")->required()->check(CLI::ValidIPV4);
    set->add_option("DNS2", (*v)[1], "the second server")->required()->check(CLI::ValidIPV4);
    add(actions, set, [v](Session &s) {
        int r = ZEV_CAMSDK_SetDNS(s.opt.address.c_str(), (*v)[0].c_str(), (*v)[1].c_str());
        return Output(s.opt, "dns set").arg("dns1", (*v)[0]).arg("dns2", (*v)[1]).print(r);
    });
}

// The id may be text or raw bytes, so the hexadecimal form is printed in either case and the text
// form when the bytes before the first NUL are all printable ASCII. Bytes 41 42 followed by zeros
// give uid "AB" and a hex text that starts with 4142.
void add_uid(CLI::App &app, Actions &actions) {
    CLI::App *sub = add_leaf(app, "uid", "read the camera's unique id (auxiliary channel)", "zevcam 192.0.2.10 uid");
    add(actions, sub, [](Session &s) {
        unsigned char uid[64] = {};
        int r = ZEV_CAMSDK_GetUID(s.opt.address.c_str(), uid);
        // The bound on n matters when all 64 bytes are used: there is no NUL then, and the text
        // below is built from pointer and length instead of as a C string.
        size_t n = 0;
        while (n < sizeof uid && uid[n] != 0) ++n;
        // Stays true for n = 0, so an id that starts with a NUL is shown as an empty text beside
        // its hex digits.
        bool text = true;
        for (size_t i = 0; i < n; ++i)
            if (uid[i] < 0x20 || uid[i] > 0x7e) text = false;
        Output o(s.opt, "uid");
        if (text) o.add("uid", std::string(reinterpret_cast<char *>(uid), n));
        // Covers the whole buffer, not just n bytes: it is always 128 digits, and bytes behind a
        // NUL remain visible.
        o.add("hex", records::hex_text(uid, sizeof uid));
        return o.print(r);
    });
}

void add_volume(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("volume", "the speaker's volume settings (auxiliary channel)");
    fam->require_subcommand(1);
    CLI::App *get = add_leaf(*fam, "get", "read the six volume values", "zevcam 192.0.2.10 volume get");
    add(actions, get, [](Session &s) {
        int v[6] = {};
        int r = ZEV_CAMSDK_GetVolumeParam(s.opt.address.c_str(), v);
        std::string all;
        // The separator goes before each value but the first, which gives "3 7 0 0 0 0" without a
        // trailing space.
        for (int i = 0; i < 6; ++i) all += (i ? " " : "") + std::to_string(v[i]);
        return Output(s.opt, "volume get").add("volume", all).print(r);
    });
    // Unlike the addresses above, the vector itself is bound and CLI11 fills it, so it starts
    // empty.
    auto v = std::make_shared<std::vector<int>>();
    CLI::App *set = add_leaf(*fam, "set", "set the six volume values", "zevcam 192.0.2.10 volume set 3 7 0 0 0 0");
    // expected(6) together with required() guarantees six values when the action runs; the library
    // call gets a bare pointer and no count, so it relies on that.
    set->add_option("V", *v, "six values V1 ... V6")->required()->expected(6);
    add(actions, set, [v](Session &s) {
        int r = ZEV_CAMSDK_SetVolumeParam(s.opt.address.c_str(), v->data());
        return Output(s.opt, "volume set").print(r);
    });
}

// The arguments of one upload, bundled to pass through a single void pointer. It borrows both
// strings, so their owners must live until the upload has ended.
struct Upload {
    const char *ip;
    const char *path;
};

// Has the plain function form that with_progress takes; p must point to an Upload, as the cast
// cannot check it.
int upload_audio(void *p) {
    auto *u = static_cast<Upload *>(p);
    return ZEV_CAMSDK_UploadAudioFile(u->ip, u->path);
}

void add_audio(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("audio", "the camera's audio directory (auxiliary channel)");
    fam->require_subcommand(1);
    CLI::App *clear = add_leaf(*fam, "clear", "remove every audio file", "zevcam 192.0.2.10 audio clear");
    add(actions, clear,
        [](Session &s) { return Output(s.opt, "audio clear").print(ZEV_CAMSDK_ClearAudioDir(s.opt.address.c_str())); });
    auto file = std::make_shared<std::string>();
    CLI::App *upload = add_leaf(*fam, "upload", "upload a .wav or .g711a file (letters and digits before the dot)",
                                "zevcam 192.0.2.10 audio upload door1.wav");
    upload->add_option("FILE", *file, "the file to upload")->required();
    add(actions, upload, [file](Session &s) {
        Upload u{s.opt.address.c_str(), file->c_str()};
        // Read before the upload because with_progress takes the size as an argument. A negative
        // size is left out of the output, but the upload is still tried, so the printed result is
        // the one the upload returned.
        long long size = file_size(*file);
        int r = with_progress(*file, size, upload_audio, &u);
        Output o(s.opt, "audio upload");
        o.arg("file", *file);
        if (size >= 0) o.arg("size", size);
        return o.print(r);
    });
}

void add_rs485(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("rs485", "the camera's RS485 ports (auxiliary channel)");
    fam->require_subcommand(1);
    auto channel = std::make_shared<unsigned>(0);
    auto hex = std::make_shared<std::string>();
    CLI::App *send = add_leaf(*fam, "send", "send bytes out of an RS485 port", "zevcam 192.0.2.10 rs485 send 1 A55A");
    // The bounds are unsigned literals so that the range is checked in the same type as the
    // option's variable.
    send->add_option("CHANNEL", *channel, "0 RS485-1, 1 RS485-2")->required()->check(CLI::Range(0u, 1u));
    send->add_option("HEX", *hex, "the bytes as hexadecimal digits")
        ->required()
        ->check(CLI::Validator(
            [](std::string &t) -> std::string {
                // The decoded bytes are thrown away here: the validator just decides whether the
                // text is acceptable. An empty return value means it is, and any other text
                // becomes the error message.
                std::vector<unsigned char> b;
                return parse_hex_bytes(t, &b) ? "" : "not an even number of hexadecimal digits: " + t;
            },
            "", "HEX"));
    add(actions, send, [channel, hex](Session &s) {
        std::vector<unsigned char> bytes;
        // The result needs no check, since the validator has already accepted this same text
        // during parsing.
        parse_hex_bytes(*hex, &bytes);
        int r =
            ZEV_CAMSDK_TransSerialPort(s.opt.address.c_str(), bytes.data(), static_cast<int>(bytes.size()), *channel);
        // The length is in bytes, not digits: "A55A" is reported as 2.
        return Output(s.opt, "rs485 send")
            .arg("channel", static_cast<long long>(*channel))
            .arg("length", static_cast<long long>(bytes.size()))
            .print(r);
    });
}

}  // namespace

// Has to run before the command line is parsed, because CLI11 recognises just the subcommands
// registered by then. A new family needs its call here as well as its own function.
void add_aux_commands(CLI::App &app, Actions &actions) {
    add_net(app, actions);
    add_dns(app, actions);
    add_uid(app, actions);
    add_volume(app, actions);
    add_audio(app, actions);
    add_rs485(app, actions);
}

}  // namespace zevcam
