// Screen settings: control mode, backlight, layout, display parameters, clearing the overlay and the
// advertising pictures, and the screen exports the camera does not support.
#include <cstdio>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "proctrl/protocol.h"

using namespace zev;

namespace {

// Turns each screen setting into a small JSON command for the camera. The exports that send
// something share one path: take a hold on the handle, check the arguments, then format the body
// and send it through sdk_send_commandf, whose result goes back to the host unchanged. The small
// text functions double as range checks, since a number without a word yields nullptr and the
// export answers ZEV_ERR_PARAM before anything is sent.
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
    if (h == nullptr) return ZEV_ERR_HANDLE;
    const char *mode = lcd_ctrl_mode_text(uiCtrlMode);
    if (mode == nullptr) return ZEV_ERR_PARAM;
    return sdk_send_commandf(h, kCmdSetLcdCtrlMode, "{\n\"cmd\":\"setLcdCtrlMode\",\n\"ctrlMode\":\"%s\"\n}", mode);
}

// The level goes out as a bare JSON number, so the range check is the only filter: 1 and 10 pass,
// 0 and 11 give ZEV_ERR_PARAM.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdBkLight(void *handle, unsigned int uiLightLevel) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (uiLightLevel < 1 || uiLightLevel > 10) return ZEV_ERR_PARAM;
    return sdk_send_commandf(h, kCmdSetLcdBkLight, "{\n\"cmd\":\"setLcdBkLight\",\n\"lightLevel\":%u\n}", uiLightLevel);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSplitScreen(void *handle, unsigned int uiSplitScreen) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    const char *split = lcd_split_text(uiSplitScreen);
    if (split == nullptr) return ZEV_ERR_PARAM;
    return sdk_send_commandf(h, kCmdSetSplitScreen, "{\n\"cmd\":\"setSplitScreen\",\n\"splitScreen\":\"%s\"\n}", split);
}

// The body is used as a format string without arguments, so it must stay free of percent signs.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearOsd(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    return sdk_send_commandf(h, kCmdClearOsd, "{\"cmd\":\"clearOsd\"}");
}

// All four fields are checked before formatting, so one bad value means that none of the settings
// is sent. The handle is tested first: a dead handle with a null record gives ZEV_ERR_HANDLE.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdParam(void *handle, const LcdParam *ptLcdParam) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (ptLcdParam == nullptr) return ZEV_ERR_PARAM;
    const LcdParam &p = *ptLcdParam;
    if (p.uiPicSwitchTime < 1 || p.uiPicSwitchTime > 300) return ZEV_ERR_PARAM;
    if (p.uiPlateShowTime < 1 || p.uiPlateShowTime > 100) return ZEV_ERR_PARAM;
    if (p.uiScreenDisplayDir > 1) return ZEV_ERR_PARAM;
    if (p.uiQRCodeBgColor > 0xFFFFFFu) return ZEV_ERR_PARAM;
    // The largest colour let through, 0xFFFFFF, prints as six digits, which fits with its NUL. %X
    // adds no leading zeros: 0x00FF00 becomes "FF00".
    char color[8] = {};
    snprintf(color, sizeof color, "%X", p.uiQRCodeBgColor);
    return sdk_send_commandf(h, kCmdSetLcdParam,
                             "{\n\"cmd\":\"setLcdParam\",\n\"picSwitchTime\":%u,\n\"plateShowTime\":%u,\n"
                             "\"screenDisplayDir\":\"%s\",\n\"qrCodeBgColor\":\"%s\"\n}",
                             p.uiPicSwitchTime, p.uiPlateShowTime, p.uiScreenDisplayDir == 0 ? "normal" : "invert",
                             color);
}

// Takes the same numbers as the split screen setting but sends other words: 1 is "full" here and
// "fullScreen" there, so the two tables cannot be merged.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAdvertPic(void *handle, unsigned int uiAdvertPicType) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    const char *set = lcd_advert_set_text(uiAdvertPicType);
    if (set == nullptr) return ZEV_ERR_PARAM;
    return sdk_send_commandf(h, kCmdClearAdvertPic, "{\n\"cmd\":\"clearAdvertPic\",\n\"advertPicType\":\"%s\"\n}", set);
}

// The camera has no such functions; nothing is read, sent or logged.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTextOsd(void *) { return ZEV_ERR_UNSUPPORTED; }
// The handle is not looked up, so even a null one gives ZEV_ERR_UNSUPPORTED rather than
// ZEV_ERR_HANDLE.
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetPlateOsd(void *) { return ZEV_ERR_UNSUPPORTED; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_EnableAdvertPicPlay(void *) { return ZEV_ERR_UNSUPPORTED; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetAdvertPicSize(void *) { return ZEV_ERR_UNSUPPORTED; }
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ShowQRCodePic(void *) { return ZEV_ERR_UNSUPPORTED; }

}  // extern "C"
