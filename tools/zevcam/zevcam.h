// zevcam: the command-line client. The command line is parsed completely (CLI11) before anything
// is sent: each leaf subcommand registers an Action that runs only once every argument was understood.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/records.h"

struct cJSON;
namespace CLI {
class App;
}

namespace zevcam {

struct Options {
    std::string user;
    std::string password;
    bool json = false;
    std::string address;
};

// One result or event: printed as "key: value" lines, or with --json as one JSON object a line.
// Values added with add() were read from the camera: they are printed only when the call succeeded.
// Values added with arg() are what the command line asked for and are printed with every outcome.
class Output {
  public:
    Output(const Options &opt, const std::string &what, bool is_event = false);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    Output &add(const char *key, const std::string &value) { return put(key, value, false); }
    Output &add(const char *key, const char *value) { return add(key, std::string(value ? value : "")); }
    Output &add(const char *key, long long value) { return put(key, value, false); }
    Output &add(const char *key, int value) { return add(key, static_cast<long long>(value)); }
    Output &add(const char *key, unsigned long long value);
    Output &add(const char *key, double value);
    // A camera time (time_text); in JSON null when it is no valid date.
    Output &add_time(const char *key, const CamTime &t) { return put_time(key, t, false); }
    Output &arg_time(const char *key, const CamTime &t) { return put_time(key, t, true); }
    Output &arg(const char *key, const std::string &value) { return put(key, value, true); }
    Output &arg(const char *key, long long value) { return put(key, value, true); }
    // A record read from the camera (records/records.h; taken over): with --json all its members
    // come first, for people only the members named in shown.
    Output &record(cJSON *members, std::vector<std::string> shown);
    // Says in people's words why a failure happened, in place of the result code's meaning (JSON
    // keeps the meaning and adds the reason as "reason").
    Output &reason(const std::string &text) {
        reason_ = text;
        return *this;
    }
    // Prints with the result code (failures also on stderr); returns it.
    int print(int code);
    // Prints an event line (no result code).
    void event();

  private:
    struct Field {
        std::string key;
        std::string text;  // for people
        bool number;       // in JSON: a number (text holds its digits), else a string
        bool is_arg;
        bool null = false;  // in JSON: null
    };
    Output &put_time(const char *key, const CamTime &t, bool is_arg);
    Output &put(const char *key, const std::string &value, bool is_arg);
    Output &put(const char *key, long long value, bool is_arg);
    void emit(cJSON *obj, bool with_reads) const;
    // What people see: the record's shown members, then the fields, as texts.
    std::vector<std::pair<std::string, std::string>> shown() const;
    const Options &opt_;
    std::string what_;
    bool is_event_;
    std::vector<Field> fields_;
    std::shared_ptr<cJSON> record_;
    std::vector<std::string> shown_;
    std::string reason_;
};

// A command line that was not understood (or a local failure that stops a command before anything
// is sent): the message on stderr, with --json also as an object on stdout; returns kUsageError.
int usage_error(const Options &opt, const std::string &message);

// Prints one JSON object on stdout (the object is deleted).
void print_json(cJSON *obj);
// With --json, once the command line is understood: JSON keeps the real standard output to itself
// and descriptor 1 goes to standard error, so that nothing else (a log4cxx console appender
// configured in log4cxx.properties, say) can reach it.
void keep_stdout_for_json();

struct Session {
    Options opt;
    void *handle = nullptr;  // connected for commands over the command channel
};

// A leaf subcommand: what it needs and what it does.
struct Action {
    CLI::App *app = nullptr;
    bool needs_handle = false;           // connects and logs in over the command channel first
    std::function<std::string()> check;  // after parsing, before anything is sent: "" or an error text
    std::function<int(Session &)> run;
};
using Actions = std::vector<Action>;

// Adds a leaf subcommand with its description and an example (shown in its help).
CLI::App *add_leaf(CLI::App &parent, const std::string &name, const std::string &description,
                   const std::string &example);

// Families register their subcommands, each in a source of its own.
void add_device_commands(CLI::App &app, Actions &actions);  // status ... broadcast
void add_aux_commands(CLI::App &app, Actions &actions);     // net, dns, uid, volume, audio, rs485
void add_lcd_commands(CLI::App &app, Actions &actions);     // lcd ...
void add_watch_commands(CLI::App &app, Actions &actions);   // watch, snap

// Texts the tool turns into bytes or numbers itself (CLI11 validators call them first).
bool parse_hex_bytes(const std::string &text, std::vector<unsigned char> *out);
bool parse_hex_color(const std::string &text, unsigned *out);
// A camera time for people and JSON: ISO 8601 with this host's offset, "none" for no valid date.
std::string time_text(const CamTime &t);

// The size of a regular file, or -1.
long long file_size(const std::string &path);
// Runs an upload (fn, blocking) of the file at path on stderr: its size before, the outcome after,
// and while it runs on a terminal a line with the bytes this process has handed to the network.
int with_progress(const std::string &path, long long size, int (*fn)(void *), void *arg);

// Writes bytes to DIR/base.jpg (base-1.jpg, ... when taken); "" when it could not be written.
std::string save_picture(const std::string &dir, const std::string &base, const unsigned char *bytes, int len);
// A file name from a capture time, a plate and a kind ("full", "plate").
std::string picture_name(int year, int month, int day, int hour, int minute, int second, const std::string &plate,
                         const char *kind);

int run_demo(const Options &opt);
// The demo's information page: the plate, two lines, a QR code and a voice; the call's result.
int show_demo_page(void *handle, const std::string &plate);

}  // namespace zevcam
