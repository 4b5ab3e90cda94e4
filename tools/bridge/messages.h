// The JSON messages the bridge publishes for camera events, and the texts they share.
#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"
#include "zev_camsdk.h"

namespace bridge {

// Gate decision carried in a plate message.
struct GateDecision {
    bool has_rule = false;
    std::string rule;  // rule name ("" for a camera's own rule)
    bool allowed = false;
};

// A plate result: every field of the record. record_id < 0: the camera gave none (together delivery).
std::string plate_json(const std::string &camera, const LprResult &r, int record_id, int full_len, int crop_len,
                       const GateDecision &gate);
std::string gpio_json(const std::string &camera, int count, const int inputs[4]);
std::string rs485_json(const std::string &camera, int channel, const unsigned char *data, int len);
// The message as published: the event id first, then the stored fields.
std::string with_event_id(const std::string &json, int64_t id);

using records::now_iso;
// Upper case (ASCII), blanks removed: the form plates are compared in.
std::string normalise_plate(const std::string &plate);
// The meaning of a library result code, in the library's words.
const char *code_text(int code);

}  // namespace bridge
