// zevcam-sim: an emulated camera for people without one. It serves the command channel (9117) and
// the auxiliary channel (8117) on one loopback address, keeps the state behind every command, pushes
// plate results, GPIO changes and RS485 data, prints what it receives and can misbehave on purpose.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "camsim/jpeg.h"
#include "camsim/screen_html.h"
#include "camsim/screen_state.h"

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

struct Args {
    std::string address = "127.0.0.1", user = "admin", password = "admin";
    int plates = 0, interval_ms = 1000;
    std::string mode;  // empty: as the library asks
    std::string pictures_dir, plate_list, screen_html;
    int gpio_every_s = 0, rs485_every_s = 0;
    int drop_every_s = 0, silent_after_s = 0, garbage_every_s = 0, slow_reply_ms = 0;
    bool refuse_login = false, split_frames = false, quiet = false;
};

#ifndef ZEV_VERSION
#define ZEV_VERSION "unknown"
#endif

// Parses the command line; false after a message on stderr (exit status 2), or with *exit_now
// set for --help and --version (exit status 0).
bool parse_args(int argc, char **argv, Args *a, bool *exit_now) {
    CLI::App app{
        "zevcam-sim: an emulated ZEV licence-plate camera for people without one. It serves the command\n"
        "channel (port 9117) and the auxiliary channel (port 8117) on one address, answers every command\n"
        "the library sends, prints a line per message it receives and can misbehave on purpose.",
        "zevcam-sim"};
    app.set_version_flag("--version", "zevcam-sim " ZEV_VERSION);
    app.footer(
        "Lines on standard input push at once: plate TEXT [COLOR] | gpio N VALUE | rs485 CHANNEL HEX | drop | quit.\n"
        "It stops on Ctrl-C and at the end of its input.\n\n"
        "Example:\n"
        "  zevcam-sim --address 127.0.0.5 --user admin --password secret --plates 10 --interval 2000");
    auto count = CLI::Range(0, 100000000);
    app.add_option("--address", a->address, "the address to bind (default 127.0.0.1)");
    app.add_option("--user", a->user, "the user it logs in (default admin)");
    app.add_option("--password", a->password, "that user's password (default admin)");
    app.add_option("--plates", a->plates, "push N plate results once a host is logged in")->check(count);
    app.add_option("--interval", a->interval_ms, "milliseconds between them (default 1000)")->check(count);
    app.add_option("--mode", a->mode, "deliver results together or apart (default: as the library asks)")
        ->check(CLI::IsMember({"together", "apart"}));
    app.add_option("--pictures", a->pictures_dir, "JPEG files of this directory as full pictures");
    app.add_option("--plate-list", a->plate_list, "plates from this file, lines \"PLATE COLOUR\"");
    app.add_option("--gpio-every", a->gpio_every_s, "toggle GPIO input 1 every S seconds")->check(count);
    app.add_option("--rs485-every", a->rs485_every_s, "push RS485 data every S seconds")->check(count);
    app.add_option("--screen", a->screen_html, "the gate screen as an HTML page, rewritten after every change");
    app.add_option("--drop-every", a->drop_every_s, "fault: drop the connection every S seconds")->check(count);
    app.add_option("--silent-after", a->silent_after_s, "fault: stop answering heartbeats S seconds after a login")
        ->check(count);
    app.add_flag("--refuse-login", a->refuse_login, "fault: refuse every login");
    app.add_flag("--split-frames", a->split_frames, "fault: write everything in pieces of 7 bytes");
    app.add_option("--garbage-every", a->garbage_every_s, "fault: send stray bytes every S seconds")->check(count);
    app.add_option("--slow-reply", a->slow_reply_ms, "fault: every reply waits MS milliseconds")->check(count);
    app.add_flag("--quiet", a->quiet, "no line per message");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        printf("%s", e.get_name() == "CallForVersion" ? "zevcam-sim " ZEV_VERSION "\n" : app.help().c_str());
        *exit_now = true;
        return true;
    } catch (const CLI::ParseError &e) {
        fprintf(stderr, "zevcam-sim: %s\n%s", e.what(), app.help().c_str());
        return false;
    }
    return true;
}

