#include <cjson/cJSON.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "zevcam/codes.h"
#include "zevcam/zevcam.h"

namespace zevcam {

Output::Output(const Options &opt, const std::string &what, bool is_event)
    : opt_(opt), what_(what), obj_(cJSON_CreateObject()) {
    cJSON_AddStringToObject(obj_, is_event ? "event" : "command", what.c_str());
}

Output::~Output() { cJSON_Delete(obj_); }

Output &Output::add(const char *key, const std::string &value) {
    cJSON_AddStringToObject(obj_, key, value.c_str());
    lines_.emplace_back(key, value);
    return *this;
}

Output &Output::add(const char *key, long long value) {
    cJSON_AddNumberToObject(obj_, key, static_cast<double>(value));
    lines_.emplace_back(key, std::to_string(value));
    return *this;
}

Output &Output::add(const char *key, double value) {
    cJSON_AddNumberToObject(obj_, key, value);
    char buf[64];
    snprintf(buf, sizeof buf, "%g", value);
    lines_.emplace_back(key, buf);
    return *this;
}

int Output::print(int code) {
    if (opt_.json) {
        cJSON_AddNumberToObject(obj_, "result", code);
        cJSON_AddStringToObject(obj_, "meaning", code_text(code));
        char *text = cJSON_PrintUnformatted(obj_);
        printf("%s\n", text);
        free(text);
    } else if (code == 0) {
        for (const auto &l : lines_) printf("%s: %s\n", l.first.c_str(), l.second.c_str());
        if (lines_.empty()) printf("ok\n");
    }
    fflush(stdout);
    if (code != 0) fprintf(stderr, "zevcam: %s: %d (%s)\n", what_.c_str(), code, code_text(code));
    return code;
}

void Output::event() {
    if (opt_.json) {
        char *text = cJSON_PrintUnformatted(obj_);
        printf("%s\n", text);
        free(text);
    } else {
        printf("%s", what_.c_str());
        for (const auto &l : lines_) printf(" %s=%s", l.first.c_str(), l.second.c_str());
        printf("\n");
    }
    fflush(stdout);
}

bool parse_int(const std::string &text, long long lo, long long hi, long long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_hex_bytes(const std::string &text, std::vector<unsigned char> *out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        long v = strtol(pair, &end, 16);
        if (*end != '\0') return false;
        out->push_back(static_cast<unsigned char>(v));
    }
    return true;
}

std::string to_hex(const unsigned char *bytes, size_t n) {
    static const char k[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[bytes[i] >> 4];
        s += k[bytes[i] & 15];
    }
    return s;
}

int bad_argument(const char *usage) {
    fprintf(stderr, "zevcam: bad argument; usage: zevcam ADDRESS %s\n", usage);
    return 2;
}

int with_progress(const std::string &what, long long bytes, int (*fn)(void *), void *arg) {
    if (!isatty(STDERR_FILENO)) return fn(arg);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        auto t0 = std::chrono::steady_clock::now();
        const char spin[] = "|/-\\";
        for (int i = 0; !done; ++i) {
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            fprintf(stderr, "\r%c %s (%lld bytes) %.1f s ", spin[i % 4], what.c_str(), bytes, s);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int r = fn(arg);
    done = true;
    ticker.join();
    fprintf(stderr, "\r%s (%lld bytes): %s\n", what.c_str(), bytes, code_text(r));
    return r;
}

}  // namespace zevcam
