/*
 * Turns bytes into upper-case hexadecimal text and back, and decodes the byte data carried in a
 * JSON object. hex_decode_data cuts the text to its limit in a copy of its own and passes that to
 * hex_decode, which gets four bits from each character through digit. No state is kept between
 * calls.
 */
#include "support/hex.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "support/json.h"

namespace zev {

int hex_encode(const unsigned char *bytes, int count, char *text) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes == nullptr || text == nullptr || count < 0) count = 0;  // nothing to write
    for (int i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return 2 * count;
}

// "0"-"9" count 0-9, "A"-"F" and "a"-"f" count 10-15 (a - 55 is 42, 10 modulo 16); other
// characters are not refused, only taken modulo 16.
static unsigned digit(unsigned char c) {
    // A character below '0' wraps round as unsigned, which the mask absorbs: a space gives 32 -
    // 48, and so 0.
    unsigned v = (c <= '9' || c > 'f') ? unsigned(c) - 48u : unsigned(c) - 55u;
    return v & 15u;
}

int hex_decode(const char *text, unsigned char *buffer, size_t capacity, int *length) {
    if (text == nullptr || buffer == nullptr || length == nullptr || capacity == 0) return kHexNothingDecoded;
    size_t t = strlen(text);
    size_t n = t / 2;
    size_t pairs = n < capacity ? n : capacity;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < pairs; ++i)
        buffer[i] = static_cast<unsigned char>((digit(s[2 * i]) << 4) | digit(s[2 * i + 1]));
    size_t written = pairs;
    // The odd last digit has no partner and becomes a low half: "ABC" gives 0xAB, 0x0C. It is
    // dropped when the pairs already fill the buffer.
    if (n < capacity && (t & 1)) buffer[written++] = static_cast<unsigned char>(digit(s[t - 1]));
    *length = static_cast<int>(written);
    return static_cast<int>(written);
}

bool hex_decode_data(const cJSON *obj, int text_len, unsigned char *buffer, size_t capacity, int *count) {
    // At most text_len characters of "data" are used; the copy is no bigger than the text itself.
    const cJSON *data = cJSON_GetObjectItem(obj, "data");
    // Absent or non-string "data" counts as empty text, which also keeps the memcpy below from
    // touching data.
    size_t n = cJSON_IsString(data) && data->valuestring != nullptr ? strlen(data->valuestring) : 0;
    if (text_len < 0) return false;
    if (n > size_t(text_len)) n = size_t(text_len);
    char *text = static_cast<char *>(malloc(n + 1));
    if (text == nullptr) return false;
    if (n > 0) memcpy(text, data->valuestring, n);
    text[n] = '\0';
    char type[32];
    json_get_string_field(obj, "dataType", type, sizeof type);
    if (strcmp(type, "hex2string") == 0) hex_decode(text, buffer, capacity, count);
    free(text);
    return true;
}

}  // namespace zev
