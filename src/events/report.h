// Shared by the report parsers: a report body is its JSON text, then (in reports with pictures) a
// NUL and binary bytes. The receive path does not terminate it.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>

namespace zev {

// Length of the JSON text: the bytes up to the first NUL or up to length, whichever comes first.
inline size_t report_text_len(const unsigned char *body, int length) {
    if (body == nullptr || length < 0) length = 0;
    const void *nul = length > 0 ? memchr(body, 0, size_t(length)) : nullptr;
    return nul != nullptr ? size_t(static_cast<const unsigned char *>(nul) - body) : size_t(length);
}

// Parses the JSON text of a report without reading past length; nullptr when it is no JSON.
inline cJSON *report_parse(const unsigned char *body, int length) {
    if (body == nullptr) return nullptr;
    return cJSON_ParseWithLength(reinterpret_cast<const char *>(body), report_text_len(body, length));
}

}  // namespace zev
