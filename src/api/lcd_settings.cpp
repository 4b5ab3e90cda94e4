// Screen settings: control mode, backlight, layout, display parameters, clearing the overlay and the
// advertising pictures, and the screen exports the camera does not support.
#include <cstdio>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "proctrl/frame.h"

using namespace zev;

namespace {

const char *lcd_ctrl_mode_text(unsigned int mode) {
    switch (mode) {
        case 1: return "active";
        case 2: return "passive";
        default: return nullptr;
    }
}

const char *lcd_split_text(unsigned int split) {
    switch (split) {
        case 1: return "fullScreen";
        case 2: return "halfScreen";
        default: return nullptr;
    }
}

const char *lcd_advert_set_text(unsigned int set) {
    switch (set) {
        case 1: return "full";
        case 2: return "half";
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdCtrlMode(void *handle, unsigned int uiCtrlMode) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    const char *mode = lcd_ctrl_mode_text(uiCtrlMode);
    if (mode == nullptr) return 2;
    char body[512] = {};
    int n = snprintf(body, sizeof body, "{\n\"cmd\":\"setLcdCtrlMode\",\n\"ctrlMode\":\"%s\"\n}", mode);
    return send_plain(h, kCmdSetLcdCtrlMode, body, n);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdBkLight(void *handle, unsigned int uiLightLevel) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (uiLightLevel < 1 || uiLightLevel > 10) return 2;
    char body[512] = {};
    int n = snprintf(body, sizeof body, "{\n\"cmd\":\"setLcdBkLight\",\n\"lightLevel\":%u\n}", uiLightLevel);
    return send_plain(h, kCmdSetLcdBkLight, body, n);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSplitScreen(void *handle, unsigned int uiSplitScreen) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    const char *split = lcd_split_text(uiSplitScreen);
    if (split == nullptr) return 2;
    char body[512] = {};
    int n = snprintf(body, sizeof body, "{\n\"cmd\":\"setSplitScreen\",\n\"splitScreen\":\"%s\"\n}", split);
    return send_plain(h, kCmdSetSplitScreen, body, n);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearOsd(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    char body[128] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"clearOsd\"}");
    return send_plain(h, kCmdClearOsd, body, n);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdParam(void *handle, const LcdParam *ptLcdParam) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (ptLcdParam == nullptr) return 2;
    const LcdParam &p = *ptLcdParam;
    if (p.uiPicSwitchTime < 1 || p.uiPicSwitchTime > 300) return 2;
    if (p.uiPlateShowTime < 1 || p.uiPlateShowTime > 100) return 2;
    if (p.uiScreenDisplayDir > 1) return 2;
    if (p.uiQRCodeBgColor > 0xFFFFFFu) return 2;
    char color[8] = {};
    snprintf(color, sizeof color, "%X", p.uiQRCodeBgColor);
    char body[512] = {};
    int n = snprintf(body, sizeof body,
                     "{\n\"cmd\":\"setLcdParam\",\n\"picSwitchTime\":%u,\n\"plateShowTime\":%u,\n"
                     "\"screenDisplayDir\":\"%s\",\n\"qrCodeBgColor\":\"%s\"\n}",
                     p.uiPicSwitchTime, p.uiPlateShowTime, p.uiScreenDisplayDir == 0 ? "normal" : "invert", color);
    return send_command(h, kCmdSetLcdParam, body, n, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAdvertPic(void *handle, unsigned int uiAdvertPicType) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    const char *set = lcd_advert_set_text(uiAdvertPicType);
    if (set == nullptr) return 2;
    char body[512] = {};
    int n = snprintf(body, sizeof body, "{\n\"cmd\":\"clearAdvertPic\",\n\"advertPicType\":\"%s\"\n}", set);
    return send_plain(h, kCmdClearAdvertPic, body, n);
}

// The camera has no such functions; nothing is read, sent or logged.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTextOsd(void *) { return 13; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetPlateOsd(void *) { return 13; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_EnableAdvertPicPlay(void *) { return 13; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetAdvertPicSize(void *) { return 13; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ShowQRCodePic(void *) { return 13; }

}  // extern "C"
