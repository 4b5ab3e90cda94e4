// zevcam demo: a tour of the library against the emulated camera, started in this process.
#include <chrono>
#include <cstdio>
#include <thread>

#include "camsim/camera.h"
#include "zev_camsdk.h"
#include "zevcam/codes.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

void ZEV_STDCALL on_status(void *, void *, int status, int, int) {
    printf("  status callback: camera %s\n", status ? "online" : "offline");
}

bool step(const char *what, int code) {
    printf("%-44s %d (%s)\n", what, code, code_text(code));
    return code == 0;
}

}  // namespace

int run_demo(const Options &opt) {
    std::string address = opt.address.empty() ? "127.0.0.77" : opt.address;
    camsim::Camera cam(camsim::Config{address, 9117, "admin", "demo-password"});
    std::string err;
    if (!cam.start(&err)) {
        fprintf(stderr, "zevcam demo: cannot start the emulated camera on %s:9117: %s\n", address.c_str(), err.c_str());
        return 8;
    }
    printf("emulated camera listening on %s:9117 (user admin)\n", address.c_str());
    ZEV_CAMSDK_Init();
    int ret = -1;
    void *h = ZEV_CAMSDK_Connect(address.c_str(), "admin", "demo-password", 1, 1, 0, &ret);
    if (!step("connect and log in", ret) || h == nullptr) {
        ZEV_CAMSDK_Fini();
        return ret == 0 ? 8 : ret;
    }
    ZEV_CAMSDK_SetCamStatusCallback(h, on_status, nullptr);
    int status = -1;
    ZEV_CAMSDK_GetStatus(h, &status);
    printf("%-44s %d\n", "status", status);
    printf("camera drops the connection; the library reconnects\n");
    cam.drop_connection();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ZEV_CAMSDK_GetStatus(h, &status);
        if (status == 1 && cam.count(50000) >= 2) break;
    }
    printf("%-44s %d\n", "status after the reconnect", status);
    printf("%-44s %zu\n", "heartbeats the camera received", cam.count(50002));
    step("disconnect", ZEV_CAMSDK_DisConnect(h));
    ZEV_CAMSDK_Fini();
    cam.stop();
    printf("done\n");
    return status == 1 ? 0 : 8;
}

}  // namespace zevcam
