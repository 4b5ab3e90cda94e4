// The bridge's configuration: read from YAML and checked as a whole, so that every mistake is
// reported at once with the key it is under.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bridge {

// A gate-side screen page: the show-info page of the camera, as the "screen" command and the gate
// rules give it. "{plate}" in its texts stands for the plate just read.
struct ScreenLine {
    std::string text;
    unsigned size = 0;  // 0 large, 1 medium, 2 small
    unsigned color = 0xFFFFFF;
};
struct ScreenPage {
    unsigned type = 0;  // 0 plate line and two lines, 1 four free lines
    std::string plate;
    unsigned plate_color = 0x00FF00;
    std::vector<ScreenLine> lines;
    bool has_qr = false, has_voice = false;
    std::string qr, voice;
};

struct GateRuleConfig {
    std::string name;                // the shared rule's name, or "" for a camera's own rule
    std::vector<std::string> allow;  // as written; normalised when the rule is built
    std::string allow_file;          // one plate a line, '#' starts a comment; re-read when it changes
    unsigned gpio = 1;
    unsigned pulse_ms = 1000;
    bool has_allowed_page = false, has_denied_page = false;
    ScreenPage allowed_page, denied_page;
};

struct CameraConfig {
    std::string name;     // one topic level
    std::string address;  // IPv4 text or a host name, resolved to IPv4 at each connection attempt
    std::string user = "admin";
    std::string password;  // read from password_file or password_env; never logged
    bool apart = false;    // result delivery: together (one report) or apart (information, then pictures)
    bool full_pic = true, crop_pic = true;
    bool gpio_events = true;
    std::vector<unsigned> rs485;  // channels to subscribe, 0 and/or 1
    bool allow_reboot = false;
    std::shared_ptr<GateRuleConfig> gate;  // null: no gate rule
};

struct BrokerConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string client_id = "zevcam-bridge";
    int keepalive = 30;
    std::string tls_ca_file;  // non-empty: TLS with this CA file
    std::string user;
    std::string password;  // read from password_file or password_env; never logged
    bool has_password = false;
    int reconnect_min_s = 1, reconnect_max_s = 30;
};

struct JournalConfig {
    std::string path = "zevcam-bridge.db";
    int64_t max_events = 100000;
    int64_t max_bytes = 1024LL * 1024 * 1024;
};

// The bridge's own log lines go to standard error (the service's journal) at this level and above;
// the library's lines at WARN and above. A log4cxx configuration file given on the command line
// replaces both.
enum class LogLevel { debug, info, warn, error };

// The health and metrics endpoint: off unless an address is configured.
struct HttpConfig {
    std::string address;  // IPv4 text; empty: no endpoint
    int port = 9108;
};

struct Config {
    BrokerConfig broker;
    LogLevel log_level = LogLevel::info;
    HttpConfig http;
    std::string prefix = "zevcam";
    bool discovery = false;
    std::string discovery_prefix = "homeassistant";
    int stats_interval_s = 60;  // 0: no statistics messages
    JournalConfig journal;
    std::map<std::string, std::shared_ptr<GateRuleConfig>> gate_rules;
    std::vector<CameraConfig> cameras;
};

// Reads and checks a configuration. On failure returns false with one line per mistake in errors,
// each naming its key ("cameras[1].name: ...").
bool load_config(const std::string &path, Config *out, std::vector<std::string> *errors);
bool parse_config_text(const std::string &yaml, Config *out, std::vector<std::string> *errors);

// A valid MQTT topic level for a camera name: not empty, no '+', '#', '/' or NUL, valid UTF-8.
bool valid_topic_level(const std::string &s);
// An IPv4 text or a host name (letters, digits, '-' and '.', labels of 1 to 63): what a camera's
// address and the broker's host may be.
bool valid_host(const std::string &s);

// Screen pages from JSON (the "screen" command) and YAML share one checker: on failure, err names
// the field ("lines: at most 2 for type 0").
bool check_screen_page(const ScreenPage &p, std::string *err);
// Hexadecimal text of one to six digits (a colour RRGGBB, or a byte of RS485 data).
bool parse_hex(const std::string &s, unsigned *out);

}  // namespace bridge
