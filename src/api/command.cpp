/*
 * Turns command and query bodies into proctrl_send calls on the handle's proctrl. Formatted
 * commands go through the plain command routine and JSON queries through the plain query routine,
 * which make the NULL-handle checks. Nothing is kept between calls.
 */
#include "api/command.h"

#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "proctrl/protocol.h"

namespace zev {

int sdk_send_command(SdkHandle *h, int cmd_id, const char *body, int body_len, char *reply, int *reply_len) {
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (body == nullptr) return ZEV_ERR_PARAM;
    return proctrl_send(kFrameCommand, reply, h->proctrl, cmd_id, body, body_len, reply_len, 0);
}

int sdk_send_commandf(SdkHandle *h, int cmd_id, const char *fmt, ...) {
    char body[kMessageSize] = {};
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length without the NUL, so 511 characters pass and 512 are
    // refused.
    if (n < 0 || n >= static_cast<int>(sizeof body)) return ZEV_ERR_PARAM;
    return sdk_send_command(h, cmd_id, body, n, nullptr, nullptr);
}

int sdk_send_query(SdkHandle *h, const char *name, int cmd_id, char *reply, int *reply_len) {
    if (name == nullptr) return ZEV_ERR_PARAM;
    char body[128] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"%s\"}", name);
    // The wrapper takes 10 characters, leaving 117 for the name.
    if (n >= static_cast<int>(sizeof body)) return ZEV_ERR_PARAM;
    if (h == nullptr) return ZEV_ERR_HANDLE;
    int r = proctrl_send(kFrameQuery, reply, h->proctrl, cmd_id, body, n, reply_len, 0);
    // A zero length takes precedence over r, even when the send itself failed.
    if (reply_len != nullptr && *reply_len == 0) return ZEV_ERR_CAMERA;
    return r;
}

int sdk_send_query_json(SdkHandle *h, const char *name, int cmd_id, char *reply, int reply_size, Json *root) {
    root->reset();
    memset(reply, 0, size_t(reply_size));
    // Holding back one byte keeps the zero fill's last NUL, which cJSON_Parse needs to find the
    // end.
    int len = reply_size - 1;
    int r = sdk_send_query(h, name, cmd_id, reply, &len);
    if (r != ZEV_OK) return r;
    root->reset(cJSON_Parse(reply));
    return *root ? ZEV_OK : ZEV_ERR_PARSE;
}

}  // namespace zev
