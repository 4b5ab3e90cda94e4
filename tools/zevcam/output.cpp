/*
 * Gives results, events and usage errors their form on the output, as one JSON object per line or
 * as text for people, and holds the helpers for hex arguments, picture files and upload progress.
 * An Output gathers fields, and optionally a whole record, through chained calls; print or event
 * then writes them out. JSON lines go through print_json, whose stream and mutex are shared with
 * keep_stdout_for_json, so that redirection belongs before anything else may write to standard
 * output. Failures are also told on standard error, and the result code is handed back as the exit
 * status.
 */
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "zev_camsdk.h"
#include "zevcam/codes.h"
#include "zevcam/zevcam.h"

namespace zevcam {

Output::Output(const Options &opt, const std::string &what, bool is_event)
    : opt_(opt), what_(what), is_event_(is_event) {}

Output::~Output() = default;

// The two flags steer emit: the first says whether the text goes into JSON as a bare number or as
// a quoted string, and is_arg marks an echoed argument, which is reported even when the command
// fails.
Output &Output::put(const char *key, const std::string &value, bool is_arg) {
    fields_.push_back(Field{key, value, false, is_arg});
    return *this;
}

Output &Output::put(const char *key, long long value, bool is_arg) {
    fields_.push_back(Field{key, std::to_string(value), true, is_arg});
    return *this;
}

// A time that iso_time cannot express becomes null in JSON, while the text form shows the "none"
// of time_text.
Output &Output::put_time(const char *key, const CamTime &t, bool is_arg) {
    fields_.push_back(Field{key, time_text(t), false, is_arg, records::iso_time(t).empty()});
    return *this;
}

Output &Output::add(const char *key, unsigned long long value) {
    fields_.push_back(Field{key, std::to_string(value), true, false});
    return *this;
}

Output &Output::add(const char *key, double value) {
    char buf[64];
    // JSON has no infinity or NaN: such a value from the camera is shown as null.
    snprintf(buf, sizeof buf, std::isfinite(value) ? "%.6g" : "null", value);
    fields_.push_back(Field{key, buf, true, false});
    return *this;
}

// Takes ownership of members: the tree is deleted with the last holder of record_, so the caller
// must not delete it. shown selects the members printed as text and their order; JSON gets them
// all.
Output &Output::record(cJSON *members, std::vector<std::string> shown) {
    record_.reset(members, cJSON_Delete);
    shown_ = std::move(shown);
    return *this;
}

// with_reads is false for a failed command, whose object then holds its arguments but no readings.
// Record members are duplicated because record_ still owns the originals, and a cJSON item can
// belong to one tree at a time.
void Output::emit(cJSON *obj, bool with_reads) const {
    if (with_reads && record_)
        for (cJSON *m = record_->child; m != nullptr; m = m->next)
            cJSON_AddItemToObject(obj, m->string, cJSON_Duplicate(m, true));
    for (const auto &f : fields_) {
        if (!with_reads && !f.is_arg) continue;
        // Numbers keep every digit (counters go beyond a double's 53 bits).
        if (f.null)
            cJSON_AddNullToObject(obj, f.key.c_str());
        else if (f.number)
            cJSON_AddRawToObject(obj, f.key.c_str(), f.text.c_str());
        else  // an argument echoed may be any bytes the command line held
            cJSON_AddStringToObject(obj, f.key.c_str(), records::utf8_text(f.text).c_str());
    }
}

namespace {

std::mutex g_json_mu;       // guards g_json_out and one object's line at a time
FILE *g_json_out = stdout;  // where JSON objects go

}  // namespace

void keep_stdout_for_json() {
    // Text already buffered must leave through the old descriptor, or it would come out on
    // standard error after the switch.
    fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        return;  // stays on stdout
    }
    std::lock_guard<std::mutex> lk(g_json_mu);
    g_json_out = f;
    // From here on a printf to standard output, the library's included, lands on standard error,
    // and the JSON stream holds nothing but objects. This comes last because descriptor 1 may be
    // replaced only once f holds a copy of the original.
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Takes ownership of obj and deletes it, even when no text could be made. The lock keeps lines
// from different threads whole, and the flush lets a reader on a pipe see each event as it
// happens.
void print_json(cJSON *obj) {
    char *text = cJSON_PrintUnformatted(obj);
    if (text != nullptr) {
        std::lock_guard<std::mutex> lk(g_json_mu);
        fprintf(g_json_out, "%s\n", text);
        fflush(g_json_out);
    }
    free(text);
    cJSON_Delete(obj);
}

namespace {

// Texts from the camera go to a terminal: control characters (escape sequences among them) are
// shown as \xNN instead of being obeyed. JSON escapes them itself.
std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, so UTF-8 text survives; this relies on c being
        // unsigned. An escape byte, 0x1B, comes out as the four characters \x1B.
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// Builds the key and value pairs for the text form: first the chosen record members, skipping
// those the record lacks, then the added fields. Arrays and numbers are shown in their JSON
// spelling.
std::vector<std::pair<std::string, std::string>> Output::shown() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &key : shown_) {
        const cJSON *m = record_ ? cJSON_GetObjectItemCaseSensitive(record_.get(), key.c_str()) : nullptr;
        if (m == nullptr) continue;
        if (cJSON_IsString(m)) {
            out.emplace_back(key, printable(m->valuestring));
        } else if (cJSON_IsNull(m)) {
            out.emplace_back(key, "none");
        } else {
            char *text = cJSON_PrintUnformatted(m);
            out.emplace_back(key, text ? text : "");
            free(text);
        }
    }
    for (const auto &f : fields_) out.emplace_back(f.key, printable(f.text));
    return out;
}

