// Hexadecimal text ("hex2string") for RS485 data and user data.
#pragma once

#include <cstddef>

namespace zev {

// Two upper-case digits per byte, high digit first; returns 2 * count. No NUL is written.
int hex_encode(const unsigned char *bytes, int count, char *text);
// Decodes pairs of digits (an odd last digit becomes one byte of its own) into at most capacity
// bytes; stores and returns the count written. kHexNothingDecoded, *length untouched, for a NULL
// pointer or capacity 0.
constexpr int kHexNothingDecoded = 0;
int hex_decode(const char *text, unsigned char *buffer, size_t capacity, int *length);

}  // namespace zev
