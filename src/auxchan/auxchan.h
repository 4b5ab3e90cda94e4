// The auxiliary channel on TCP port 8117: each request opens its own connection, sends a 32-byte
// little-endian header (total length, code, status, three reserved words, magic 0x5b9b9b9b, one
// reserved word) and its body, reads one reply of the same form and closes the connection. No login,
// no handle; every call runs on the caller's thread and shares nothing with other calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zev_camsdk.h"

namespace zev {

constexpr uint16_t kAuxPort = 8117;
// The time-out of each phase as a whole: connecting, sending (plus time for the request's size,
// see auxchan.cpp) and reading the reply.
constexpr int kAuxWaitMs = 3000;
constexpr uint32_t kAuxMagic = 0x5b9b9b9b;
constexpr size_t kAuxHeaderSize = 32;
constexpr size_t kAuxJsonReplySize = 512;  // JSON replies are read into this many bytes at most

// A request answered with a body. On entry *reply_len is the capacity of reply; on ZEV_OK it
// holds what the body read returned: the byte count (the announced size cut to the capacity, or
// fewer when the camera sent fewer), -1 after a socket error or -2 when the camera closed first.
// Returns ZEV_OK, ZEV_ERR_HANDLE (NULL address), ZEV_ERR_CAMERA (no, cut-off or unexpected reply) or
// ZEV_ERR_NOT_CONNECTED (not reachable).
// name labels the request in the log only (NULL logs as an empty text). 32 + body_len must fit in
// 32 bits.
int aux_request_get(const char *address, const char *name, uint32_t request_code, uint32_t reply_code, const void *body,
                    size_t body_len, void *reply, int *reply_len);

// A request answered with a status only: ZEV_OK when the reply carries the reply code, no body and
// a non-zero status; ZEV_ERR_CAMERA for status 0 or any other reply; ZEV_ERR_HANDLE and
// ZEV_ERR_NOT_CONNECTED as aux_request_get.
int aux_request_set(const char *address, const char *name, uint32_t request_code, uint32_t reply_code, const void *body,
                    size_t body_len);

// aux_request_get whose reply is JSON text, read into kAuxJsonReplySize bytes: ZEV_OK when its top-level
// "cmd" is expected_cmd and its "errMsg" is "noerror" (keys matched exactly), ZEV_ERR_CAMERA when it does not
// parse or does not match, aux_request_get's code when the request fails.
int aux_json_request(const char *address, const char *name, uint32_t request_code, uint32_t reply_code,
                     const void *body, size_t body_len, const char *expected_cmd);

}  // namespace zev