// Reports the outcome of a command and returns code, so a caller can use it directly as its own
// result. With JSON a failure appears twice, as an object on standard output and as a line on
// standard error.
int Output::print(int code) {
    if (opt_.json) {
        cJSON *obj = cJSON_CreateObject();
        cJSON_AddStringToObject(obj, "command", what_.c_str());
        emit(obj, code == ZEV_OK);
        if (code != ZEV_OK) cJSON_AddStringToObject(obj, "error", code_name(code));
        records::add_result(obj, code);
        if (code != ZEV_OK && !reason_.empty())
            cJSON_AddStringToObject(obj, "reason", records::utf8_text(reason_).c_str());
        print_json(obj);
    } else if (code == ZEV_OK) {
        auto lines = shown();
        for (const auto &l : lines) printf("%s: %s\n", l.first.c_str(), l.second.c_str());
        // A command that succeeds with nothing to show still confirms it.
        if (lines.empty()) printf("ok\n");
        fflush(stdout);
    }
    // A reason set by the caller is more specific than the library's general text and takes its
    // place.
    if (code != ZEV_OK && !reason_.empty())
        fprintf(stderr, "zevcam: %s: %s (%d %s)\n", what_.c_str(), reason_.c_str(), code, code_name(code));
    else if (code != ZEV_OK)
        fprintf(stderr, "zevcam: %s: %d %s (%s)\n", what_.c_str(), code, code_name(code), ZEV_CAMSDK_ResultText(code));
    return code;
}

// Writes one line for something that happened, without any result code. The text form puts all
// pairs on that line, as in "status camera=... state=online".
void Output::event() {
    if (opt_.json) {
        cJSON *obj = cJSON_CreateObject();
        cJSON_AddStringToObject(obj, is_event_ ? "event" : "command", what_.c_str());
        emit(obj, true);
        print_json(obj);
        return;
    }
    printf("%s", what_.c_str());
    for (const auto &l : shown()) printf(" %s=%s", l.first.c_str(), l.second.c_str());
    printf("\n");
    fflush(stdout);
}

int usage_error(const Options &opt, const std::string &message) {
    if (opt.json) {
        cJSON *obj = cJSON_CreateObject();
        // The message may quote a value of the command line, which may be any bytes.
        cJSON_AddStringToObject(obj, "error", records::utf8_text(message).c_str());
        records::add_result(obj, kUsageError);
        cJSON_AddStringToObject(obj, "reason", "the command line was not understood; nothing was sent");
        print_json(obj);
    }
    fprintf(stderr, "zevcam: %s\nRun with --help for more information.\n", message.c_str());
    return kUsageError;
}

