#include "bridge/discovery.h"

#include <cJSON.h>

#include <cctype>
#include <cstdio>
#include <map>

#ifndef ZEV_VERSION
#define ZEV_VERSION "0"
#endif

namespace bridge {

namespace {

// Home Assistant object ids allow letters, digits, '_' and '-'.
std::string object_id(const std::string &s) {
    std::string o;
    for (unsigned char c : s) o.push_back(isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_');
    return o;
}

// "_" and a hash (FNV-1a) of s, to tell apart ids that s's own characters no longer do.
std::string hash_tail(const std::string &s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    char tail[16];
    snprintf(tail, sizeof tail, "_%08x", h);
    return tail;
}

// A camera's object id: its name made valid. Names of other scripts ("入口-1", "出口-1" both give
// "______-1"), and names that give the same id as another camera's ("Entry 1", "Entry.1"), would
// replace each other's entities: they get a hash of the name as written behind it.
std::string camera_object_id(const std::string &name, bool clash) {
    std::string o = object_id(name);
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii && !clash) return o;
    return o + hash_tail(name);
}

// The entity id part of default_entity_id ("sensor.lane_1_last_plate"): lower case letters,
// digits and '_'.
std::string slug(const std::string &s) {
    std::string o;
    for (unsigned char c : s) o.push_back(isalnum(c) ? static_cast<char>(tolower(c)) : '_');
    return o;
}

// Home Assistant takes entity ids of up to 255 characters: the camera's part of them is cut to
// kMaxEntityPart, with a hash of the whole behind it so that long names that begin alike differ.
constexpr size_t kMaxEntityPart = 200;
std::string entity_part(const std::string &oid) {
    std::string s = slug(oid);
    if (s.size() <= kMaxEntityPart) return s;
    return s.substr(0, kMaxEntityPart - 9) + hash_tail(oid);
}

std::string json_text(cJSON *o) {
    char *s = cJSON_PrintUnformatted(o);
    std::string out = s ? s : "{}";
    cJSON_free(s);
    cJSON_Delete(o);
    return out;
}

void add_availability(cJSON *o, const std::string &bridge_status, const std::string *camera_status) {
    cJSON *av = cJSON_AddArrayToObject(o, "availability");
    cJSON *a = cJSON_CreateObject();
    cJSON_AddStringToObject(a, "topic", bridge_status.c_str());
    cJSON_AddItemToArray(av, a);
    if (camera_status != nullptr) {
        // The camera's status is "online", "offline" or why it is offline ("login refused: ...").
        a = cJSON_CreateObject();
        cJSON_AddStringToObject(a, "topic", camera_status->c_str());
        cJSON_AddStringToObject(a, "value_template", "{{ 'online' if value == 'online' else 'offline' }}");
        cJSON_AddItemToArray(av, a);
    }
    cJSON_AddStringToObject(o, "availability_mode", "all");
}

}  // namespace

std::string discovery_node(const std::string &client_id) { return object_id(client_id); }

std::vector<DiscoveryMessage> discovery_messages(const Config &cfg) {
    std::vector<DiscoveryMessage> out;
    const std::string node = discovery_node(cfg.broker.client_id);
    const std::string bridge_status = cfg.prefix + "/bridge/status";
    // Entity ids are lower case: names that differ in case or punctuation alone ("Lane-1",
    // "lane_1") would share them even where their object ids differ.
    std::map<std::string, int> plain;  // entity id part made of the name alone -> cameras that give it
    for (const auto &c : cfg.cameras) ++plain[slug(object_id(c.name))];
    for (const auto &c : cfg.cameras) {
        const std::string oid = camera_object_id(c.name, plain[slug(object_id(c.name))] > 1);
        const std::string uid = node + "_" + oid;
        auto topic = [&](const char *leaf) { return cfg.prefix + "/" + c.name + "/" + leaf; };
        const std::string status = topic("status");
        const std::string entity_base = entity_part(oid);

        cJSON *root = cJSON_CreateObject();
        cJSON *dev = cJSON_AddObjectToObject(root, "device");
        cJSON *ids = cJSON_AddArrayToObject(dev, "identifiers");
        cJSON_AddItemToArray(ids, cJSON_CreateString(uid.c_str()));
        cJSON_AddStringToObject(dev, "name", c.name.c_str());
        cJSON_AddStringToObject(dev, "manufacturer", "ZEV");
        cJSON_AddStringToObject(dev, "model", "LPR camera");
        cJSON *origin = cJSON_AddObjectToObject(root, "origin");
        cJSON_AddStringToObject(origin, "name", "zevcam-bridge");
        cJSON_AddStringToObject(origin, "sw_version", ZEV_VERSION);
        cJSON_AddStringToObject(origin, "support_url", "https://github.com/zev-camsdk/zev_camsdk");
        cJSON_AddNumberToObject(root, "qos", 1);
        cJSON *cmps = cJSON_AddObjectToObject(root, "components");
        auto component = [&](const char *platform, const char *entity, const char *title, bool camera_availability) {
            cJSON *o = cJSON_AddObjectToObject(cmps, (oid + "_" + entity).c_str());
            cJSON_AddStringToObject(o, "platform", platform);
            cJSON_AddStringToObject(o, "name", title);
            cJSON_AddStringToObject(o, "unique_id", (uid + "_" + entity).c_str());
            cJSON_AddStringToObject(o, "default_entity_id",
                                    (std::string(platform) + "." + entity_base + "_" + entity).c_str());
            add_availability(o, bridge_status, camera_availability ? &status : nullptr);
            return o;
        };
        // Connectivity follows the bridge alone: an offline camera shows "disconnected", not unknown.
        cJSON *o = component("binary_sensor", "connectivity", "Connected", false);
        cJSON_AddStringToObject(o, "device_class", "connectivity");
        cJSON_AddStringToObject(o, "state_topic", status.c_str());
        cJSON_AddStringToObject(o, "value_template", "{{ 'ON' if value == 'online' else 'OFF' }}");

        o = component("sensor", "last_plate", "Last plate", true);
        cJSON_AddStringToObject(o, "state_topic", topic("plate/last").c_str());
        cJSON_AddStringToObject(o, "value_template", "{{ value_json.plate }}");
        cJSON_AddStringToObject(o, "json_attributes_topic", topic("plate/last").c_str());
        cJSON_AddStringToObject(o, "icon", "mdi:car");

        // One event per plate result, typed by the gate rule's decision ("unknown": no rule).
        o = component("event", "plate", "Plate", true);
        cJSON_AddStringToObject(o, "state_topic", topic("plate").c_str());
        cJSON *types = cJSON_AddArrayToObject(o, "event_types");
        for (const char *t : {"allowed", "denied", "unknown"}) cJSON_AddItemToArray(types, cJSON_CreateString(t));
        cJSON_AddStringToObject(o, "value_template",
                                "{{ {'event_type': ('unknown' if value_json.gate is not defined else "
                                "('allowed' if value_json.gate.allowed else 'denied')), 'plate': value_json.plate, "
                                "'event_id': value_json.event_id} | to_json }}");

        o = component("image", "crop", "Last plate picture", true);
        cJSON_AddStringToObject(o, "image_topic", topic("plate/crop").c_str());
        cJSON_AddStringToObject(o, "content_type", "image/jpeg");

        o = component("button", "open_gate", "Open gate", true);
        cJSON_AddStringToObject(o, "command_topic", topic("cmd/gate").c_str());
        cJSON_AddStringToObject(o, "payload_press", "{}");
        cJSON_AddStringToObject(o, "icon", "mdi:boom-gate-up");

        if (c.gpio_events) {
            for (int i = 0; i < 4; ++i) {
                std::string entity = "input_" + std::to_string(i + 1);
                std::string title = "Input " + std::to_string(i + 1);
                o = component("binary_sensor", entity.c_str(), title.c_str(), true);
                cJSON_AddStringToObject(o, "state_topic", topic("gpio").c_str());
                cJSON_AddStringToObject(
                    o, "value_template",
                    ("{{ 'ON' if value_json.inputs[" + std::to_string(i) + "] else 'OFF' }}").c_str());
            }
        }
        out.push_back({cfg.discovery_prefix + "/device/" + node + "/" + oid + "/config", json_text(root)});
    }
    return out;
}

}  // namespace bridge
