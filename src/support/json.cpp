/*
 * Escapes text for use inside a JSON string and reads typed fields out of parsed cJSON objects.
 * escape_one picks the form of a single character; json_escape writes those forms and
 * json_escaped_len adds up their lengths, so the two agree. The readers answer a missing or
 * wrongly typed field with a default or a status.
 */
#include "support/json.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

namespace zev {

// Lengths of the forms a character takes: itself, a backslash pair, a \u escape.
constexpr size_t kPlainLen = 1;
constexpr size_t kPairLen = 2;
constexpr size_t kUnicodeLen = 6;

static size_t escape_one(unsigned char c, char *buf) {
    switch (c) {
        case '"': return (void)memcpy(buf, "\\\"", kPairLen), kPairLen;
        case '\\': return (void)memcpy(buf, "\\\\", kPairLen), kPairLen;
        case '\b': return (void)memcpy(buf, "\\b", kPairLen), kPairLen;
        case '\f': return (void)memcpy(buf, "\\f", kPairLen), kPairLen;
        case '\n': return (void)memcpy(buf, "\\n", kPairLen), kPairLen;
        case '\r': return (void)memcpy(buf, "\\r", kPairLen), kPairLen;
        case '\t': return (void)memcpy(buf, "\\t", kPairLen), kPairLen;
        default:
            if (c < 0x20) {
                snprintf(buf, kUnicodeLen + 1, "\\u%04x", c);
                return kUnicodeLen;
            }
            // Bytes from 0x80 up pass unchanged, so UTF-8 text stays intact.
            buf[0] = static_cast<char>(c);
            return kPlainLen;
    }
}

int json_escape(const char *text, char *out, size_t cap) {
    if (out == nullptr || cap == 0) return kJsonNoRoom;
    out[0] = '\0';
    if (text == nullptr) text = "";
    size_t o = 0;
    char buf[8];
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        size_t n = escape_one(*p, buf);
        // The extra 1 keeps room for the NUL. With cap 4, a"b takes 1 + 2 + 1 characters plus the
        // NUL, so the b fails and the output is emptied rather than left cut short.
        if (o + n + 1 > cap) {
            out[0] = '\0';
            return kJsonNoRoom;
        }
        memcpy(out + o, buf, n);
        o += n;
    }
    out[o] = '\0';
    return static_cast<int>(o);
}

// The NUL is not counted: json_escape needs a cap of at least this plus 1.
size_t json_escaped_len(const char *text) {
    if (text == nullptr) text = "";
    size_t n = 0;
    char buf[8];
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) n += escape_one(*p, buf);
    return n;
}

int json_int(const cJSON *item) { return item != nullptr && cJSON_IsNumber(item) ? item->valueint : 0; }

// A field that is present but not a number still gives kFieldFound, with 0 in *out.
int json_get_int_field(const cJSON *obj, const char *key, int *out) {
    if (obj == nullptr || key == nullptr || out == nullptr) return kFieldMissing;
    *out = 0;
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    if (item == nullptr) return kFieldMissing;
    *out = json_int(item);
    return kFieldFound;
}

// Names are compared with case, unlike in cJSON_GetObjectItem. Among duplicates the last one of
// the wanted type wins. The result still belongs to obj.
const cJSON *json_exact_member(const cJSON *obj, const char *key, JsonType type) {
    if (obj == nullptr || key == nullptr) return nullptr;
    const cJSON *found = nullptr;
    for (const cJSON *item = obj->child; item != nullptr; item = item->next) {
        if (item->string == nullptr || strcmp(item->string, key) != 0) continue;
        if (type == JsonType::number && !cJSON_IsNumber(item)) continue;
        if (type == JsonType::text && (!cJSON_IsString(item) || item->valuestring == nullptr)) continue;
        found = item;
    }
    return found;
}

const char *json_text_or_empty(const cJSON *item) {
    return item != nullptr && cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

void json_get_string_field(const cJSON *obj, const char *key, char *dest, size_t capacity) {
    if (obj == nullptr || key == nullptr || dest == nullptr || capacity == 0) return;
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    if (item == nullptr || !cJSON_IsString(item) || item->valuestring == nullptr) {
        dest[0] = '\0';
        return;
    }
    size_t n = strlen(item->valuestring);
    // Cuts by bytes, so a multi-byte character can be split: capacity 4 turns "hello" into "hel".
    if (n > capacity - 1) n = capacity - 1;
    memcpy(dest, item->valuestring, n);
    dest[n] = '\0';
}

}  // namespace zev
