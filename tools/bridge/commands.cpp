#include "bridge/commands.h"

#include <cJSON.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "bridge/messages.h"

namespace bridge {

namespace {

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

bool fail(std::string *err, const std::string &text) {
    *err = text;
    return false;
}

// An unsigned whole number field within [lo, hi]; absent is fine when not required (*out keeps
// its default).
bool get_uint(const cJSON *o, const char *key, unsigned lo, unsigned hi, bool required, unsigned *out,
              std::string *err) {
    cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (v == nullptr) return required ? fail(err, std::string(key) + ": missing") : true;
    if (cJSON_IsBool(v)) {
        if (lo == 0 && hi >= 1) {
            *out = cJSON_IsTrue(v) ? 1 : 0;
            return true;
        }
        return fail(err, std::string(key) + ": must be a number");
    }
    if (!cJSON_IsNumber(v)) return fail(err, std::string(key) + ": must be a number");
    double d = v->valuedouble;
    if (!std::isfinite(d) || d != std::floor(d)) return fail(err, std::string(key) + ": must be a whole number");
    if (d < lo || d > hi)
        return fail(err, std::string(key) + ": out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    *out = static_cast<unsigned>(d);
    return true;
}

bool get_text(const cJSON *o, const char *key, bool required, std::string *out, bool *present, std::string *err) {
    cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (present) *present = v != nullptr;
    if (v == nullptr) return required ? fail(err, std::string(key) + ": missing") : true;
    if (!cJSON_IsString(v) || v->valuestring == nullptr) return fail(err, std::string(key) + ": must be a text");
    *out = v->valuestring;
    return true;
}

bool get_color(const cJSON *o, const char *key, const std::string &path, unsigned *out, std::string *err) {
    cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (v == nullptr) return true;
    if (!cJSON_IsString(v) || !parse_hex(v->valuestring, out))
        return fail(err, path + ": must be hexadecimal RRGGBB text");
    return true;
}

bool parse_page(const cJSON *o, ScreenPage *p, std::string *err) {
    if (!get_uint(o, "type", 0, 1, false, &p->type, err)) return false;
    if (!get_text(o, "plate", false, &p->plate, nullptr, err)) return false;
    if (!get_color(o, "plate_color", "plate_color", &p->plate_color, err)) return false;
    if (!get_text(o, "qr", false, &p->qr, &p->has_qr, err)) return false;
    if (!get_text(o, "voice", false, &p->voice, &p->has_voice, err)) return false;
    cJSON *lines = cJSON_GetObjectItemCaseSensitive(o, "lines");
    if (lines != nullptr) {
        if (!cJSON_IsArray(lines)) return fail(err, "lines: must be a list");
        int i = 0;
        for (cJSON *l = lines->child; l != nullptr; l = l->next, ++i) {
            std::string b = "lines[" + std::to_string(i) + "]";
            ScreenLine line;
            if (cJSON_IsString(l)) {
                line.text = l->valuestring;
            } else if (cJSON_IsObject(l)) {
                std::string e;
                if (!get_text(l, "text", true, &line.text, nullptr, &e)) return fail(err, b + "." + e);
                // The size's word; its number (0 to 2) as before.
                cJSON *size = cJSON_GetObjectItemCaseSensitive(l, "size");
                if (cJSON_IsString(size)) {
                    int f = records::font_size_of(size->valuestring);
                    if (f < 0) return fail(err, b + ".size: must be large, medium or small");
                    line.size = static_cast<unsigned>(f);
                } else if (!get_uint(l, "size", 0, 2, false, &line.size, &e)) {
                    return fail(err, b + "." + e);
                }
                if (!get_color(l, "color", b + ".color", &line.color, err)) return false;
            } else {
                return fail(err, b + ": must be a text or an object");
            }
            p->lines.push_back(line);
        }
    }
    return check_screen_page(*p, err);
}

bool parse_time_text(const std::string &s, CamTime *t) {
    int y, mo, d, h, mi, se;
    char sep1, sep2, sep3;
    char rest = 0;
    if (sscanf(s.c_str(), "%4d%c%2d%c%2d%c%2d:%2d:%2d%c", &y, &sep1, &mo, &sep2, &d, &sep3, &h, &mi, &se, &rest) != 9)
        return false;
    if (!((sep1 == '-' && sep2 == '-') || (sep1 == '/' && sep2 == '/')) || (sep3 != 'T' && sep3 != ' ')) return false;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) ||
        h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 || se < 0)
        return false;
    *t = CamTime{y, mo, d, h, mi, se};
    return true;
}

bool hex_decode(const std::string &s, std::string *out) {
    if (s.empty() || s.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        if (!parse_hex(s.substr(i, 2), &v)) return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}

std::string replace_plate(const std::string &text, const std::string &plate) {
    std::string out = text;
    for (size_t at = out.find("{plate}"); at != std::string::npos; at = out.find("{plate}", at + plate.size()))
        out.replace(at, 7, plate);
    return out;
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence: the camera refuses a page
// with broken UTF-8 as a whole.
void cut_utf8(std::string *text, size_t max) {
    if (text->size() <= max) return;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>((*text)[n]) & 0xC0) == 0x80) --n;
    text->resize(n);
}

constexpr size_t kMaxFileName = 64;  // fits the library's 128-byte entry with its number

bool sleep_unless(unsigned ms, const std::atomic<bool> *stopping) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping != nullptr && stopping->load()) return false;
        auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return true;
}

