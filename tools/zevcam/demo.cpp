// zevcam demo: a tour of the library against the emulated camera, started in this process.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "camsim/jpeg.h"
#include "camsim/screen_html.h"
#include "camsim/screen_state.h"
#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

const char *kDir = "zevcam-demo";

// Shared between the plate callback, which fills it, and run_demo, which waits on it. The counter
// is atomic so that the waiting loop can poll it without the lock.
struct Seen {
    std::mutex mu;  // guards plates and files
    std::vector<std::string> plates;
    std::vector<std::string> files;
    std::atomic<int> count{0};
};

void save(Seen *seen, const std::string &name, const unsigned char *bytes, int len) {
    // A result may come without a picture; then no file is written and none is counted in the
    // summary.
    if (bytes == nullptr || len <= 0) return;
    std::string path = std::string(kDir) + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes), len);
    // The lock covers just the list, not the slower file write before it.
    std::lock_guard<std::mutex> lk(seen->mu);
    seen->files.push_back(path);
}

void ZEV_STDCALL on_plate(void *user, void *, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                          int plate_len) {
    auto *seen = static_cast<Seen *>(user);
    // The counter is raised at the very end, so the current result is number count + 1, and the
    // first pictures are plate1_full.jpg and plate1_plate.jpg. This relies on the callback not
    // running twice at once.
    int n = seen->count + 1;
    printf("  plate %-8s %-6s confidence %.2f, pictures %d + %d bytes\n", r->plateNum, r->plateColor,
           static_cast<double>(r->confidence), full_len, plate_len);
    save(seen, "plate" + std::to_string(n) + "_full.jpg", full, full_len);
    save(seen, "plate" + std::to_string(n) + "_plate.jpg", plate, plate_len);
    {
        std::lock_guard<std::mutex> lk(seen->mu);
        seen->plates.push_back(r->plateNum);
    }
    // Last on purpose: when the waiting loop sees 3, the plates and files of all three results are
    // already stored.
    ++seen->count;
}

void ZEV_STDCALL on_status(void *, void *, int status, int, int) {
    printf("  status callback: camera %s\n", status ? "online" : "offline");
}

int failures = 0;
int first_failure = ZEV_OK;  // the exit status

// The old value of failures is compared, so the first code sticks. A send error followed by a
// time-out leaves the send error as exit status and failures at 2.
void failed(int code) {
    if (failures++ == 0) first_failure = code;
}

// The library call sits in the argument and has finished before this prints, so callback output
// during the call appears above the step's own line.
int step(const char *what, int code) {
    printf("%-46s %d (%s)\n", what, code, ZEV_CAMSDK_ResultText(code));
    if (code != ZEV_OK) failed(code);
    return code;
}

}  // namespace

