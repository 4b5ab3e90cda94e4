// The discovery messages against the rules Home Assistant applies to them: topic shape, the keys
// each platform needs, default_entity_id of the form domain.slug, no object_id (removed in
// 2026.4), origin, and availability of the bridge and the camera together.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "bridge/config.h"
#include "bridge/discovery.h"

namespace {

// Sets only the fields the discovery messages are checked against, without going through the YAML
// parser. Each pair is a camera's name and its gpio_events flag, and their order is kept because
// the test compares message i with camera i.
bridge::Config config_of(const std::vector<std::pair<std::string, bool>> &cameras) {
    bridge::Config cfg;
    // The dot is outside the characters topic_shape allows, so this client id cannot stand in a
    // discovery topic unchanged.
    cfg.broker.client_id = "site-1.bridge";
    cfg.discovery = true;
    for (const auto &c : cameras) {
        bridge::CameraConfig cam;
        cam.name = c.first;
        cam.gpio_events = c.second;
        cfg.cameras.push_back(cam);
    }
    return cfg;
}

// A null object, an absent key and a value that is not a string all give "", so a lookup in a
// missing section fails its comparison instead of crashing the test.
std::string str(cJSON *o, const char *key) {
    cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(v) ? v->valuestring : "";
}

TEST(BridgeDiscovery, EveryMessageFollowsTheSchema) {
    // The names are chosen to collide once reduced to an id: "Lane-1", "lane_1" and "LANE 1"
    // differ only in case and separator, and the two long names only in their 256th character,
    // which shortening would cut off.
    struct Case {
        std::vector<std::pair<std::string, bool>> cameras;
        size_t components_each;  // 5, and 4 more with GPIO inputs
    } cases[] = {
        {{{"lane1", true}}, 9},
        {{{"lane1", false}, {"Lane 2", false}}, 5},
        {{{"入口-1", true}, {"出口-1", true}}, 9},
        {{{"Entry 1", false}, {"Entry.1", false}}, 5},
        {{{"Lane-1", false}, {"lane_1", false}, {"LANE 1", false}}, 5},
        {{{std::string(256, 'a'), true}, {std::string(255, 'a') + "b", true}}, 9},
    };
    // platform -> the keys it cannot do without
    const std::map<std::string, std::vector<const char *>> required = {
        {"binary_sensor", {"state_topic"}}, {"sensor", {"state_topic"}},   {"event", {"state_topic", "event_types"}},
        {"image", {"image_topic"}},         {"button", {"command_topic"}},
    };
    const std::regex topic_shape("homeassistant/device/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config");
    for (const auto &c : cases) {
        bridge::Config cfg = config_of(c.cameras);
        auto msgs = bridge::discovery_messages(cfg);
        // Must stop the test on a mismatch, since the loop below uses the message index to look up
        // the camera.
        ASSERT_EQ(msgs.size(), c.cameras.size());
        // Shared by all messages of one case, so an id repeated in another camera's message is
        // caught too; other cases start afresh.
        std::set<std::string> topics, unique_ids, entity_ids;
        for (size_t i = 0; i < msgs.size(); ++i) {
            const auto &m = msgs[i];
            SCOPED_TRACE(m.topic);
            EXPECT_TRUE(std::regex_match(m.topic, topic_shape));
            EXPECT_TRUE(topics.insert(m.topic).second) << "two cameras share a discovery topic";
            // Searching the raw text finds the key at any depth.
            EXPECT_EQ(m.payload.find("\"object_id\""), std::string::npos);
            cJSON *root = cJSON_Parse(m.payload.c_str());
            ASSERT_NE(root, nullptr);
            cJSON *dev = cJSON_GetObjectItem(root, "device");
            EXPECT_EQ(str(dev, "name"), c.cameras[i].first);
            EXPECT_GE(cJSON_GetArraySize(cJSON_GetObjectItem(dev, "identifiers")), 1);
            cJSON *origin = cJSON_GetObjectItem(root, "origin");
            EXPECT_EQ(str(origin, "name"), "zevcam-bridge");
            EXPECT_NE(str(origin, "sw_version"), "");
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(str(origin, "support_url").rfind("https://", 0), 0u);
            cJSON *cmps = cJSON_GetObjectItem(root, "components");
            ASSERT_TRUE(cJSON_IsObject(cmps));
            EXPECT_EQ(static_cast<size_t>(cJSON_GetArraySize(cmps)), c.components_each);
            cJSON *cmp = nullptr;
            cJSON_ArrayForEach(cmp, cmps) {
                std::string p = str(cmp, "platform");
                SCOPED_TRACE(cmp->string);
                // An unknown platform must end the test here, as required.at(p) would throw on it.
                ASSERT_EQ(required.count(p), 1u) << "platform " << p;
                for (const char *k : required.at(p)) EXPECT_NE(cJSON_GetObjectItem(cmp, k), nullptr) << k;
                EXPECT_TRUE(unique_ids.insert(str(cmp, "unique_id")).second) << "unique_id repeated";
                std::string eid = str(cmp, "default_entity_id");
                EXPECT_TRUE(std::regex_match(eid, std::regex(p + "\\.[a-z0-9_]+"))) << eid;
                EXPECT_TRUE(entity_ids.insert(eid).second) << eid << " repeated";
                // Matters for the 256-character names: their ids have to be shortened and still
                // differ.
                EXPECT_LE(eid.size(), 255u) << "longer than Home Assistant takes";
                cJSON *av = cJSON_GetObjectItem(cmp, "availability");
                ASSERT_TRUE(cJSON_IsArray(av));
                EXPECT_EQ(str(cJSON_GetArrayItem(av, 0), "topic"), "zevcam/bridge/status");
                EXPECT_EQ(str(cmp, "availability_mode"), "all");
                // Every entity but connectivity is unavailable while its camera is offline.
                bool connectivity = str(cmp, "device_class") == "connectivity";
                // The connectivity entity depends on the bridge alone: tied to the camera's status
                // as well, it would turn unavailable just when it should show the camera as
                // disconnected.
                EXPECT_EQ(cJSON_GetArraySize(av), connectivity ? 1 : 2);
                if (!connectivity) {
                    // State topics carry the configured name as it is, so "Lane 2" gives
                    // "zevcam/Lane 2/status", unlike the restricted discovery topic.
                    EXPECT_EQ(str(cJSON_GetArrayItem(av, 1), "topic"), "zevcam/" + c.cameras[i].first + "/status");
                }
                if (p == "event") {
                    std::set<std::string> types;
                    cJSON *t = nullptr;
                    cJSON_ArrayForEach(t, cJSON_GetObjectItem(cmp, "event_types")) types.insert(t->valuestring);
                    EXPECT_EQ(types, (std::set<std::string>{"allowed", "denied", "unknown"}));
                    EXPECT_EQ(str(cmp, "state_topic"), "zevcam/" + c.cameras[i].first + "/plate");
                }
                if (p == "sensor") {
                    EXPECT_EQ(str(cmp, "state_topic"), "zevcam/" + c.cameras[i].first + "/plate/last");
                }
            }
            // Frees the whole tree, including what dev, origin and cmps point to; the sets hold
            // copies of the strings and outlive it.
            cJSON_Delete(root);
        }
    }
}

}  // namespace
