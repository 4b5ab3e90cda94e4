// Advertising pictures of the gate screen: the JPEG size reader, and the upload of a picture that
// was read into memory once.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zev {

struct SdkHandle;

// Walks the markers of the JPEG file at path to its baseline frame header (0xC0) and reads the
// picture's width and height, both set to 0 first. Logs what it finds wrong at DEBUG.
// 0, 11 when the file cannot be opened, 12 when it is no regular file or no usable frame header is
// found.
int GetJPEGWidthHeight(const char *path, int *width, int *height);
// The same walk over a file already in memory; 0 or 12.
int jpeg_measure(const unsigned char *bytes, size_t size, int *width, int *height);

// Room for the description in front of a picture: the longest text that the type, the escaped name
// and the size give with any width and height. -1 for a size beyond the limit.
int advert_description_room(const char *type, const char *escaped_name, size_t size);
// Uploads a picture read once into memory: block holds room bytes, one more, then the size bytes of
// the picture. Those very bytes are measured, the description and its NUL are written just in
// front of them, and the body is sent from the block, so that what was checked is what is sent.
// 0; 12 when the bytes are no measurable JPEG or the camera answered "resolutionError"; 3; or the
// send result.
int advert_send_block(SdkHandle *h, const char *type, const char *escaped_name, char *block, size_t room, size_t size);

}  // namespace zev