int run_demo(const Options &opt) {
    std::string address = opt.address.empty() ? "127.0.0.77" : opt.address;
    // The result is ignored, since the directory may exist from an earlier run.
    mkdir(kDir, 0755);
    camsim::Camera cam(camsim::Config{address, 9117, "admin", "demo-password"});
    camsim::DeviceState device(cam);
    device.set_results_on_trigger(false);
    camsim::ScreenState screen;
    screen.install(cam);
    camsim::AuxServer aux;
    std::string err;
    // The auxiliary server is not started if the camera failed. The library is not initialised yet
    // at this point, so returning needs no ZEV_CAMSDK_Fini.
    if (!cam.start(&err) || !aux.start(address)) {
        fprintf(stderr, "zevcam demo: cannot start the emulated camera on %s (ports 9117, 8117): %s\n", address.c_str(),
                err.c_str());
        return ZEV_ERR_NOT_CONNECTED;
    }
    printf("emulated camera on %s (ports 9117 and 8117), user admin\n", address.c_str());

    ZEV_CAMSDK_Init();
    int ret = -1;
    void *h = ZEV_CAMSDK_Connect(address.c_str(), "admin", "demo-password", 1, 1, 0, &ret);
    if (step("connect and log in", ret) != ZEV_OK || h == nullptr) {
        ZEV_CAMSDK_Fini();
        // A null handle with a success code must not end as success, so it is reported as not
        // connected.
        return ret == ZEV_OK ? ZEV_ERR_NOT_CONNECTED : ret;
    }
    ZEV_CAMSDK_SetCamStatusCallback(h, on_status, nullptr);

    CamTime t = {2026, 12, 24, 8, 30, 0};
    step("set the camera's clock to 2026-12-24T08:30:00", ZEV_CAMSDK_SetTime(h, &t));
    CamTime back = {};
    step("read the clock back", ZEV_CAMSDK_GetTime(h, &back));
    printf("  camera clock: %s\n", time_text(back).c_str());

    // The callback gets this object's address, so it has to outlive the connection;
    // ZEV_CAMSDK_DisConnect below comes before it goes out of scope.
    Seen seen;
    // Set before subscribing, so that no result arrives without a receiver.
    ZEV_CAMSDK_SetLprRltEventCallback(h, on_plate, &seen);
    step("subscribe to plate results", ZEV_CAMSDK_RegLprResultEvent(h));
    const char *plates[][2] = {{"B7H2Q9", "blue"}, {"KX4471", "yellow"}, {"Z9C100", "green"}};
    for (const auto &p : plates) {
        camsim::PlateRecord r;
        r.plate_num = p[0];
        r.plate_color = p[1];
        device.push_plate(r);
    }
    // Up to 10 s: a busy machine (the test command runs the demo after the tests) may take its time.
    for (int i = 0; i < 1000 && seen.count < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printf("%-46s %d of 3, pictures saved under ./%s/\n", "plate results received", seen.count.load(), kDir);
    // Missing results count as one failure, and the tour goes on.
    if (seen.count < 3) failed(ZEV_ERR_TIMEOUT);

    step("open the gate (GPIO output 1 on)", ZEV_CAMSDK_SetGpioVal(h, 1, 1));

    std::string last;
    {
        // Needed even after the wait: if it timed out, a late callback may still be adding a
        // plate.
        std::lock_guard<std::mutex> lk(seen.mu);
        last = seen.plates.empty() ? "Z9C100" : seen.plates.back();
    }
    step("show the last plate with a QR code and a voice", show_demo_page(h, last));

    std::string pic = std::string(kDir) + "/advert.jpg";
    {
        camsim::JpegOptions o;
        // The temporary stream closes at the end of the statement, so the picture is completely
        // written before the upload opens it by name.
        std::ofstream(pic, std::ios::binary) << camsim::make_jpeg(1366, 768, o);
    }
    step("upload an advertising picture (1366 x 768)", ZEV_CAMSDK_UploadAdvertPic(h, 1, pic.c_str()));
    std::string html = std::string(kDir) + "/screen.html";
    std::ofstream(html, std::ios::binary) << camsim::render_screen_html(screen.snapshot());
    printf("  the screen now shows (page written to ./%s):\n", html.c_str());
    std::string page = screen.page_text();
    // Indents the page line by line. A last line without a newline ends at page.size(), and at
    // then moves past the end and stops the loop.
    for (size_t at = 0; at < page.size();) {
        size_t nl = page.find('\n', at);
        if (nl == std::string::npos) nl = page.size();
        printf("    %s\n", page.substr(at, nl - at).c_str());
        at = nl + 1;
    }

    // Zeroed so that a failed call prints empty texts. 16 bytes hold a dotted IPv4 address of 15
    // characters and its terminator.
    char a1[16] = {}, a2[16] = {}, a3[16] = {}, id[64] = {};
    step("read the network settings (auxiliary channel)", ZEV_CAMSDK_GetNetCfg(address.c_str(), a1, a2, a3, id));
    printf("  addresses %s %s %s, device id %s\n", a1, a2, a3, id);

    // The client side closes first, while the emulated camera still runs. The summary then reads
    // seen.files without the lock, which relies on the callbacks having ended here.
    step("disconnect", ZEV_CAMSDK_DisConnect(h));
    ZEV_CAMSDK_Fini();
    aux.stop();
    cam.stop();
    printf("\nsummary: %d plate results, %zu pictures saved, %zu commands sent, %d step(s) failed\n", seen.count.load(),
           seen.files.size(), cam.received().size(), failures);
    return first_failure;
}

}  // namespace zevcam