// The camera's file list splits at ';', ',', blanks, tabs and line breaks, and the library leaves
// out (still reporting success) a name too long for its entry: a name of the list form must hold
// no separator (it would play as two files), and every name is checked for length and for
// characters that need escaping.
bool check_file_names(const cJSON *f, const std::string &joined, std::string *err) {
    auto separator = [](char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (cJSON_IsArray(f)) {
        for (cJSON *e = f->child; e != nullptr; e = e->next) {
            std::string name = e->valuestring;
            if (name.empty()) return fail(err, "files: an empty file name");
            for (char c : name)
                if (separator(c)) {
                    // The name goes into the log as well: its control characters are shown, not
                    // sent, so that a sender cannot add lines (or terminal codes) of its own there.
                    std::string shown;
                    for (unsigned char s : name) {
                        char hex[8];
                        snprintf(hex, sizeof hex, "\\x%02X", s);
                        shown += s == '\n'               ? std::string("\\n")
                                 : s == '\t'             ? std::string("\\t")
                                 : s < 0x20 || s == 0x7F ? std::string(hex)
                                                         : std::string(1, static_cast<char>(s));
                    }
                    return fail(err,
                                "files: \"" + shown + "\": a file name cannot hold ';', ',', blanks or line breaks");
                }
        }
    }
    size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && separator(joined[i])) ++i;
        size_t start = i;
        while (i < joined.size() && !separator(joined[i])) ++i;
        if (i == start) continue;
        std::string name = joined.substr(start, i - start);
        if (name.size() > kMaxFileName)
            return fail(err, "files: a file name is at most " + std::to_string(kMaxFileName) + " bytes");
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F || c == '"' || c == '\\')
                return fail(err, "files: a file name cannot hold quotes, backslashes or control characters");
    }
    return true;
}

// The parsers: each checks its command's fields and fills its own arguments.

bool parse_none(const cJSON *, const CameraConfig &, NoArgs *, std::string *) { return true; }

bool parse_gate(const cJSON *o, const CameraConfig &cam, GateArgs *a, std::string *err) {
    a->gpio = cam.gate ? cam.gate->gpio : 1;
    a->ms = cam.gate ? cam.gate->pulse_ms : 1000;
    return get_uint(o, "gpio", 1, 4, false, &a->gpio, err) && get_uint(o, "ms", 1, 60000, false, &a->ms, err);
}

bool parse_gpio(const cJSON *o, const CameraConfig &, GpioArgs *a, std::string *err) {
    return get_uint(o, "gpio", 1, 4, true, &a->gpio, err) && get_uint(o, "value", 0, 1, true, &a->value, err);
}

bool parse_reboot(const cJSON *, const CameraConfig &cam, NoArgs *, std::string *err) {
    return cam.allow_reboot ? true : fail(err, "reboot: not allowed for this camera (allow_reboot)");
}

bool parse_time(const cJSON *o, const CameraConfig &, TimeArgs *a, std::string *err) {
    cJSON *sync = cJSON_GetObjectItemCaseSensitive(o, "sync");
    std::string text;
    bool has_time = false;
    if (!get_text(o, "time", false, &text, &has_time, err)) return false;
    if (sync != nullptr && !cJSON_IsBool(sync)) return fail(err, "sync: must be true or false");
    a->sync = cJSON_IsTrue(sync);
    if (a->sync == has_time) return fail(err, "time: give either \"time\" or \"sync\": true");
    if (has_time && !parse_time_text(text, &a->time))
        return fail(err, "time: must be YYYY-MM-DD HH:MM:SS (or with T), a valid date from 2000 to 2099");
    return true;
}

bool parse_screen(const cJSON *o, const CameraConfig &, ScreenPage *page, std::string *err) {
    return parse_page(o, page, err);
}

bool parse_backlight(const cJSON *o, const CameraConfig &, BacklightArgs *a, std::string *err) {
    return get_uint(o, "level", 1, 10, true, &a->level, err);
}

