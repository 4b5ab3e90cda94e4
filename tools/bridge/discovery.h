// Home Assistant MQTT discovery: one device message per camera (its entities as components), with
// the bridge as origin and the availability of both the bridge and the camera.
#pragma once

#include <string>
#include <vector>

#include "bridge/config.h"

namespace bridge {

struct DiscoveryMessage {
    std::string topic, payload;
};

// The discovery messages of every configured camera: DISCOVERY_PREFIX/device/NODE/CAMERA/config.
std::vector<DiscoveryMessage> discovery_messages(const Config &cfg);
// The node id of a bridge: its client id made valid.
std::string discovery_node(const std::string &client_id);

}  // namespace bridge
