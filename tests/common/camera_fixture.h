// A library started with one emulated camera on the test's own loopback address.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace camtest {

class CameraFixture : public ::testing::Test {
  protected:
    std::string addr = unique_address();
    camsim::Camera cam{camsim::Config{addr, 9117, "admin", "pw"}};
    LogCapture log;
    void *handle = nullptr;

    void SetUp() override {
        ZEV_CAMSDK_Init();
        log.attach();
        std::string err;
        ASSERT_TRUE(cam.start(&err)) << err;
    }
    void TearDown() override {
        if (handle != nullptr) ZEV_CAMSDK_DisConnect(handle);
        handle = nullptr;
        cam.stop();
        ZEV_CAMSDK_Fini();
    }
    // Connects with the camera's credentials; fails the test when that does not work.
    void *connect(int full_pic = 1, int plate_pic = 1, int send_type = 0) {
        int ret = -1;
        handle = ZEV_CAMSDK_Connect(addr.c_str(), "admin", "pw", full_pic, plate_pic, send_type, &ret);
        EXPECT_NE(handle, nullptr) << "Connect gave " << ret;
        return handle;
    }
    // The last message the camera received with this id.
    camsim::Message last(uint32_t cmd_id) {
        auto all = cam.received(cmd_id);
        if (all.empty()) {
            ADD_FAILURE() << "the camera received no message " << cmd_id;
            return camsim::Message{};
        }
        return all.back();
    }
};

// Status reports made through the status callback.
struct StatusLog {
    std::mutex mu;  // guards events
    std::vector<int> events;
    static void ZEV_STDCALL cb(void *user, void *, int status, int r1, int r2) {
        auto *self = static_cast<StatusLog *>(user);
        std::lock_guard<std::mutex> lk(self->mu);
        self->events.push_back(r1 == 0 && r2 == 0 ? status : -100);
    }
    std::vector<int> get() {
        std::lock_guard<std::mutex> lk(mu);
        return events;
    }
};

}  // namespace camtest
