// zevcam-sim's lines on standard output.
#include <cstdio>
#include <mutex>

#include "camsim/sim/program.h"

namespace zevsim {

namespace {
std::mutex g_out;  // one line at a time on standard output
}

// The lock covers the text, its newline and the flush, so lines from two threads cannot mix. The
// flush makes a line visible at once when the output is a pipe.
void out_line(const std::string &s) {
    std::lock_guard<std::mutex> lk(g_out);
    fwrite(s.data(), 1, s.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string compact(const camsim::Message &m) {
    std::string json = m.json();
    std::string out;
    for (char c : json)
        if (c != '\n' && c != '\r' && c != '\t') out += c;
    size_t p = out.find("\"passwd\":\"");
    if (p != std::string::npos) {
        // 10 is the length of the searched text "passwd":" with its quotes, so s is the value's
        // first character. Masking comes before the cut to 300, which could otherwise remove the
        // closing quote this search needs.
        size_t s = p + 10, e = out.find('"', s);
        if (e != std::string::npos) out.replace(s, e - s, "***");
    }
    if (out.size() > 300) out = out.substr(0, 300) + "...";
    if (m.body.size() > json.size()) out += " +" + std::to_string(m.body.size() - json.size() - 1) + " bytes";
    return out;
}

}  // namespace zevsim
