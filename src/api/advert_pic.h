// Advertising pictures of the gate screen: the upload of a picture that was read into memory once
// (the JPEG size reader it uses is support/jpeg.h).
#pragma once

#include <cstddef>
#include <cstdio>

#include "support/jpeg.h"

namespace zev {

struct SdkHandle;

// Room for the description in front of a picture: the longest text that the type, the escaped name
// and the size give with any width and height. kNoRoom for a size beyond the limit.
constexpr int kNoRoom = -1;
int advert_description_room(const char *type, const char *escaped_name, size_t size);
// Uploads a picture read once into memory: block holds room bytes, one more, then the size bytes of
// the picture. Those very bytes are measured, the description and its NUL are written just in
// front of them, and the body is sent from the block, so that what was checked is what is sent.
// ZEV_OK; ZEV_ERR_FILE_REFUSED when the bytes are no measurable JPEG or the camera answered
// "resolutionError"; ZEV_ERR_NOMEM; or the send result.
int advert_send_block(SdkHandle *h, const char *type, const char *escaped_name, char *block, size_t room, size_t size);

}  // namespace zev
