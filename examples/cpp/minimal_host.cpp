// A minimal C++ host program: connect, print COUNT plate results (at most SECONDS, default 10),
// show the handle's counters and disconnect. Exit status 0 when COUNT results arrived.
// Build against an installed library: examples/cpp/CMakeLists.txt (find_package(zev_camsdk)).
// Run:   ./minimal_host_cpp 192.0.2.10 admin secret 3 10
#include <zev_camsdk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// What the callbacks share with main; the callbacks run on the camera's event thread.
struct Host {
    std::mutex mu;  // guards seen
    std::condition_variable cv;
    int seen = 0;
};

void ZEV_STDCALL on_status(void *, void *handle, int status, int, int) {
    std::printf("camera %s\n", status == ZEV_STATUS_ONLINE ? "online" : "offline");
    // Subscriptions live on the camera and are not repeated after a reconnect: subscribe again.
    if (status == ZEV_STATUS_ONLINE) ZEV_CAMSDK_RegLprResultEvent(handle);
}

void ZEV_STDCALL on_plate(void *user, void *, LprResult *result, unsigned char *, int full_len, unsigned char *,
                          int plate_len) {
    // The record and the pictures live only for the call: copy what you keep.
    std::string plate = result->plateNum, colour = result->plateColor;
    std::printf("plate %s (%s), pictures %d + %d bytes\n", plate.c_str(), colour.c_str(), full_len, plate_len);
    std::fflush(stdout);
    Host *host = static_cast<Host *>(user);
    {
        std::lock_guard<std::mutex> lk(host->mu);
        ++host->seen;
    }
    host->cv.notify_one();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ADDRESS USER PASSWORD COUNT [SECONDS]\n", argv[0]);
        return 2;
    }
    int count = std::atoi(argv[4]);
    int seconds = argc > 5 ? std::atoi(argv[5]) : 10;
    ZEV_CAMSDK_Init();
    int ret = 0;
    void *cam = ZEV_CAMSDK_Connect(argv[1], argv[2], argv[3], 1, 1, 0, &ret);
    if (cam == nullptr) {
        std::fprintf(stderr, "connect failed: %d\n", ret);
        ZEV_CAMSDK_Fini();
        return ret;
    }
    Host host;
    ZEV_CAMSDK_SetCamStatusCallback(cam, on_status, nullptr);
    ZEV_CAMSDK_SetLprRltEventCallback(cam, on_plate, &host);
    std::printf("subscribed: %d; waiting for %d plate results\n", ZEV_CAMSDK_RegLprResultEvent(cam), count);
    std::fflush(stdout);
    bool enough;
    {
        std::unique_lock<std::mutex> lk(host.mu);
        enough = host.cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return host.seen >= count; });
    }
    ZevCamStats stats;
    if (ZEV_CAMSDK_GetStats(cam, &stats) == ZEV_OK)
        std::printf("plate reports delivered %llu, dropped %llu\n", stats.lprDelivered, stats.lprDropped);
    // After DisConnect no callback runs any more, so `host` may go out of scope afterwards.
    ZEV_CAMSDK_DisConnect(cam);
    ZEV_CAMSDK_Fini();
    return enough ? 0 : 1;
}