std::mutex g_out;  // one line at a time on standard output

void out_line(const std::string &s) {
    std::lock_guard<std::mutex> lk(g_out);
    fwrite(s.data(), 1, s.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// A compact form of a body for the message line: the JSON text on one line (the login's password
// digest masked), and the size of binary data behind it.
std::string compact(const camsim::Message &m) {
    std::string json = m.json();
    std::string out;
    for (char c : json)
        if (c != '\n' && c != '\r' && c != '\t') out += c;
    size_t p = out.find("\"passwd\":\"");
    if (p != std::string::npos) {
        size_t s = p + 10, e = out.find('"', s);
        if (e != std::string::npos) out.replace(s, e - s, "***");
    }
    if (out.size() > 300) out = out.substr(0, 300) + "...";
    if (m.body.size() > json.size()) out += " +" + std::to_string(m.body.size() - json.size() - 1) + " bytes";
    return out;
}

struct PlateSource {
    std::vector<std::pair<std::string, std::string>> list;  // plate, colour
    std::vector<std::string> pictures;
    size_t next = 0;
    std::mt19937 rng{12345};

    camsim::PlateRecord make() {
        camsim::PlateRecord r;
        if (!list.empty()) {
            r.plate_num = list[next % list.size()].first;
            r.plate_color = list[next % list.size()].second;
        } else {
            static const char *kColours[] = {"blue", "yellow", "green", "white"};
            char buf[16];
            snprintf(buf, sizeof buf, "%c%05u", 'A' + static_cast<int>(rng() % 26),
                     static_cast<unsigned>(rng() % 100000));
            r.plate_num = buf;
            r.plate_color = kColours[rng() % 4];
        }
        if (!pictures.empty()) r.full_pic = pictures[next % pictures.size()];
        ++next;
        return r;
    }
};

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char **argv) {
    Args a;
    bool exit_now = false;
    if (!parse_args(argc, argv, &a, &exit_now)) return 2;
    if (exit_now) return 0;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);

    PlateSource source;
    if (!a.plate_list.empty()) {
        std::ifstream f(a.plate_list);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream is(line);
            std::string plate, colour = "blue";
            if (is >> plate) {
                is >> colour;
                source.list.emplace_back(plate, colour);
            }
        }
    }
    if (!a.pictures_dir.empty()) {
        if (DIR *d = opendir(a.pictures_dir.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && (n.substr(n.size() - 4) == ".jpg" || n.substr(n.size() - 4) == ".JPG"))
                    source.pictures.push_back(read_file(a.pictures_dir + "/" + n));
            }
            closedir(d);
        }
    }

    camsim::Camera cam(camsim::Config{a.address, 9117, a.user, a.password});
    cam.set_record_limit(1000);
    camsim::DeviceState device(cam);
    camsim::ScreenState screen;
    screen.install(cam);
    camsim::AuxServer aux;
    std::string err;
    if (!cam.start(&err)) {
        fprintf(stderr, "zevcam-sim: cannot bind %s:9117: %s\n", a.address.c_str(), err.c_str());
        return 1;
    }
    if (!aux.start(a.address)) {
        fprintf(stderr, "zevcam-sim: cannot bind %s:8117\n", a.address.c_str());
        return 1;
    }
    if (a.refuse_login) cam.set_login_result(1);
    if (a.split_frames) cam.set_split_frames(7);
    if (a.slow_reply_ms > 0) cam.set_reply_delay(a.slow_reply_ms);

    std::atomic<int64_t> connected_at{0};
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    cam.set_observer([&](const camsim::Message &m) {
        if (m.cmd_id == 50000) {
            connected_at = now_ms();
            cam.set_answer_heartbeat(true);
        }
        if (!a.quiet)
            out_line("recv " + (m.cmd.empty() ? std::string("-") : m.cmd) + " " + std::to_string(m.cmd_id) + " " +
                     compact(m));
        bool screen_cmd = m.cmd_id >= 50050 && m.cmd_id <= 50061;
        if (screen_cmd) {
            // The screen changes once the handler has run: show it from another thread shortly after.
            std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::string text = screen.page_text();
                out_line("screen:\n" + (text.empty() ? std::string("  (no page)") : text));
                if (!a.screen_html.empty()) {
                    std::string tmp = a.screen_html + ".tmp";
                    std::ofstream(tmp, std::ios::binary) << camsim::render_screen_html(screen.snapshot());
                    rename(tmp.c_str(), a.screen_html.c_str());
                }
            }).detach();
        }
    });
    out_line("zevcam-sim: camera " + a.address + " on ports 9117 and 8117, user " + a.user);

    auto push = [&](camsim::PlateRecord r) {
        if (!a.mode.empty()) {
            auto d = cam.delivery();
            d.apart = a.mode == "apart";
            cam.set_delivery(d);
        }
        int id = device.push_plate(r);
        out_line(id ? "push plate " + r.plate_num + " " + r.plate_color + " id " + std::to_string(id)
                    : std::string("push plate: not pushed (no subscription or no connection)"));
    };

    std::thread input([&] {
        // Lines are cut from raw reads: stdio's buffer would hide a second line from poll.
        std::string pending;
        char chunk[4096];
        while (!g_stop) {
            size_t nl = pending.find('\n');
            if (nl == std::string::npos) {
                struct pollfd p = {STDIN_FILENO, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0) continue;
                ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
                if (n <= 0) {
                    g_stop = true;  // end of input
                    break;
                }
                pending.append(chunk, static_cast<size_t>(n));
                continue;
            }
            std::string buf = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::istringstream is(buf);
            std::string cmd;
            is >> cmd;
            if (cmd == "plate") {
                camsim::PlateRecord r = source.make();
                std::string text, colour;
                if (is >> text) r.plate_num = text;
                if (is >> colour) r.plate_color = colour;
                push(r);
            } else if (cmd == "gpio") {
                int n = 0, v = 0;
                if (is >> n >> v) out_line(device.change_input(n, v) ? "push gpio" : "push gpio: not pushed");
            } else if (cmd == "rs485") {
                int ch = 0;
                std::string hex, bytes;
                if (is >> ch >> hex) {
                    for (size_t i = 0; i + 1 < hex.size(); i += 2)
                        bytes += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
                    out_line(device.push_rs485(ch, bytes) ? "push rs485" : "push rs485: not pushed");
                }
            } else if (cmd == "drop") {
                cam.drop_connection();
                out_line("dropped the connection");
            } else if (cmd == "quit") {
                g_stop = true;
            } else if (!cmd.empty()) {
                out_line("unknown input: " + cmd);
            }
        }
    });

    int64_t start = now_ms();
    int64_t next_plate = start + a.interval_ms, next_gpio = start, next_rs485 = start, next_drop = start,
            next_garbage = start;
    int pushed = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int64_t t = now_ms();
        if (a.plates > 0 && pushed < a.plates && t >= next_plate && cam.logged_in()) {
            push(source.make());
            ++pushed;
            next_plate = t + a.interval_ms;
        }
        if (a.gpio_every_s > 0 && t >= next_gpio + a.gpio_every_s * 1000LL) {
            next_gpio = t;
            device.change_input(1, device.gpio(1) ? 0 : 1);
        }
        if (a.rs485_every_s > 0 && t >= next_rs485 + a.rs485_every_s * 1000LL) {
            next_rs485 = t;
            device.push_rs485(0, "\x01\x02\x03\xA5");
        }
        if (a.drop_every_s > 0 && t >= next_drop + a.drop_every_s * 1000LL) {
            next_drop = t;
            cam.drop_connection();
            out_line("fault: dropped the connection");
        }
        if (a.garbage_every_s > 0 && t >= next_garbage + a.garbage_every_s * 1000LL) {
            next_garbage = t;
            cam.send_raw("\x13\x37garbage\xba\xba");
            out_line("fault: stray bytes sent");
        }
        if (a.silent_after_s > 0 && connected_at != 0 && t >= connected_at + a.silent_after_s * 1000LL) {
            cam.set_answer_heartbeat(false);
        }
    }
    input.join();
    aux.stop();
    cam.stop();
    out_line("zevcam-sim: stopped");
    return 0;
}
