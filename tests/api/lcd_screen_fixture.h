// A library connected to an emulated camera whose gate screen keeps its state.
#pragma once

#include "camsim/screen_state.h"
#include "common/camera_fixture.h"

namespace camtest {

class ScreenFixture : public CameraFixture {
  protected:
    camsim::ScreenState screen;
    void SetUp() override {
        CameraFixture::SetUp();
        screen.install(cam);
        connect();
    }
};

}  // namespace camtest
