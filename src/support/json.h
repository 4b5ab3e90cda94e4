// JSON helpers shared by every message builder and reply reader.
#pragma once

#include <cstddef>

struct cJSON;

namespace zev {

// Writes text into out as the inside of a JSON string (quotation marks, backslashes and control
// characters escaped), NUL-terminated. Returns the length written, or kJsonNoRoom (out left as an
// empty text) when it does not fit in cap bytes.
constexpr int kJsonNoRoom = -1;
int json_escape(const char *text, char *out, size_t cap);
// Length the escaped form of text takes, without the NUL.
size_t json_escaped_len(const char *text);

// Case-blind member lookup. kFieldFound when found (a member that is no number stores 0),
// kFieldMissing otherwise; *out is set to 0 first.
constexpr int kFieldFound = 0;
constexpr int kFieldMissing = -1;
int json_get_int_field(const cJSON *obj, const char *key, int *out);
// Copies a text member, cut to capacity - 1 and NUL-terminated; an empty text when it is absent or
// no text. Does nothing if any argument is NULL or capacity is 0.
void json_get_string_field(const cJSON *obj, const char *key, char *dest, size_t capacity);

// The last member of obj keyed exactly key (letter case counts) that is of the given type (a text
// member: one with its text); nullptr when there is none. The replies read by exact key use it.
enum class JsonType { any, number, text };
const cJSON *json_exact_member(const cJSON *obj, const char *key, JsonType type = JsonType::any);
// The text of a member json_exact_member found, or "" for none or a member that is no text.
const char *json_text_or_empty(const cJSON *item);

// Integer value of a number item, saturated to the int range (cJSON's valueint does the same).
int json_int(const cJSON *item);

}  // namespace zev
