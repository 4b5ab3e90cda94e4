// The information page both forms of zevcam demo show.
#include <cstdio>
#include <cstring>
#include <string>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

// Fills one LcdShowInfo and sends it in a single call together with a QR text and a voice text,
// returning the library's result code unchanged. handle must come from a connection that is still
// open.
int show_demo_page(void *handle, const std::string &plate) {
    LcdShowInfo info;
    // Clearing the whole structure leaves everything not set below at zero.
    memset(&info, 0, sizeof info);
    info.uiTextType = 0;
    info.uiPlateColor = 0x00FF00;
    // snprintf cuts a plate that is too long for the field.
    snprintf(info.aucPlateText, sizeof info.aucPlateText, "%s", plate.c_str());
    snprintf(info.atLineInfo[0].aucLineText, sizeof info.atLineInfo[0].aucLineText, "Welcome");
    info.atLineInfo[0].uiFontSize = 0;
    info.atLineInfo[0].uiTextColor = 0xFFFFFF;
    snprintf(info.atLineInfo[1].aucLineText, sizeof info.atLineInfo[1].aucLineText, "Parking fee: 0.00");
    info.atLineInfo[1].uiFontSize = 1;
    info.atLineInfo[1].uiTextColor = 0xFFCC00;
    const char *qr = "https://pay.example/ticket/Z9C100";
    const char *voice = "Welcome, the gate is open";
    return ZEV_CAMSDK_SetLcdShowInfo(handle, &info, 1, reinterpret_cast<const unsigned char *>(qr), 1,
                                     reinterpret_cast<const unsigned char *>(voice));
}

}  // namespace zevcam
