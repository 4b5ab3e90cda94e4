// zevcam demo on Windows: the same tour against an emulated camera that is already running
// (zevcam-sim.exe on this machine, or zevcam-sim on a Linux one).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

// Walks one camera session from login to logout, printing each call's result code and carrying on
// after failures; only a failed connection ends it early. Calls go through step(), which tallies
// failures and keeps the first failing code as the return value. Plate results arrive separately
// through on_plate(), which shares only the g_plates counter with run_demo(). That counter is
// atomic because the callback can run on another thread while run_demo() polls it.
std::atomic<int> g_plates{0};
int failures = 0;
int first_failure = ZEV_OK;

int step(const char *what, int code) {
    printf("%-46s %d (%s)\n", what, code, ZEV_CAMSDK_ResultText(code));
    // The increment runs only for a failing code, so codes OK, A, B leave failures at 2 and
    // first_failure at A.
    if (code != ZEV_OK && failures++ == 0) first_failure = code;
    return code;
}

void ZEV_STDCALL on_plate(void *, void *, LprResult *r, unsigned char *, int full_len, unsigned char *, int plate_len) {
    printf("  plate %-8s %-6s confidence %.2f, pictures %d + %d bytes\n", r->plateNum, r->plateColor,
           static_cast<double>(r->confidence), full_len, plate_len);
    // Counted after printing, so the wait in run_demo() can't end before the third plate's line is
    // out.
    ++g_plates;
}

// A baseline JPEG header of 1366 x 768 pixels: what the library measures before an upload.
const unsigned char kAdvert[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x03, 0x00, 0x05, 0x56, 0x03,
                                 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};

}  // namespace

int run_demo(const Options &opt) {
    std::string address = opt.address.empty() ? "127.0.0.77" : opt.address;
    // The camera is someone else's: its credentials come from the options or the environment, as
    // for every other command; there is no built-in password.
    if (opt.user.empty())
        return usage_error(opt, "demo logs in to a camera elsewhere: give --user and --password (or ZEVCAM_USER "
                                "and ZEVCAM_PASSWORD)");
    printf("emulated camera expected on %s (start zevcam-sim --address %s there), user %s\n", address.c_str(),
           address.c_str(), opt.user.c_str());
    ZEV_CAMSDK_Init();
    int ret = -1;
    void *h = ZEV_CAMSDK_Connect(address.c_str(), opt.user.c_str(), opt.password.c_str(), 1, 1, 0, &ret);
    // A null handle with an OK code also ends the demo; it is returned as ZEV_ERR_NOT_CONNECTED so
    // the caller doesn't see success.
    if (step("connect and log in", ret) != ZEV_OK || h == nullptr) {
        ZEV_CAMSDK_Fini();
        return ret == ZEV_OK ? ZEV_ERR_NOT_CONNECTED : ret;
    }
    CamTime t = {2026, 12, 24, 8, 30, 0};
    step("set the camera's clock to 2026-12-24T08:30:00", ZEV_CAMSDK_SetTime(h, &t));
    CamTime back = {};
    step("read the clock back", ZEV_CAMSDK_GetTime(h, &back));
    printf("  camera clock: %s\n", time_text(back).c_str());
    // The callback is set before subscribing, so the first result already has a receiver.
    ZEV_CAMSDK_SetLprRltEventCallback(h, on_plate, nullptr);
    step("subscribe to plate results", ZEV_CAMSDK_RegLprResultEvent(h));
    for (int i = 0; i < 3; ++i) step("software trigger", ZEV_CAMSDK_Trigger(h));
    // Triggers return before their plates are counted; this waits at most 500 x 10 ms, about 5
    // seconds, and stops early at three.
    for (int i = 0; i < 500 && g_plates < 3; ++i) Sleep(10);
    printf("%-46s %d of 3\n", "plate results received", g_plates.load());
    if (g_plates < 3 && failures++ == 0) first_failure = ZEV_ERR_TIMEOUT;
    step("open the gate (GPIO output 1 on)", ZEV_CAMSDK_SetGpioVal(h, 1, 1));
    step("show a plate with a QR code and a voice", show_demo_page(h, "Z9C100"));
    char pic[MAX_PATH + 32] = "zevcam-demo-advert.jpg";
    char tmp[MAX_PATH];
    // GetTempPathA ends the path with a backslash, so the format adds none; if it fails, the bare
    // name puts the file in the current directory.
    if (GetTempPathA(sizeof tmp, tmp) != 0) snprintf(pic, sizeof pic, "%szevcam-demo-advert.jpg", tmp);
    FILE *f = fopen(pic, "wb");
    if (f != nullptr) {
        fwrite(kAdvert, 1, sizeof kAdvert, f);
        fclose(f);
    }
    step("upload an advertising picture (1366 x 768)", ZEV_CAMSDK_UploadAdvertPic(h, 1, pic));
    remove(pic);
    // Zeroed so that the line below prints empty texts if the call fills nothing in.
    char a1[16] = {}, a2[16] = {}, a3[16] = {}, id[64] = {};
    step("read the network settings (auxiliary channel)", ZEV_CAMSDK_GetNetCfg(address.c_str(), a1, a2, a3, id));
    printf("  addresses %s %s %s, device id %s\n", a1, a2, a3, id);
    step("disconnect", ZEV_CAMSDK_DisConnect(h));
    ZEV_CAMSDK_Fini();
    printf("\nsummary: %d plate results, %d step(s) failed\n", g_plates.load(), failures);
    return first_failure;
}

}  // namespace zevcam
