// A growable text for messages built piece by piece, in the manner of curl's dynbuf: always
// NUL-terminated, appended to with printf-style formatting. An append that runs out of memory
// fails and empties the buffer, and every later append fails too, so a builder checks once, at the
// end (failed()).
#pragma once

#include <cstddef>

#include "support/owned.h"

namespace zev {

class TextBuf {
  public:
    TextBuf() = default;
    ~TextBuf();
    TextBuf(const TextBuf &) = delete;
    TextBuf &operator=(const TextBuf &) = delete;

    bool add(const char *text, size_t n);
    bool add(const char *text);
    __attribute__((format(printf, 2, 3))) bool addf(const char *fmt, ...);
    // Appends text as the inside of a JSON string (see json_escape).
    bool add_escaped(const char *text);
    // Cuts the text back to its first n bytes (n at most len()).
    void setlen(size_t n);

    const char *text() const { return p_ != nullptr ? p_ : ""; }
    size_t len() const { return len_; }
    bool failed() const { return failed_; }
    // The text as a malloc'd string (an empty one for an empty buffer); empty when memory ran out.
    HeapText release();

  private:
    bool reserve(size_t extra);
    void fail();

    char *p_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

}  // namespace zev
