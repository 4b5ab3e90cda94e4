// Event subscriptions and result delivery: the host's callbacks, what the camera pushes, how plate
// results and their pictures travel, and the playing of audio files.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "proctrl/protocol.h"
#include "support/json.h"
#include "support/textbuf.h"

using namespace zev;

namespace {

int subs_send_channel(SdkHandle *h, const char *cmd, int cmd_id, unsigned int channel) {
    if (channel > 1) return ZEV_ERR_PARAM;
    return sdk_send_commandf(h, cmd_id, "{\"cmd\":\"%s\",\"channel\":\"%s\"}", cmd,
                             channel == 0 ? "RS485-1" : "RS485-2");
}

bool subs_is_separator(char c) { return c == ';' || c == '\n' || c == ',' || c == '\t' || c == ' '; }

// Appends the file-list entries of `list` to msg. A name whose entry does not fit the 128-byte piece
// is left out (later names keep their numbers); the list ends at the first entry that would bring
// the message to `limit` characters. Returns the number of entries appended.
int subs_append_files(const char *list, TextBuf *msg, size_t limit) {
    int number = 0, appended = 0;
    const char *p = list;
    while (*p != '\0') {
        while (*p != '\0' && subs_is_separator(*p)) ++p;
        if (*p == '\0') break;
        const char *start = p;
        while (*p != '\0' && !subs_is_separator(*p)) ++p;
        ++number;
        char name[128];
        size_t name_len = size_t(p - start);
        if (name_len >= sizeof name) continue;
        memcpy(name, start, name_len);
        name[name_len] = '\0';
        char escaped[128];
        if (json_escape(name, escaped, sizeof escaped) < 0) continue;
        char piece[128];
        int n = snprintf(piece, sizeof piece, "{\"fileIndex\":%d,\"fileName\":\"%s\"},", number, escaped);
        if (n < 0 || n >= static_cast<int>(sizeof piece)) continue;
        if (msg->len() + size_t(n) >= limit) break;
        if (!msg->add(piece, size_t(n))) break;
        ++appended;
    }
    return appended;
}

}  // namespace

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprRltEventCallback(void *handle, LprEventCallback pfCallback, void *pUser) {
    return sdk_set_callback(handle, &SdkHandle::lpr, pfCallback, pUser);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprInfoEventCallback(void *handle, LprInfoEventCallback pfCallback,
                                                                void *pUser) {
    return sdk_set_callback(handle, &SdkHandle::lpr_info, pfCallback, pUser);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprPicEventCallback(void *handle, LprPicEventCallback pfCallback,
                                                               void *pUser) {
    return sdk_set_callback(handle, &SdkHandle::lpr_pic, pfCallback, pUser);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSerialPortEventCallback(void *handle, SerialPortEventCallback pfCallback,
                                                                   void *pUser) {
    return sdk_set_callback(handle, &SdkHandle::serial, pfCallback, pUser);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegLprResultEvent(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    static const char kBody[] = "{\"cmd\":\"regLprResultEvent\"}";
    return sdk_send_command(h, kCmdRegLprResultEvent, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregLprResultEvent(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    static const char kBody[] = "{\"cmd\":\"unregLprResultEvent\"}";
    return sdk_send_command(h, kCmdUnregLprResultEvent, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegIOEvent(void *handle, IOEventCallback pfCallback, void *pUser) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    static const char kBody[] = "{\"cmd\":\"regGpioEvent\"}";
    int r = sdk_send_command(h, kCmdRegGpioEvent, kBody, sizeof kBody - 1, nullptr, nullptr);
    if (r == ZEV_OK) sdk_replace_slot(static_cast<SdkHandle *>(h), &SdkHandle::io, pfCallback, pUser);  // on failure the previous one stays
    return r;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregIOEvent(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    // pfIOEvent stays: GPIO reports that still arrive are delivered.
    static const char kBody[] = "{\"cmd\":\"unregGpioEvent\"}";
    return sdk_send_command(h, kCmdUnregGpioEvent, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegSerialPortEvent(void *handle, unsigned int uiChannel) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    return subs_send_channel(h, "regRS485Event", kCmdRegRs485Event, uiChannel);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregSerialPortEvent(void *handle, unsigned int uiChannel) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    return subs_send_channel(h, "unregRS485Event", kCmdUnregRs485Event, uiChannel);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprResultSendType(void *handle, unsigned int uiFullPic,
                                                             unsigned int uiPlatePic, unsigned int uiResultSendType) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (uiFullPic > 1 || uiPlatePic > 1 || uiResultSendType > 1) return ZEV_ERR_PARAM;
    char body[kMessageSize] = {};
    int n = snprintf(body, sizeof body,
                     "{\"cmd\":\"setLprResultSendType\",\"fullPic\":%d,\"platePic\":%d,\"resultSendType\":\"%s\"}",
                     int(uiFullPic), int(uiPlatePic), uiResultSendType == 1 ? "apart" : "together");
    int r = sdk_send_command(h, kCmdSetLprResultSendType, body, n, nullptr, nullptr);
    if (r != ZEV_OK) return r;
    h->login.full_pic = int(uiFullPic);
    h->login.plate_pic = int(uiPlatePic);
    h->login.result_send_type = int(uiResultSendType);
    // The channel logs in again with its own copy after a reconnect.
    if (h->proctrl != nullptr) proctrl_set_delivery(h->proctrl, int(uiFullPic), int(uiPlatePic), int(uiResultSendType));
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Broadcast(void *handle, const char *pcFileList) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (pcFileList == nullptr) return ZEV_ERR_PARAM;
    size_t list_len = strlen(pcFileList);
    if (list_len > size_t(INT_MAX) - 2048) return ZEV_ERR_PARAM;  // the message length must fit an int
    TextBuf msg;
    msg.add("{\"cmd\":\"broadcast\",\"fileInfo\":[");
    // The names are read in place: the host's text is never written.
    if (subs_append_files(pcFileList, &msg, list_len + 2046) > 0)
        msg.setlen(msg.len() - 1);  // the comma behind the last entry
    msg.add("]}");
    if (msg.failed()) return ZEV_ERR_NOMEM;
    return sdk_send_command(h, kCmdBroadcast, msg.text(), int(msg.len()), nullptr, nullptr);
}

}  // extern "C"
