// Device control: GPIO lines, software trigger and snapshot, reboot, and the camera's block of user
// data, which travels as hexadecimal text.
#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "platform/platform.h"
#include "proctrl/protocol.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/owned.h"
#include "support/textbuf.h"

using namespace zev;

namespace {

// A number member looked up case-blind; a member of another type counts as absent.
bool device_number(const cJSON *obj, const char *key, int *out) {
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    if (!cJSON_IsNumber(item)) return false;
    *out = json_int(item);
    return true;
}

// Looks input `number` up among the first `count` entries of the reply's "allInValue".
int device_gpio_lookup(const cJSON *root, int number, int *value) {
    int count = 0;
    json_get_int_field(root, "gpioCnt", &count);
    if (number > count) return ZEV_ERR_PARAM;
    const cJSON *all = cJSON_GetObjectItem(root, "allInValue");
    if (!cJSON_IsArray(all)) return ZEV_ERR_PARSE;
    int walked = 0;
    for (const cJSON *e = all->child; e != nullptr && walked < count; e = e->next, ++walked) {
        int num = 0;
        if (!device_number(e, "gpioNum", &num) || num != number) continue;
        *value = 0;
        return device_number(e, "gpioVal", value) ? ZEV_OK : ZEV_ERR_PARSE;
    }
    return ZEV_ERR_PARSE;
}

}  // namespace

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetGpioVal(void *handle, int iGpioNum, int *piGpioVal) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (piGpioVal == nullptr || iGpioNum < 1 || iGpioNum > 4) return ZEV_ERR_PARAM;
    char reply[kMessageSize];
    Json root;
    int r = sdk_send_query_json(h, "getGpioVal", kCmdGetGpioVal, reply, sizeof reply, &root);
    if (r != ZEV_OK) return r;
    return device_gpio_lookup(root.get(), iGpioNum, piGpioVal);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetGpioVal(void *handle, unsigned int uiGpioNum, unsigned int uiGpioVal) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (uiGpioNum < 1 || uiGpioNum > 4 || uiGpioVal > 1) return ZEV_ERR_PARAM;
    char body[kMessageSize] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"setGpioVal\",\"gpioNum\":%d,\"gpioVal\":%d}", int(uiGpioNum),
                     int(uiGpioVal));
    char reply[kMessageSize] = {};
    int len = sizeof reply - 1;
    int r = sdk_send_command(h, kCmdSetGpioVal, body, n, reply, &len);
    if (r != ZEV_OK) return r;
    if (len == 0) return ZEV_ERR_CAMERA;
    Json root(cJSON_Parse(reply));
    if (!root) return ZEV_ERR_PARSE;
    // The camera echoes what it set; an absent member counts as 0.
    int num = 0, val = 0;
    json_get_int_field(root.get(), "gpioNum", &num);
    json_get_int_field(root.get(), "gpioVal", &val);
    return (num == int(uiGpioNum) && val == int(uiGpioVal)) ? ZEV_OK : ZEV_ERR_CAMERA;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Trigger(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    static const char kBody[] = "{\"cmd\":\"swTrigger\"}";
    return sdk_send_command(h, kCmdSwTrigger, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Capture(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    static const char kBody[] = "{\"cmd\":\"setSnap\"}";
    return sdk_send_command(h, kCmdSetSnap, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Reboot(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    plat::LocalTime t = plat::local_time();
    char address[sizeof h->address * 6];
    json_escape(h->address, address, sizeof address);
    return sdk_send_commandf(h, kCmdRebootDev,
                             "{\"cmd\":\"rebootDev\",\"reqIp\":\"%s\",\"datetime\":\"%04d/%02d/%02d %02d:%02d:%02d\"}",
                             address, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_WriteUserData(void *handle, const unsigned char *pucData, int iLen) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    // A negative length is refused before anything is allocated, and so is one whose text length
    // ("dataLen", 2 x length) or message would not fit an int.
    if (pucData == nullptr || iLen <= 0 || iLen > (INT_MAX - kMessageSize) / 2) return ZEV_ERR_PARAM;
    size_t text_len = 2 * size_t(iLen);
    HeapText text(static_cast<char *>(malloc(text_len + 1)));
    if (!text) return ZEV_ERR_NOMEM;
    hex_encode(pucData, iLen, text.get());
    text.get()[text_len] = '\0';
    TextBuf body;
    body.addf("{\"cmd\":\"setUserData\",\"dataType\":\"hex2string\",\"dataLen\":%d,\"data\":\"", int(text_len));
    body.add(text.get(), text_len);
    body.add("\"}");
    if (body.failed()) return ZEV_ERR_NOMEM;
    return sdk_send_command(h, kCmdSetUserData, body.text(), int(body.len()), nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ReadUserData(void *handle, unsigned char *pucBuf, int iCapacity, int *piLen) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (pucBuf == nullptr || iCapacity <= 0 || piLen == nullptr) return ZEV_ERR_PARAM;
    *piLen = 0;
    char reply[4096];
    Json root;
    int r = sdk_send_query_json(h, "getUserData", kCmdGetUserData, reply, sizeof reply, &root);
    if (r != ZEV_OK) return r;
    int data_len = 0;
    json_get_int_field(root.get(), "dataLen", &data_len);
    // A negative length is refused before anything is allocated.
    if (data_len <= 0) return data_len == 0 ? ZEV_OK : ZEV_ERR_PARSE;
    // Without memory for the text nothing is read back, and the result is still ZEV_OK.
    hex_decode_data(root.get(), data_len, pucBuf, size_t(iCapacity), piLen);
    return ZEV_OK;
}

}  // extern "C"
