/*
 * Turns camera events into JSON text. The record builders return a cJSON tree, owned by a smart
 * pointer until print has made a string of it; with_event_id then puts the id in front by editing
 * that string, without parsing it again, so the text must begin with its opening brace.
 */
#include "bridge/messages.h"

#include <cJSON.h>

#include <memory>

namespace bridge {

namespace {

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A null tree or a failed print gives "{}", which with_event_id handles as an object without
// fields.
std::string print(cJSON *j) {
    char *s = cJSON_PrintUnformatted(j);
    std::string out = s ? s : "{}";
    cJSON_free(s);
    return out;
}

}  // namespace

std::string normalise_plate(const std::string &plate) {
    std::string s;
    for (unsigned char c : plate) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // Bytes outside a to z pass unchanged, hyphens included: "ab 1-2" becomes "AB1-2".
        s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    }
    return s;
}

std::string plate_json(const std::string &camera, const LprResult &r, int record_id, int full_len, int crop_len,
                       const GateDecision &gate) {
    JsonPtr o(records::plate_record(camera, r, record_id, full_len, crop_len));
    if (o && gate.has_rule) {
        cJSON *g = cJSON_AddObjectToObject(o.get(), "gate");
        cJSON_AddStringToObject(g, "rule", gate.rule.c_str());
        cJSON_AddBoolToObject(g, "allowed", gate.allowed);
    }
    return print(o.get());
}

std::string gpio_json(const std::string &camera, int count, const int inputs[4]) {
    JsonPtr o(records::gpio_record(camera, count, inputs));
    return print(o.get());
}

std::string rs485_json(const std::string &camera, int channel, const unsigned char *data, int len) {
    JsonPtr o(records::rs485_record(camera, channel, data, len));
    return print(o.get());
}

std::string with_event_id(const std::string &json, int64_t id) {
    std::string head = "{\"event_id\":" + std::to_string(id);
    // An empty object has no field to follow a comma. Otherwise {"a":1} with id 7 becomes
    // {"event_id":7,"a":1}.
    if (json.size() <= 2) return head + "}";
    return head + "," + json.substr(1);
}

const char *code_text(int code) { return ZEV_CAMSDK_ResultText(code); }

}  // namespace bridge
