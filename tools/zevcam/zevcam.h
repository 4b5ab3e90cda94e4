// zevcam: the command-line client.
#pragma once

#include <string>
#include <vector>

struct cJSON;

namespace zevcam {

struct Options {
    std::string user;
    std::string password;
    bool json = false;
    std::string address;
    std::string command;
    std::vector<std::string> args;
};

// One result or event: printed as "key: value" lines, or with --json as one JSON object a line.
class Output {
  public:
    Output(const Options &opt, const std::string &what, bool is_event = false);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    Output &add(const char *key, const std::string &value);
    Output &add(const char *key, const char *value) { return add(key, std::string(value ? value : "")); }
    Output &add(const char *key, long long value);
    Output &add(const char *key, int value) { return add(key, static_cast<long long>(value)); }
    Output &add(const char *key, double value);
    // Prints with the result code; returns it.
    int print(int code);
    // Prints an event line (no result code).
    void event();

  private:
    const Options &opt_;
    std::string what_;
    cJSON *obj_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

struct Session {
    Options opt;
    void *handle = nullptr;  // connected for commands over the command channel
};

using CommandFn = int (*)(Session &s, const std::vector<std::string> &args);

struct Command {
    const char *family;
    bool needs_handle;
    CommandFn fn;
    const char *usage;
};

// Families, each in a source of its own.
int cmd_status(Session &, const std::vector<std::string> &);
int cmd_time(Session &, const std::vector<std::string> &);
int cmd_timezone(Session &, const std::vector<std::string> &);
int cmd_ntp(Session &, const std::vector<std::string> &);
int cmd_gpio(Session &, const std::vector<std::string> &);
int cmd_trigger(Session &, const std::vector<std::string> &);
int cmd_snap(Session &, const std::vector<std::string> &);
int cmd_reboot(Session &, const std::vector<std::string> &);
int cmd_userdata(Session &, const std::vector<std::string> &);
int cmd_broadcast(Session &, const std::vector<std::string> &);
int cmd_watch(Session &, const std::vector<std::string> &);
int cmd_rs485(Session &, const std::vector<std::string> &);
int cmd_net(Session &, const std::vector<std::string> &);
int cmd_dns(Session &, const std::vector<std::string> &);
int cmd_uid(Session &, const std::vector<std::string> &);
int cmd_volume(Session &, const std::vector<std::string> &);
int cmd_audio(Session &, const std::vector<std::string> &);
int cmd_lcd(Session &, const std::vector<std::string> &);

// Argument helpers: false (after a message on stderr) when the text is no number in range.
bool parse_int(const std::string &text, long long lo, long long hi, long long *out);
bool parse_hex_bytes(const std::string &text, std::vector<unsigned char> *out);
std::string to_hex(const unsigned char *bytes, size_t n);
// Reports a bad argument and gives the code for it.
int bad_argument(const char *usage);
// Runs fn while a progress line ticks on a terminal.
int with_progress(const std::string &what, long long bytes, int (*fn)(void *), void *arg);

int run_demo(const Options &opt);

}  // namespace zevcam
