#include "bridge/config.h"

#include "records/records.h"

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace bridge {

namespace {

// Collects mistakes with the key path they are under.
struct Checker {
    std::vector<std::string> *errors;
    void fail(const std::string &key, const std::string &what) { errors->push_back(key + ": " + what); }
};

std::string join(const std::string &base, const std::string &key) { return base.empty() ? key : base + "." + key; }

// Every key of a mapping must be one of the known ones: a misspelt key is a mistake, not a default.
void known_keys(Checker &c, const YAML::Node &n, const std::string &base, std::initializer_list<const char *> keys) {
    std::set<std::string> seen;
    for (const auto &kv : n) {
        std::string k = kv.first.Scalar();
        // YAML readers keep one of two equal keys silently; which one was meant is anybody's guess.
        if (!seen.insert(k).second) c.fail(join(base, k), "duplicate key");
        bool found = false;
        for (const char *known : keys) found = found || k == known;
        if (!found) c.fail(join(base, k), "unknown key");
    }
}

bool get_string(Checker &c, const YAML::Node &n, const std::string &key, const std::string &path, std::string *out,
                bool required = false) {
    YAML::Node v = n[key];
    if (!v) {
        if (required) c.fail(path, "is required");
        return false;
    }
    if (!v.IsScalar()) {
        c.fail(path, "must be a text");
        return false;
    }
    *out = v.Scalar();
    return true;
}

template <typename T>
bool get_number(Checker &c, const YAML::Node &n, const std::string &key, const std::string &path, T *out, T lo, T hi) {
    YAML::Node v = n[key];
    if (!v) return false;
    T x{};
    try {
        if (!v.IsScalar()) throw YAML::Exception(YAML::Mark(), "");
        x = v.as<T>();
    } catch (const YAML::Exception &) {
        c.fail(path, "must be a whole number");
        return false;
    }
    if (x < lo || x > hi) {
        std::ostringstream os;
        os << "must be " << lo << " to " << hi;
        c.fail(path, os.str());
        return false;
    }
    *out = x;
    return true;
}

bool get_bool(Checker &c, const YAML::Node &n, const std::string &key, const std::string &path, bool *out) {
    YAML::Node v = n[key];
    if (!v) return false;
    try {
        if (!v.IsScalar()) throw YAML::Exception(YAML::Mark(), "");
        *out = v.as<bool>();
        return true;
    } catch (const YAML::Exception &) {
        c.fail(path, "must be true or false");
        return false;
    }
}

bool read_file_text(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// A secret from a file (its first line) or from an environment variable; never from the
// configuration itself, so that it does not end up in backups and logs of configuration files.
bool get_secret(Checker &c, const YAML::Node &n, const std::string &base, std::string *out, bool required) {
    if (n["password"]) {
        c.fail(join(base, "password"),
               "a password is not written in the configuration: use password_file or "
               "password_env");
        return false;
    }
    std::string file, env;
    bool has_file = get_string(c, n, "password_file", join(base, "password_file"), &file);
    bool has_env = get_string(c, n, "password_env", join(base, "password_env"), &env);
    if (has_file && has_env) {
        c.fail(base.empty() ? "password_file" : base, "password_file and password_env exclude each other");
        return false;
    }
    if (has_file) {
        std::string text;
        if (!read_file_text(file, &text)) {
            c.fail(join(base, "password_file"), "cannot read " + file);
            return false;
        }
        size_t end = text.find_first_of("\r\n");
        *out = text.substr(0, end);
        return true;
    }
    if (has_env) {
        const char *v = getenv(env.c_str());
        if (v == nullptr) {
            c.fail(join(base, "password_env"), "the environment variable " + env + " is not set");
            return false;
        }
        *out = v;
        return true;
    }
    if (required)
        c.fail(base.empty() ? "password_file" : join(base, "password_file"),
               "password_file or password_env is required");
    return false;
}

std::string host_error(const std::string &s) {
    bool numeric = !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
    return "\"" + s + (numeric ? "\" is not an IPv4 address" : "\" is neither an IPv4 address nor a host name");
}

void parse_page(Checker &c, const YAML::Node &n, const std::string &base, ScreenPage *p) {
    if (!n.IsMap()) {
        c.fail(base, "must be a mapping");
        return;
    }
    known_keys(c, n, base, {"type", "plate", "plate_color", "lines", "qr", "voice"});
    size_t before = c.errors->size();
    get_number<unsigned>(c, n, "type", join(base, "type"), &p->type, 0, 1);
    p->plate = "{plate}";
    get_string(c, n, "plate", join(base, "plate"), &p->plate);
    std::string color;
    if (get_string(c, n, "plate_color", join(base, "plate_color"), &color) && !parse_hex(color, &p->plate_color))
        c.fail(join(base, "plate_color"), "must be hexadecimal RRGGBB");
    p->has_qr = get_string(c, n, "qr", join(base, "qr"), &p->qr);
    p->has_voice = get_string(c, n, "voice", join(base, "voice"), &p->voice);
    YAML::Node lines = n["lines"];
    if (lines && !lines.IsSequence()) c.fail(join(base, "lines"), "must be a list");
    if (lines && lines.IsSequence()) {
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string lb = join(base, "lines[" + std::to_string(i) + "]");
            ScreenLine l;
            if (lines[i].IsScalar()) {
                l.text = lines[i].Scalar();
            } else if (lines[i].IsMap()) {
                known_keys(c, lines[i], lb, {"text", "size", "color"});
                get_string(c, lines[i], "text", join(lb, "text"), &l.text, true);
                // The size's word; its number (0 to 2) as before.
                YAML::Node size = lines[i]["size"];
                int f = size && size.IsScalar() ? records::font_size_of(size.Scalar()) : -1;
                if (f >= 0)
                    l.size = static_cast<unsigned>(f);
                else if (size && size.IsScalar() && !isdigit(static_cast<unsigned char>(size.Scalar()[0])))
                    c.fail(join(lb, "size"), "must be large, medium or small");
                else
                    get_number<unsigned>(c, lines[i], "size", join(lb, "size"), &l.size, 0, 2);
                if (get_string(c, lines[i], "color", join(lb, "color"), &color) && !parse_hex(color, &l.color))
                    c.fail(join(lb, "color"), "must be hexadecimal RRGGBB");
            } else {
                c.fail(lb, "must be a text or a mapping");
            }
            p->lines.push_back(l);
        }
    }
    std::string err;
    if (c.errors->size() == before && !check_screen_page(*p, &err)) c.fail(base, err);
}

std::shared_ptr<GateRuleConfig> parse_rule(Checker &c, const YAML::Node &n, const std::string &base,
                                           const std::string &name) {
    auto r = std::make_shared<GateRuleConfig>();
    r->name = name;
    if (!n.IsMap()) {
        c.fail(base, "must be a mapping");
        return r;
    }
    known_keys(c, n, base, {"allow", "allow_file", "gpio", "pulse_ms", "allowed_page", "denied_page"});
    YAML::Node allow = n["allow"];
    if (allow && !allow.IsSequence()) c.fail(join(base, "allow"), "must be a list of plates");
    if (allow && allow.IsSequence())
        for (size_t i = 0; i < allow.size(); ++i) {
            if (!allow[i].IsScalar())
                c.fail(join(base, "allow[" + std::to_string(i) + "]"), "must be a plate text");
            else
                r->allow.push_back(allow[i].Scalar());
        }
    if (get_string(c, n, "allow_file", join(base, "allow_file"), &r->allow_file)) {
        std::string text;
        if (!read_file_text(r->allow_file, &text)) c.fail(join(base, "allow_file"), "cannot read " + r->allow_file);
    }
    if (!allow && r->allow_file.empty()) c.fail(base, "allow or allow_file is required");
    get_number<unsigned>(c, n, "gpio", join(base, "gpio"), &r->gpio, 1, 4);
    get_number<unsigned>(c, n, "pulse_ms", join(base, "pulse_ms"), &r->pulse_ms, 1, 60000);
    if (n["allowed_page"]) {
        r->has_allowed_page = true;
        parse_page(c, n["allowed_page"], join(base, "allowed_page"), &r->allowed_page);
    }
    if (n["denied_page"]) {
        r->has_denied_page = true;
        parse_page(c, n["denied_page"], join(base, "denied_page"), &r->denied_page);
    } else {
        // The default answer to a plate that is not on the list.
        r->has_denied_page = true;
        r->denied_page.plate = "{plate}";
        r->denied_page.lines = {ScreenLine{"Not registered", 0, 0xFF0000}};
    }
    return r;
}

void parse_camera(Checker &c, const Config &cfg, const YAML::Node &n, const std::string &base, CameraConfig *cam) {
    if (!n.IsMap()) {
        c.fail(base, "must be a mapping");
        return;
    }
    known_keys(c, n, base,
               {"name", "address", "user", "password_file", "password_env", "password", "delivery", "pictures",
                "gpio_events", "rs485", "allow_reboot", "gate"});
    if (get_string(c, n, "name", join(base, "name"), &cam->name, true) && !valid_topic_level(cam->name))
        c.fail(join(base, "name"), "\"" + cam->name + "\" is not a valid topic level (not empty, no + # /)");
    if (get_string(c, n, "address", join(base, "address"), &cam->address, true)) {
        if (!valid_host(cam->address)) c.fail(join(base, "address"), host_error(cam->address));
    }
    get_string(c, n, "user", join(base, "user"), &cam->user);
    get_secret(c, n, base, &cam->password, true);
    std::string delivery;
    if (get_string(c, n, "delivery", join(base, "delivery"), &delivery)) {
        if (delivery == "apart")
            cam->apart = true;
        else if (delivery != "together")
            c.fail(join(base, "delivery"), "must be together or apart");
    }
    YAML::Node pics = n["pictures"];
    if (pics) {
        if (!pics.IsSequence()) {
            c.fail(join(base, "pictures"), "must be a list of full and crop");
        } else {
            cam->full_pic = cam->crop_pic = false;
            for (size_t i = 0; i < pics.size(); ++i) {
                std::string p = pics[i].IsScalar() ? pics[i].Scalar() : "";
                if (p == "full")
                    cam->full_pic = true;
                else if (p == "crop")
                    cam->crop_pic = true;
                else
                    c.fail(join(base, "pictures[" + std::to_string(i) + "]"), "must be full or crop");
            }
        }
    }
    get_bool(c, n, "gpio_events", join(base, "gpio_events"), &cam->gpio_events);
    YAML::Node rs = n["rs485"];
    if (rs) {
        if (!rs.IsSequence()) {
            c.fail(join(base, "rs485"), "must be a list of channels (0, 1)");
        } else {
            for (size_t i = 0; i < rs.size(); ++i) {
                unsigned ch = 0;
                YAML::Node holder;
                holder["v"] = rs[i];
                if (get_number<unsigned>(c, holder, "v", join(base, "rs485[" + std::to_string(i) + "]"), &ch, 0, 1))
                    cam->rs485.push_back(ch);
            }
        }
    }
    get_bool(c, n, "allow_reboot", join(base, "allow_reboot"), &cam->allow_reboot);
    YAML::Node gate = n["gate"];
    if (gate) {
        if (gate.IsScalar()) {
            auto it = cfg.gate_rules.find(gate.Scalar());
            if (it == cfg.gate_rules.end())
                c.fail(join(base, "gate"), "no gate rule named \"" + gate.Scalar() + "\" under gate_rules");
            else
                cam->gate = it->second;
        } else {
            cam->gate = parse_rule(c, gate, join(base, "gate"), "");
        }
    }
}

void parse_root(Checker &c, const YAML::Node &root, Config *cfg) {
    if (!root.IsMap()) {
        c.fail("(top)", "the configuration must be a mapping");
        return;
    }
    known_keys(c, root, "",
               {"broker", "log", "http", "topic_prefix", "discovery", "discovery_prefix", "stats_interval", "journal",
                "gate_rules", "cameras"});
    YAML::Node b = root["broker"];
    if (!b || !b.IsMap()) {
        c.fail("broker", "is required (a mapping with host and port)");
    } else {
        known_keys(c, b, "broker",
                   {"host", "port", "client_id", "keepalive", "tls_ca_file", "user", "password_file", "password_env",
                    "password", "reconnect_min_s", "reconnect_max_s"});
        if (get_string(c, b, "host", "broker.host", &cfg->broker.host, true) && !valid_host(cfg->broker.host))
            c.fail("broker.host", host_error(cfg->broker.host));
        get_number<int>(c, b, "port", "broker.port", &cfg->broker.port, 1, 65535);
        if (get_string(c, b, "client_id", "broker.client_id", &cfg->broker.client_id) &&
            (cfg->broker.client_id.empty() || cfg->broker.client_id.size() > 23 * 10))
            c.fail("broker.client_id", "must not be empty");
        get_number<int>(c, b, "keepalive", "broker.keepalive", &cfg->broker.keepalive, 5, 3600);
        if (get_string(c, b, "tls_ca_file", "broker.tls_ca_file", &cfg->broker.tls_ca_file)) {
            std::string t;
            if (!read_file_text(cfg->broker.tls_ca_file, &t))
                c.fail("broker.tls_ca_file", "cannot read " + cfg->broker.tls_ca_file);
        }
        get_string(c, b, "user", "broker.user", &cfg->broker.user);
        cfg->broker.has_password = get_secret(c, b, "broker", &cfg->broker.password, false);
        get_number<int>(c, b, "reconnect_min_s", "broker.reconnect_min_s", &cfg->broker.reconnect_min_s, 1, 3600);
        get_number<int>(c, b, "reconnect_max_s", "broker.reconnect_max_s", &cfg->broker.reconnect_max_s, 1, 3600);
        if (cfg->broker.reconnect_max_s < cfg->broker.reconnect_min_s)
            c.fail("broker.reconnect_max_s", "must not be below reconnect_min_s");
    }
    if (get_string(c, root, "topic_prefix", "topic_prefix", &cfg->prefix)) {
        // The prefix may have several levels ("site1/zevcam") but no wildcards and no empty level.
        bool ok = !cfg->prefix.empty() && cfg->prefix.front() != '/' && cfg->prefix.back() != '/' &&
                  cfg->prefix.find("//") == std::string::npos;
        std::string level;
        std::istringstream is(cfg->prefix);
        while (ok && std::getline(is, level, '/')) ok = valid_topic_level(level);
        if (!ok) c.fail("topic_prefix", "\"" + cfg->prefix + "\" is not a valid topic prefix (levels without + #)");
    }
    YAML::Node lg = root["log"];
    if (lg) {
        if (!lg.IsMap()) {
            c.fail("log", "must be a mapping");
        } else {
            known_keys(c, lg, "log", {"level"});
            std::string level;
            if (get_string(c, lg, "level", "log.level", &level)) {
                static const std::pair<const char *, LogLevel> levels[] = {{"debug", LogLevel::debug},
                                                                           {"info", LogLevel::info},
                                                                           {"warn", LogLevel::warn},
                                                                           {"error", LogLevel::error}};
                bool found = false;
                for (const auto &l : levels)
                    if (level == l.first) found = true, cfg->log_level = l.second;
                if (!found) c.fail("log.level", "must be debug, info, warn or error");
            }
        }
    }
    YAML::Node http = root["http"];
    if (http) {
        if (!http.IsMap()) {
            c.fail("http", "must be a mapping with address and port");
        } else {
            known_keys(c, http, "http", {"address", "port"});
            in_addr a;
            if (get_string(c, http, "address", "http.address", &cfg->http.address, true) &&
                inet_pton(AF_INET, cfg->http.address.c_str(), &a) != 1)
                c.fail("http.address", "\"" + cfg->http.address + "\" is not an IPv4 address");
            get_number<int>(c, http, "port", "http.port", &cfg->http.port, 1, 65535);
        }
    }
    get_bool(c, root, "discovery", "discovery", &cfg->discovery);
    if (get_string(c, root, "discovery_prefix", "discovery_prefix", &cfg->discovery_prefix) &&
        !valid_topic_level(cfg->discovery_prefix))
        c.fail("discovery_prefix", "must be one topic level");
    get_number<int>(c, root, "stats_interval", "stats_interval", &cfg->stats_interval_s, 0, 86400);
    YAML::Node j = root["journal"];
    if (j) {
        if (!j.IsMap()) {
            c.fail("journal", "must be a mapping");
        } else {
            known_keys(c, j, "journal", {"path", "max_events", "max_bytes"});
            get_string(c, j, "path", "journal.path", &cfg->journal.path);
            get_number<int64_t>(c, j, "max_events", "journal.max_events", &cfg->journal.max_events, 1, 1000000000LL);
            get_number<int64_t>(c, j, "max_bytes", "journal.max_bytes", &cfg->journal.max_bytes, 1024, 1LL << 50);
        }
    }
    YAML::Node rules = root["gate_rules"];
    if (rules) {
        if (!rules.IsMap()) {
            c.fail("gate_rules", "must be a mapping of rule names to rules");
        } else {
            for (const auto &kv : rules) {
                std::string name = kv.first.Scalar();
                cfg->gate_rules[name] = parse_rule(c, kv.second, "gate_rules." + name, name);
            }
        }
    }
    YAML::Node cams = root["cameras"];
    // An empty list is allowed (the installed configuration starts so): the bridge then only
    // holds its broker connection, and says so.
    if (!cams || !cams.IsSequence()) {
        c.fail("cameras", "is required (a list of cameras)");
        return;
    }
    std::set<std::string> names, addresses;
    for (size_t i = 0; i < cams.size(); ++i) {
        std::string base = "cameras[" + std::to_string(i) + "]";
        CameraConfig cam;
        parse_camera(c, *cfg, cams[i], base, &cam);
        if (!cam.name.empty() && !names.insert(cam.name).second)
            c.fail(base + ".name", "\"" + cam.name + "\" is used by another camera");
        if (!cam.address.empty() && !addresses.insert(cam.address).second)
            c.fail(base + ".address", cam.address + " is used by another camera");
        cfg->cameras.push_back(std::move(cam));
    }
}

}  // namespace

bool valid_topic_level(const std::string &s) {
    if (s.empty() || s.size() > 256) return false;
    int expected = 0;
    for (unsigned char ch : s) {
        if (ch == '+' || ch == '#' || ch == '/' || ch == 0) return false;
        if (expected > 0) {
            if ((ch & 0xC0) != 0x80) return false;
            --expected;
        } else if (ch >= 0x80) {
            if ((ch & 0xE0) == 0xC0)
                expected = 1;
            else if ((ch & 0xF0) == 0xE0)
                expected = 2;
            else if ((ch & 0xF8) == 0xF0)
                expected = 3;
            else
                return false;
        } else if (ch < 0x20 || ch == 0x7F) {
            return false;
        }
    }
    return expected == 0;
}

bool valid_host(const std::string &s) {
    in_addr a;
    if (inet_pton(AF_INET, s.c_str(), &a) == 1) return true;
    if (s.empty() || s.size() > 253) return false;
    size_t label = 0;
    bool all_digits_or_dots = true;
    for (size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (ch == '.') {
            if (label == 0 || s[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        bool ok = isalnum(static_cast<unsigned char>(ch)) || (ch == '-' && label > 0);
        if (!ok || ++label > 63) return false;
        if (!isdigit(static_cast<unsigned char>(ch))) all_digits_or_dots = false;
    }
    // "300.1.2.3" or "10.1" are no names: a partial or wrong IPv4 text, refused as such.
    return label > 0 && s.back() != '-' && !all_digits_or_dots;
}

bool parse_hex(const std::string &s, unsigned *out) {
    if (s.empty() || s.size() > 6) return false;
    unsigned v = 0;
    for (char ch : s) {
        int d = (ch >= '0' && ch <= '9')   ? ch - '0'
                : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                           : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
}

bool check_screen_page(const ScreenPage &p, std::string *err) {
    size_t max_lines = p.type == 0 ? 2 : 4;
    if (p.type > 1) return *err = "type: must be 0 or 1", false;
    if (p.lines.size() > max_lines)
        return *err = "lines: at most " + std::to_string(max_lines) + " for type " + std::to_string(p.type), false;
    // The plate line holds at most 18 bytes; "{plate}" is replaced by a plate that fits.
    if (p.plate != "{plate}" && p.plate.size() > 18) return *err = "plate: at most 18 bytes", false;
    if (p.plate_color > 0xFFFFFF) return *err = "plate_color: must be at most FFFFFF", false;
    for (size_t i = 0; i < p.lines.size(); ++i) {
        std::string b = "lines[" + std::to_string(i) + "]";
        if (p.lines[i].size > 2) return *err = b + ".size: must be 0 to 2", false;
        // What a line of each font size holds; "{plate}" is replaced (and the line cut to fit)
        // when the page is shown.
        static const size_t max_text[3] = {64, 84, 128};
        if (p.lines[i].text.size() > max_text[p.lines[i].size] && p.lines[i].text.find("{plate}") == std::string::npos)
            return *err = b + ".text: at most " + std::to_string(max_text[p.lines[i].size]) + " bytes in " +
                          records::font_size_name(p.lines[i].size),
                   false;
        if (p.lines[i].color > 0xFFFFFF) return *err = b + ".color: must be at most FFFFFF", false;
    }
    if (p.qr.size() > 1000) return *err = "qr: at most 1000 bytes", false;
    if (p.voice.size() > 1000) return *err = "voice: at most 1000 bytes", false;
    return true;
}

bool parse_config_text(const std::string &yaml, Config *out, std::vector<std::string> *errors) {
    Checker c{errors};
    Config cfg;
    try {
        YAML::Node root = YAML::Load(yaml);
        parse_root(c, root, &cfg);
    } catch (const YAML::Exception &e) {
        c.fail("(yaml)", e.what());
    }
    if (!errors->empty()) return false;
    *out = std::move(cfg);
    return true;
}

bool load_config(const std::string &path, Config *out, std::vector<std::string> *errors) {
    std::string text;
    if (!read_file_text(path, &text)) {
        errors->push_back(path + ": cannot read the file");
        return false;
    }
    return parse_config_text(text, out, errors);
}

}  // namespace bridge
