// Hexadecimal text ("hex2string") for RS485 data and user data.
#pragma once

#include <cstddef>

struct cJSON;

namespace zev {

// Two upper-case digits per byte, high digit first; returns 2 * count. No NUL is written.
int hex_encode(const unsigned char *bytes, int count, char *text);
// Decodes pairs of digits (an odd last digit becomes one byte of its own) into at most capacity
// bytes; stores and returns the count written. kHexNothingDecoded, *length untouched, for a NULL
// pointer or capacity 0.
constexpr int kHexNothingDecoded = 0;
int hex_decode(const char *text, unsigned char *buffer, size_t capacity, int *length);

// Byte data as the camera sends it: "data" (at most text_len characters of it) decoded into buffer
// when "dataType" is "hex2string", the count in *count (left alone otherwise). False when text_len
// is negative or the text cannot be copied. RS485 reports and the user-data reply use it.
bool hex_decode_data(const cJSON *obj, int text_len, unsigned char *buffer, size_t capacity, int *count);

}  // namespace zev
