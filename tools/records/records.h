// The library's records as JSON, in the one vocabulary that zevcam --json and the bridge's MQTT
// payloads share: key names, ISO 8601 times with their UTC offset, hexadecimal data, the words for
// triggers, ports and screen text sizes, result codes by number, name and meaning.
#pragma once

#include <cstddef>
#include <string>

#include "zev_camsdk.h"

struct cJSON;

namespace records {

// A camera time (local) in ISO 8601 with this host's UTC offset for that time,
// "2026-12-25T08:30:05+08:00"; "" when it is no valid date (a camera that sent none).
std::string iso_time(const CamTime &t);
// This host's clock now, with milliseconds: "2026-12-25T08:30:05.123+08:00".
std::string now_iso();
// "video", "hardware", "software", "snapshot", else "unknown".
const char *trigger_name(int trigger);
// "RS485-1" for channel 0, "RS485-2" for 1.
const char *port_name(int channel);
// "large", "medium", "small" for the font sizes 0, 1, 2; nullptr for another.
const char *font_size_name(unsigned size);
// The font size of a word of font_size_name; -1 for another text.
int font_size_of(const std::string &word);
// text as valid UTF-8: a byte outside a well-formed sequence becomes U+FFFD (what a host or a
// camera gave may be any bytes; JSON must be UTF-8).
std::string utf8_text(const std::string &text);
// Well-formed UTF-8 (no overlong form, surrogate, nor code point beyond U+10FFFF), as JSON must be.
bool utf8_valid(const std::string &text);
// Two upper-case hexadecimal digits a byte.
std::string hex_text(const unsigned char *data, size_t len);
// "ZEV_ERR_TIMEOUT" for ZEV_ERR_TIMEOUT; "ZEV_ERR_UNKNOWN" for a code the library does not define.
const char *code_name(int code);

// New objects (the caller deletes them). camera: the camera's name or address.
// A plate result; record_id < 0: the camera gave none (results delivered with their pictures).
cJSON *plate_record(const std::string &camera, const LprResult &r, int record_id, int full_size, int crop_size);
cJSON *gpio_record(const std::string &camera, int count, const int inputs[4]);
cJSON *rs485_record(const std::string &camera, int channel, const unsigned char *data, int len);
// Adds "code", "name" and "meaning" (the library's text) to obj.
void add_result(cJSON *obj, int code);

}  // namespace records