bool parse_broadcast(const cJSON *o, const CameraConfig &, BroadcastArgs *a, std::string *err) {
    cJSON *f = cJSON_GetObjectItemCaseSensitive(o, "files");
    if (f == nullptr) return fail(err, "files: missing");
    if (cJSON_IsString(f)) {
        a->files = f->valuestring;
    } else if (cJSON_IsArray(f)) {
        for (cJSON *e = f->child; e != nullptr; e = e->next) {
            if (!cJSON_IsString(e)) return fail(err, "files: must be a text or a list of texts");
            if (!a->files.empty()) a->files += ";";
            a->files += e->valuestring;
        }
    } else {
        return fail(err, "files: must be a text or a list of texts");
    }
    if (a->files.empty()) return fail(err, "files: empty");
    if (a->files.size() > 1000) return fail(err, "files: at most 1000 bytes");
    return check_file_names(f, a->files, err);
}

bool parse_rs485(const cJSON *o, const CameraConfig &, Rs485Args *a, std::string *err) {
    std::string hex;
    if (!get_uint(o, "channel", 0, 1, false, &a->channel, err)) return false;
    if (!get_text(o, "data", true, &hex, nullptr, err)) return false;
    if (!hex_decode(hex, &a->bytes)) return fail(err, "data: must be hexadecimal text with an even length");
    if (a->bytes.size() > 1024) return fail(err, "data: at most 1024 bytes");
    return true;
}

// The runners: each is handed checked arguments; a runner that needs the command connection has
// it (see CommandEntry::needs_handle).

int run_gate(void *h, const CameraConfig &, const GateArgs &a, const std::atomic<bool> *stopping) {
    return pulse_gate(h, a.gpio, a.ms, stopping);
}
int run_gpio(void *h, const CameraConfig &, const GpioArgs &a, const std::atomic<bool> *) {
    return ZEV_CAMSDK_SetGpioVal(h, a.gpio, a.value);
}
int run_trigger(void *h, const CameraConfig &, const NoArgs &, const std::atomic<bool> *) {
    return ZEV_CAMSDK_Trigger(h);
}
int run_capture(void *h, const CameraConfig &, const NoArgs &, const std::atomic<bool> *) {
    return ZEV_CAMSDK_Capture(h);
}
int run_reboot(void *h, const CameraConfig &, const NoArgs &, const std::atomic<bool> *) {
    return ZEV_CAMSDK_Reboot(h);
}
int run_backlight(void *h, const CameraConfig &, const BacklightArgs &a, const std::atomic<bool> *) {
    return ZEV_CAMSDK_SetLcdBkLight(h, a.level);
}
int run_broadcast(void *h, const CameraConfig &, const BroadcastArgs &a, const std::atomic<bool> *) {
    return ZEV_CAMSDK_Broadcast(h, a.files.c_str());
}
int run_screen(void *h, const CameraConfig &, const ScreenPage &page, const std::atomic<bool> *) {
    return show_page(h, page, "");
}
int run_time(void *h, const CameraConfig &, const TimeArgs &a, const std::atomic<bool> *) {
    CamTime t = a.time;
    if (a.sync) {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        t = CamTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    return ZEV_CAMSDK_SetTime(h, &t);
}
int run_rs485(void *, const CameraConfig &cam, const Rs485Args &a, const std::atomic<bool> *) {
    return ZEV_CAMSDK_TransSerialPort(cam.address.c_str(), reinterpret_cast<const unsigned char *>(a.bytes.data()),
                                      static_cast<int>(a.bytes.size()), a.channel);
}

// An entry from a typed parser and runner: the arguments travel as CommandArgs between the two.
template <class A, bool (*Parse)(const cJSON *, const CameraConfig &, A *, std::string *),
          int (*Run)(void *, const CameraConfig &, const A &, const std::atomic<bool> *)>
constexpr CommandEntry entry(const char *name, bool needs_handle) {
    return CommandEntry{
        name, needs_handle,
        [](const cJSON *o, const CameraConfig &cam, CommandArgs *args, std::string *err) {
            A a;
            if (!Parse(o, cam, &a, err)) return false;
            *args = std::move(a);
            return true;
        },
        [](void *h, const CameraConfig &cam, const CommandArgs &args, const std::atomic<bool> *stopping) {
            const A *a = std::get_if<A>(&args);
            return a != nullptr ? Run(h, cam, *a, stopping) : static_cast<int>(ZEV_ERR_PARAM);
        }};
}

// Adding a command is one line here (and its parser and runner above).
const CommandEntry kCommands[] = {
    entry<GateArgs, parse_gate, run_gate>("gate", true),
    entry<GpioArgs, parse_gpio, run_gpio>("gpio", true),
    entry<NoArgs, parse_none, run_trigger>("trigger", true),
    entry<NoArgs, parse_none, run_capture>("capture", true),
    entry<NoArgs, parse_reboot, run_reboot>("reboot", true),
    entry<TimeArgs, parse_time, run_time>("time", true),
    entry<ScreenPage, parse_screen, run_screen>("screen", true),
    entry<BacklightArgs, parse_backlight, run_backlight>("backlight", true),
    entry<BroadcastArgs, parse_broadcast, run_broadcast>("broadcast", true),
    entry<Rs485Args, parse_rs485, run_rs485>("rs485", false),
};

}  // namespace

