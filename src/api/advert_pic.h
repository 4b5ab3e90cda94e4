// Advertising pictures of the gate screen: the JPEG size reader used by the upload.
#pragma once

#include <cstdio>

namespace zev {

// Walks the markers of the JPEG file at path to its baseline frame header (0xC0) and reads the
// picture's width and height, both set to 0 first. Logs what it finds wrong at DEBUG.
// 0, 11 when the file cannot be opened, 12 when no usable frame header is found.
int GetJPEGWidthHeight(const char *path, int *width, int *height);
// The same walk over an open stream from its current position; 0 or 12.
int jpeg_walk_size(std::FILE *f, int *width, int *height);

}  // namespace zev
