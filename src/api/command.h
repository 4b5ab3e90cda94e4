// The routines through which API functions send commands and queries.
#pragma once

#include "api/sdk_handle.h"
#include "support/owned.h"

namespace zev {

// The room of a command's fixed-size message body, and of a short reply.
constexpr int kMessageSize = 512;

// A command (frame type 1), waiting for the reply; reply may be NULL (the reply is consumed).
// ZEV_ERR_HANDLE for a NULL handle, ZEV_ERR_PARAM for a NULL body, else the send result
// (proctrl_send).
int sdk_send_command(SdkHandle *h, int cmd_id, const char *body, int body_len, char *reply, int *reply_len);
// A command whose body is a template filled in with printf formatting, without a reply of
// interest. A body of kMessageSize characters or more is refused (ZEV_ERR_PARAM), never cut.
__attribute__((format(printf, 3, 4))) int sdk_send_commandf(SdkHandle *h, int cmd_id, const char *fmt, ...);
// A query {"cmd":"<name>"} (frame type 3); ZEV_ERR_PARAM for a NULL name, ZEV_ERR_HANDLE for a
// NULL handle, ZEV_ERR_CAMERA for an empty reply.
int sdk_send_query(SdkHandle *h, const char *name, int cmd_id, char *reply, int *reply_len);
// A query whose reply is JSON: the reply goes into reply (zero-filled, reply_size bytes, at most
// reply_size - 1 used) and is parsed into *root. The send result, or ZEV_ERR_PARSE (*root empty) for
// a reply that is not JSON.
int sdk_send_query_json(SdkHandle *h, const char *name, int cmd_id, char *reply, int reply_size, Json *root);

}  // namespace zev
