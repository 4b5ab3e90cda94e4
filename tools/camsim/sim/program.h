// zevcam-sim, the program around the emulated camera: its options, the commands it reads on
// standard input and its timers. main.cpp wires them together.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "camsim/screen_state.h"

namespace zevsim {

struct Args {
    std::string address = "127.0.0.1", user = "admin", password = "admin";
    int plates = 0, interval_ms = 1000;
    std::string mode;  // empty: as the library asks
    std::string pictures_dir, plate_list, screen_html;
    int gpio_every_s = 0, rs485_every_s = 0;
    int drop_every_s = 0, silent_after_s = 0, garbage_every_s = 0, slow_reply_ms = 0;
    bool refuse_login = false, split_frames = false, quiet = false;
};

// Parses the command line; false after a message on stderr (exit status 2), or with *exit_now
// set for --help and --version (exit status 0).
bool parse_args(int argc, char **argv, Args *a, bool *exit_now);

// One line on standard output, whole, whichever thread prints it.
void out_line(const std::string &s);
// A compact form of a body for the message line: the JSON text on one line (the login's password
// digest masked), and the size of binary data behind it.
std::string compact(const camsim::Message &m);

// The plates pushed: from a list file or made up, with pictures from a folder or generated.
class PlateSource {
  public:
    // Reads the list file and the folder's JPEG files the options name.
    void load(const Args &a);
    camsim::PlateRecord make();  // thread-safe

  private:
    std::mutex mu_;                                          // guards everything below
    std::vector<std::pair<std::string, std::string>> list_;  // plate, colour
    std::vector<std::string> pictures_;
    size_t next_ = 0;
    std::mt19937 rng_{12345};
};

// The running program: the camera with its state, screen and auxiliary side.
struct Sim {
    explicit Sim(const Args &args);
    // Binds both ports; false after a message on stderr.
    bool start();
    void stop();

    // Pushes one plate result in the delivery mode of --mode (or the library's) and says so.
    void push(const camsim::PlateRecord &r);
    // Carries out one line of standard input; false for "quit".
    bool run_command(const std::string &line);

    const Args &args;
    PlateSource source;
    camsim::Camera cam;
    camsim::DeviceState device;
    camsim::ScreenState screen;
    camsim::AuxServer aux;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> logged_in_at{0};  // steady ms of the last login request, 0 before one
    std::atomic<int64_t> screen_due{0};    // steady ms when the changed screen is shown, 0: unchanged
};

// Reads standard input line by line and runs each until "quit" or its end; then sets s.stopping.
void read_commands(Sim &s);
// Runs the timers (plates, GPIO, RS485, faults, the screen display) until s.stopping is set.
void run_timers(Sim &s);

}  // namespace zevsim