// Turns pairs of digits into bytes: "0aFF" gives 0x0A and 0xFF. Empty text and an odd number of
// digits are refused. On false, out may already hold the bytes before the bad digit, so callers
// must not use it.
bool parse_hex_bytes(const std::string &text, std::vector<unsigned char> *out) {
    if (text.empty() || text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked first because stoi alone would take "1g" as 1.
        if (!isxdigit(static_cast<unsigned char>(text[i])) || !isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out->push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Leaves out untouched on failure. Leading zeros are allowed up to eight digits, so "0000FF00" is
// accepted and "01000000" is refused as too large. The length limit also keeps stoul from
// overflowing and throwing.
bool parse_hex_color(const std::string &text, unsigned *out) {
    // RRGGBB: the screen has no colour above FFFFFF (the library refuses one, after connecting).
    if (text.empty() || text.size() > 8) return false;
    for (char c : text)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    unsigned long v = std::stoul(text, nullptr, 16);
    if (v > 0xFFFFFF) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

std::string time_text(const CamTime &t) {
    std::string text = records::iso_time(t);
    return text.empty() ? "none" : text;
}

// Gives a base name without extension: 2024, 5, 1, 8, 3, 9 with plate "AB/12" and kind "full"
// becomes "20240501-080309_AB_12_full". Replacing the slash keeps the plate from adding a
// directory to the path.
std::string picture_name(int year, int month, int day, int hour, int minute, int second, const std::string &plate,
                         const char *kind) {
    // Characters that cannot stand in a file name become '_'.
    std::string p;
    // Bytes from 0x80 up are kept so that the characters of a UTF-8 plate stay intact.
    for (unsigned char c : plate) p += (isalnum(c) || c >= 0x80 || c == '-') ? static_cast<char>(c) : '_';
    if (p.empty()) p = "noplate";
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute, second);
    return std::string(stamp) + "_" + p + "_" + kind;
}

// Returns the path written, or "" both when there was nothing to save and when saving failed;
// callers tell the two apart by len.
std::string save_picture(const std::string &dir, const std::string &base, const unsigned char *bytes, int len) {
    if (dir.empty() || bytes == nullptr || len <= 0) return "";
    // A new file every time (O_EXCL): an existing file, or a link planted under the name, is never
    // written through.
    std::string path = dir + "/" + base + ".jpg";
    int fd = -1;
    // Tries base.jpg, then base-1.jpg, base-2.jpg and so on up to base-9999.jpg. An error other
    // than a name already taken ends the search, as another name would not cure it.
    for (int i = 1; i <= 10000; ++i) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        path = dir + "/" + base + "-" + std::to_string(i) + ".jpg";
    }
    if (fd < 0) return "";
    bool ok = true;
    for (size_t done = 0; ok && done < static_cast<size_t>(len);) {
        // write may take fewer bytes than offered, so the loop goes on from done; an interrupted
        // call is simply repeated.
        ssize_t n = write(fd, bytes + done, static_cast<size_t>(len) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        // A truncated picture is removed rather than left looking complete.
        unlink(path.c_str());
        return "";
    }
    return path;
}

namespace {

// Bytes this process has handed to write and send calls so far (every thread), from /proc/self/io;
// -1 where the kernel does not tell.
long long bytes_written() {
    std::ifstream f("/proc/self/io");
    std::string key;
    long long v = 0;
    while (f >> key >> v)
        if (key == "wchar:") return v;
    return -1;
}

// For example, 1536 gives "1536 bytes (1.5 KiB)".
std::string size_text(long long n) {
    char buf[64];
    if (n >= 1024 * 1024)
        snprintf(buf, sizeof buf, "%lld bytes (%.1f MiB)", n, n / 1048576.0);
    else if (n >= 1024)
        snprintf(buf, sizeof buf, "%lld bytes (%.1f KiB)", n, n / 1024.0);
    else
        snprintf(buf, sizeof buf, "%lld bytes", n);
    return buf;
}

}  // namespace

long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

// Runs fn on the calling thread and returns its result, while a second thread redraws a progress
// line. The library gives no progress here, so the amount sent is estimated from the growth of the
// process's write counter.
int with_progress(const std::string &path, long long size, int (*fn)(void *), void *arg) {
    if (size >= 0)
        fprintf(stderr, "uploading %s: %s\n", path.c_str(), size_text(size).c_str());
    else
        fprintf(stderr, "uploading %s: size unknown\n", path.c_str());
    bool tty = isatty(STDERR_FILENO) != 0;
    long long base = bytes_written();
    std::mutex mu;  // guards done
    std::condition_variable cv;
    bool done = false;
    std::thread ticker;
    // Without a terminal the redrawn line would clutter a log; the percentage needs a size above
    // zero to divide by, and the estimate needs a readable counter.
    if (tty && size > 0 && base >= 0) {
        ticker = std::thread([&] {
            auto t0 = std::chrono::steady_clock::now();
            long long own = 0;  // what this line itself wrote to stderr
            std::unique_lock<std::mutex> lk(mu);
            // Waiting gives up mu, so the main thread can set done; the wait then ends at once
            // instead of after the full 200 ms.
            while (!cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return done; })) {
                // The counter covers the whole process, so the starting value and this line's own
                // output are taken off.
                long long sent = bytes_written() - base - own;
                if (sent < 0) sent = 0;
                if (sent > size) sent = size;  // frame headers and heartbeats are not the file's
                double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                int n = fprintf(stderr, "\r  %lld of %lld bytes sent (%d%%), %.1f s   ", sent, size,
                                static_cast<int>(sent * 100 / size), s);
                if (n > 0) own += n;
            }
        });
    }
    int r = fn(arg);
    {
        // Setting done under the lock keeps the change from falling between the ticker's check and
        // its wait, where the notification would be lost.
        std::lock_guard<std::mutex> lk(mu);
        done = true;
    }
    cv.notify_all();
    if (ticker.joinable()) {
        // The thread refers to local variables of this function and must have ended before they go
        // away.
        ticker.join();
        fprintf(stderr, "\r%-78s\r", "");  // the progress line gives way to the outcome
    }
    if (r == ZEV_OK && size >= 0)
        fprintf(stderr, "uploaded %s: %lld of %lld bytes (100%%)\n", path.c_str(), size, size);
    else if (r == ZEV_OK)
        fprintf(stderr, "uploaded %s\n", path.c_str());
    else
        fprintf(stderr, "upload of %s failed: %s\n", path.c_str(), code_name(r));
    return r;
}

}  // namespace zevcam
