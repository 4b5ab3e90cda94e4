// Device control: GPIO lines, software trigger and snapshot, reboot, and the camera's block of user
// data, which travels as hexadecimal text.
#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "events/io.h"
#include "platform/platform.h"
#include "proctrl/frame.h"
#include "support/hex.h"
#include "support/json.h"

using namespace zev;

namespace {

constexpr int kMessageSize = 512;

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
    get_int_field(root, "gpioCnt", &count);
    if (number > count) return 2;
    const cJSON *all = cJSON_GetObjectItem(root, "allInValue");
    if (!cJSON_IsArray(all)) return 9;
    int walked = 0;
    for (const cJSON *e = all->child; e != nullptr && walked < count; e = e->next, ++walked) {
        int num = 0;
        if (!device_number(e, "gpioNum", &num) || num != number) continue;
        *value = 0;
        return device_number(e, "gpioVal", value) ? 0 : 9;
    }
    return 9;
}

}  // namespace

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetGpioVal(void *handle, int iGpioNum, int *piGpioVal) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (piGpioVal == nullptr || iGpioNum < 1 || iGpioNum > 4) return 2;
    char reply[kMessageSize];
    cJSON *root = nullptr;
    int r = send_query_json(h, "getGpioVal", kCmdGetGpioVal, reply, sizeof reply, &root);
    if (r != 0) return r;
    r = device_gpio_lookup(root, iGpioNum, piGpioVal);
    cJSON_Delete(root);
    return r;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetGpioVal(void *handle, unsigned int uiGpioNum, unsigned int uiGpioVal) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (uiGpioNum < 1 || uiGpioNum > 4 || uiGpioVal > 1) return 2;
    char body[kMessageSize] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"setGpioVal\",\"gpioNum\":%d,\"gpioVal\":%d}", int(uiGpioNum),
                     int(uiGpioVal));
    char reply[kMessageSize] = {};
    int len = sizeof reply - 1;
    int r = send_command(h, kCmdSetGpioVal, body, n, reply, &len);
    if (r != 0) return r;
    if (len == 0) return 6;
    cJSON *root = cJSON_Parse(reply);
    if (root == nullptr) return 9;
    // The camera echoes what it set; an absent member counts as 0.
    int num = 0, val = 0;
    get_int_field(root, "gpioNum", &num);
    get_int_field(root, "gpioVal", &val);
    cJSON_Delete(root);
    return (num == int(uiGpioNum) && val == int(uiGpioVal)) ? 0 : 6;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Trigger(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    static const char kBody[] = "{\"cmd\":\"swTrigger\"}";
    return send_command(h, kCmdSwTrigger, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Capture(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    static const char kBody[] = "{\"cmd\":\"setSnap\"}";
    return send_command(h, kCmdSetSnap, kBody, sizeof kBody - 1, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Reboot(void *handle) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    plat::LocalTime t = plat::local_time();
    char address[sizeof h->address * 6];
    json_escape(h->address, address, sizeof address);
    char body[kMessageSize] = {};
    int n = snprintf(body, sizeof body,
                     "{\"cmd\":\"rebootDev\",\"reqIp\":\"%s\",\"datetime\":\"%04d/%02d/%02d %02d:%02d:%02d\"}", address,
                     t.year, t.month, t.day, t.hour, t.minute, t.second);
    return send_command(h, kCmdRebootDev, body, n, nullptr, nullptr);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_WriteUserData(void *handle, const unsigned char *pucData, int iLen) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    // A negative length is refused before anything is allocated, and so is one whose text length
    // ("dataLen", 2 x length) or message would not fit an int.
    if (pucData == nullptr || iLen <= 0 || iLen > (INT_MAX - kMessageSize) / 2) return 2;
    size_t text_len = 2 * size_t(iLen);
    char *text = static_cast<char *>(malloc(text_len + 1));
    if (text == nullptr) return 3;
    hex_encode(pucData, iLen, text);
    text[text_len] = '\0';
    size_t cap = text_len + kMessageSize;
    char *body = static_cast<char *>(malloc(cap));
    if (body == nullptr) {
        free(text);
        return 3;
    }
    int n = snprintf(body, cap, "{\"cmd\":\"setUserData\",\"dataType\":\"hex2string\",\"dataLen\":%d,\"data\":\"%s\"}",
                     int(text_len), text);
    int r = send_command(h, kCmdSetUserData, body, n, nullptr, nullptr);
    free(body);
    free(text);
    return r;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ReadUserData(void *handle, unsigned char *pucBuf, int iCapacity, int *piLen) {
    SdkRef h(handle);
    if (h == nullptr) return 1;
    if (pucBuf == nullptr || iCapacity <= 0 || piLen == nullptr) return 2;
    *piLen = 0;
    char reply[4096];
    cJSON *root = nullptr;
    int r = send_query_json(h, "getUserData", kCmdGetUserData, reply, sizeof reply, &root);
    if (r != 0) return r;
    int data_len = 0;
    get_int_field(root, "dataLen", &data_len);
    if (data_len <= 0) {
        cJSON_Delete(root);
        return data_len == 0 ? 0 : 9;  // a negative length is refused before anything is allocated
    }
    // Without memory for the text nothing is read back, and the result is still 0.
    io_decode_data(root, data_len, pucBuf, size_t(iCapacity), piLen);
    cJSON_Delete(root);
    return 0;
}

}  // extern "C"
