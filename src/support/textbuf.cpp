/*
 * Builds a text in a growing heap buffer. Every append goes through reserve, which keeps room for
 * the terminating NUL. A failure frees the text and sticks: later appends return false and release
 * returns an empty owner, so a caller may check once at the end.
 */
#include "support/textbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/json.h"

namespace zev {

TextBuf::~TextBuf() { std::free(p_); }

void TextBuf::fail() {
    std::free(p_);
    p_ = nullptr;
    len_ = 0;
    cap_ = 0;
    failed_ = true;
}

bool TextBuf::reserve(size_t extra) {
    if (failed_) return false;
    if (extra >= SIZE_MAX - len_) {
        fail();
        return false;
    }
    // With 60 bytes held and 10 more wanted, need is 71 and a capacity of 64 doubles to 128.
    size_t need = len_ + extra + 1;
    if (need <= cap_) return true;
    size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
    char *p = static_cast<char *>(std::realloc(p_, cap));
    // A failed realloc leaves the old block allocated; fail frees it.
    if (p == nullptr) {
        fail();
        return false;
    }
    p_ = p;
    cap_ = cap;
    return true;
}

bool TextBuf::add(const char *text, size_t n) {
    if (!reserve(n)) return false;
    if (n > 0) memcpy(p_ + len_, text, n);
    len_ += n;
    p_[len_] = '\0';
    return true;
}

bool TextBuf::add(const char *text) { return add(text, strlen(text)); }

bool TextBuf::addf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf, which only measures, uses up ap, so the second needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    bool ok = false;
    if (n < 0) {
        fail();
    } else if (reserve(static_cast<size_t>(n))) {
        vsnprintf(p_ + len_, static_cast<size_t>(n) + 1, fmt, again);
        len_ += static_cast<size_t>(n);
        ok = true;
    }
    va_end(again);
    return ok;
}

bool TextBuf::add_escaped(const char *text) {
    size_t n = json_escaped_len(text);
    if (!reserve(n)) return false;
    json_escape(text, p_ + len_, n + 1);
    len_ += n;
    return true;
}

void TextBuf::setlen(size_t n) {
    if (p_ == nullptr || n > len_) return;
    len_ = n;
    p_[len_] = '\0';
}

HeapText TextBuf::release() {
    if (failed_ || (p_ == nullptr && !reserve(0))) return HeapText();
    HeapText out(p_);
    // Gives up the pointer, so the destructor can't free what the caller now owns.
    p_ = nullptr;
    len_ = 0;
    cap_ = 0;
    return out;
}

}  // namespace zev
