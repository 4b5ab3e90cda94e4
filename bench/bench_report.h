// Latency statistics, the command-line flags of a benchmark and its table / JSON output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Turns raw samples into summary figures, reads a benchmark's flags and prints its results.
// Samples go through summarize into a Stats, and add_stats turns that into p50, p99 and max rows;
// min and mean stay with the caller. Report keeps every figure as ready-made text in the order it
// was added, so nothing appears until print, which walks the same rows for either format.
struct Stats {
    size_t n = 0;
    double min = 0, p50 = 0, p99 = 0, max = 0, mean = 0;
};

// Nearest-rank percentiles of samples (any unit).
inline Stats summarize(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    // No samples gives n = 0 and zeros throughout; going on would read front() of an empty vector
    // and divide by zero.
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto rank = [&](double q) {
        // The rank counts from 1, hence the i - 1. With 10 samples p50 has rank 5 and is v[4], and
        // p99 has ceil(9.9) = 10 and is v[9], the maximum. Every result is a real sample, not an
        // interpolation.
        size_t i = static_cast<size_t>(std::ceil(q * v.size()));
        return v[i == 0 ? 0 : i - 1];
    };
    s.min = v.front();
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    s.max = v.back();
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / v.size();
    return s;
}

// Command-line flags: --name value or --name=value, and bare --flag.
class Args {
  public:
    Args(int argc, char **argv) : v_(argv + 1, argv + argc) {}
    // Matches the bare form exactly: --name=value does not count as the flag being present.
    bool has(const std::string &name) const {
        for (const auto &a : v_)
            if (a == "--" + name) return true;
        return false;
    }
    std::string get(const std::string &name, const std::string &def) const {
        std::string k = "--" + name;
        for (size_t i = 0; i < v_.size(); ++i) {
            // The word after --name is taken as its value whatever it looks like. The first match
            // from the left wins, and a --name that ends the line falls through to def.
            if (v_[i] == k && i + 1 < v_.size()) return v_[i + 1];
            if (v_[i].compare(0, k.size() + 1, k + "=") == 0) return v_[i].substr(k.size() + 1);
        }
        return def;
    }
    long num(const std::string &name, long def) const { return atol(get(name, std::to_string(def)).c_str()); }

  private:
    std::vector<std::string> v_;
};

// Figures of one run, printed as an aligned table or as one JSON object.
class Report {
  public:
    explicit Report(std::string name) : name_(std::move(name)) {}
    void section(const std::string &title) { rows_.push_back(Row{"", title, "", "", true}); }
    void add(const std::string &key, const std::string &label, double value, const std::string &unit,
             int decimals = 1) {
        char buf[64];
        // JSON has no notation for infinity or NaN, so such a value becomes the bare word null,
        // which print leaves unquoted like a number.
        if (std::isfinite(value))
            snprintf(buf, sizeof buf, "%.*f", decimals, value);
        else
            snprintf(buf, sizeof buf, "null");
        rows_.push_back(Row{key, label, buf, unit, false, true});
    }
    void add_int(const std::string &key, const std::string &label, long long value, const std::string &unit = "") {
        rows_.push_back(Row{key, label, std::to_string(value), unit, false, true});
    }
    void add_text(const std::string &key, const std::string &label, const std::string &value) {
        rows_.push_back(Row{key, label, value, "", false, false});
    }
    void add_stats(const std::string &key, const std::string &label, const Stats &s, const std::string &unit,
                   int decimals = 1) {
        add(key + "_p50", label + " p50", s.p50, unit, decimals);
        add(key + "_p99", label + " p99", s.p99, unit, decimals);
        add(key + "_max", label + " max", s.max, unit, decimals);
    }

    void print(bool json) const {
        if (json) {
            std::string out =
                "{\"benchmark\":\"" + name_ + "\",\"nproc\":" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
            for (const auto &r : rows_) {
                // JSON leaves out headings, labels and units, so a key has to identify its figure
                // by itself. Keys are pasted in unescaped and must be plain text.
                if (r.heading) continue;
                out += ",\"" + r.key + "\":";
                out += r.numeric ? r.value : "\"" + escape(r.value) + "\"";
            }
            out += "}\n";
            fputs(out.c_str(), stdout);
            return;
        }
        size_t w = 0;
        for (const auto &r : rows_)
            if (!r.heading) w = std::max(w, r.label.size());
        printf("%s (nproc %ld)\n", name_.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
        for (const auto &r : rows_) {
            if (r.heading) {
                printf("\n  %s\n", r.label.c_str());
                continue;
            }
            printf("    %-*s %14s %s\n", static_cast<int>(w), r.label.c_str(), r.value.c_str(), r.unit.c_str());
        }
        fflush(stdout);
    }

  private:
    struct Row {
        std::string key, label, value, unit;
        bool heading;
        bool numeric = false;
    };
    static std::string escape(const std::string &s) {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\') o += '\\';
            // Control characters are dropped, not escaped. The cast keeps UTF-8 text whole: where
            // char is signed, its bytes would be negative and be dropped too.
            if (static_cast<unsigned char>(c) < 0x20) continue;
            o += c;
        }
        return o;
    }
    std::string name_;
    std::vector<Row> rows_;
};

}  // namespace bench