const CommandEntry *find_command(const std::string &name) {
    for (const CommandEntry &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

bool parse_command(const std::string &name, const std::string &payload, const CameraConfig &cam, CommandRequest *out,
                   std::string *err) {
    CommandRequest r;
    r.name = name;
    // JSON is UTF-8 and one value: other bytes would come back in the answer (an id, a file name)
    // and make it no JSON, and of two objects in one message only the first would run.
    const char *end = nullptr;
    JsonPtr root(records::utf8_valid(payload) ? cJSON_ParseWithLengthOpts(payload.data(), payload.size(), &end, 0)
                                              : nullptr);
    if (root && end != nullptr) {
        // Blanks, or a C string's terminator, may follow.
        for (const char *p = end; root && p < payload.data() + payload.size(); ++p)
            if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\0') root.reset();
    }
    if (!root || !cJSON_IsObject(root.get())) return fail(err, "the payload is not a JSON object");
    cJSON *id = cJSON_GetObjectItemCaseSensitive(root.get(), "id");
    if (id != nullptr) {
        char *t = cJSON_PrintUnformatted(id);
        r.id_json = t ? t : "";
        cJSON_free(t);
    }
    *out = r;  // the id travels with an error answer too
    const CommandEntry *c = find_command(name);
    if (c == nullptr) return fail(err, "unknown command " + name);
    if (!c->parse(root.get(), cam, &r.args, err)) return false;
    r.command = c;
    *out = std::move(r);
    return true;
}

int show_page(void *handle, const ScreenPage &page, const std::string &plate) {
    LcdShowInfo info;
    memset(&info, 0, sizeof info);
    info.uiTextType = page.type;
    info.uiPlateColor = page.plate_color;
    std::string pt = replace_plate(page.plate, plate);
    cut_utf8(&pt, 18);  // a plate read by the camera fits; a page's own text was checked
    snprintf(info.aucPlateText, sizeof info.aucPlateText, "%s", pt.c_str());
    for (size_t i = 0; i < page.lines.size() && i < 4; ++i) {
        info.atLineInfo[i].uiFontSize = page.lines[i].size;
        info.atLineInfo[i].uiTextColor = page.lines[i].color;
        std::string t = replace_plate(page.lines[i].text, plate);
        static const size_t max_text[3] = {64, 84, 128};
        cut_utf8(&t, max_text[page.lines[i].size > 2 ? 2 : page.lines[i].size]);
        snprintf(info.atLineInfo[i].aucLineText, sizeof info.atLineInfo[i].aucLineText, "%s", t.c_str());
    }
    std::string qr = replace_plate(page.qr, plate), voice = replace_plate(page.voice, plate);
    return ZEV_CAMSDK_SetLcdShowInfo(handle, &info, page.has_qr ? 1 : 0,
                                     reinterpret_cast<const unsigned char *>(qr.c_str()), page.has_voice ? 1 : 0,
                                     reinterpret_cast<const unsigned char *>(voice.c_str()));
}

int pulse_gate(void *handle, unsigned gpio, unsigned ms, const std::atomic<bool> *stopping) {
    int rc = ZEV_CAMSDK_SetGpioVal(handle, gpio, 1);
    if (rc != ZEV_OK) return rc;
    sleep_unless(ms, stopping);
    return ZEV_CAMSDK_SetGpioVal(handle, gpio, 0);
}

int run_command(void *handle, const CameraConfig &cam, const CommandRequest &r, const std::atomic<bool> *stopping) {
    if (r.command == nullptr) return ZEV_ERR_UNSUPPORTED;
    if (r.command->needs_handle && handle == nullptr) return ZEV_ERR_NOT_CONNECTED;
    return r.command->run(handle, cam, r.args, stopping);
}

std::string result_json(const std::string &camera, const CommandRequest &req, int code, const std::string &error) {
    JsonPtr root(cJSON_CreateObject());
    cJSON *o = root.get();
    cJSON_AddStringToObject(o, "camera", camera.c_str());
    cJSON_AddStringToObject(o, "command", req.name.c_str());
    records::add_result(o, code);
    if (!error.empty()) cJSON_AddStringToObject(o, "error", error.c_str());
    if (!req.id_json.empty()) {
        cJSON *id = cJSON_Parse(req.id_json.c_str());
        if (id != nullptr) cJSON_AddItemToObject(o, "id", id);
    }
    char *s = cJSON_PrintUnformatted(o);
    std::string out = s ? s : "{}";
    cJSON_free(s);
    return out;
}

}  // namespace bridge
