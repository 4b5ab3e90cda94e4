// The size of a JPEG picture, read from its baseline frame header.
#pragma once

#include <cstddef>

namespace zev {

// Walks the markers of the JPEG file at path to its baseline frame header (0xC0) and reads the
// picture's width and height, both set to 0 first. Logs what it finds wrong at DEBUG.
// ZEV_OK; ZEV_ERR_FILE_OPEN when the file cannot be opened; ZEV_ERR_FILE_REFUSED when it is no
// regular file or no usable frame header is found.
int GetJPEGWidthHeight(const char *path, int *width, int *height);
// The same walk over a file already in memory; ZEV_OK or ZEV_ERR_FILE_REFUSED.
int jpeg_measure(const unsigned char *bytes, size_t size, int *width, int *height);

}  // namespace zev
