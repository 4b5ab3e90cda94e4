// A connected library in front of an emulated camera that keeps its device state (clock, NTP,
// GPIO lines, user data, subscriptions), with helpers to script the camera's answers.
#pragma once

#include <string>

#include "camsim/device_state.h"
#include "common/camera_fixture.h"

namespace camtest {

class DeviceFixture : public CameraFixture {
  protected:
    camsim::DeviceState dev{cam};

    void SetUp() override {
        CameraFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(connect(), nullptr);
        cam.clear_received();
    }
    // The camera answers cmd_id with this result and body from now on.
    void answer(uint32_t cmd_id, const std::string &body, int32_t result = 0) {
        cam.set_handler(cmd_id, [body, result](const camsim::Message &) { return camsim::Reply{result, body}; });
    }
    // The exact body of the last message with this id, after checking its frame type.
    std::string sent(uint32_t cmd_id, uint32_t frame_type) {
        camsim::Message m = last(cmd_id);
        EXPECT_EQ(m.type, frame_type) << "command " << cmd_id;
        return m.body;
    }
};

}  // namespace camtest
