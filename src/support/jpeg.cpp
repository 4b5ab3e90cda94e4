// The JPEG marker walk: from the start of the file to its baseline frame header.
#include "support/jpeg.h"

#include <cstdio>

#include "platform/platform.h"
#include "support/log.h"
#include "support/owned.h"
#include "zev_camsdk.h"

namespace zev {

namespace {

// What the walk reads from: an open stream, or a file already read into memory. Both skip as a
// stream does: past the end is allowed, and the next read then finds the end.
struct JpegStream {
    std::FILE *f;
    int get() { return std::fgetc(f); }
    bool skip(long n) { return std::fseek(f, n, SEEK_CUR) == 0; }
};
struct JpegBytes {
    const unsigned char *p;
    size_t size;
    size_t pos = 0;
    int get() { return pos < size ? p[pos++] : EOF; }
    bool skip(long n) {
        pos = static_cast<size_t>(n) > size - pos ? size : pos + static_cast<size_t>(n);
        return true;
    }
};

// Big-endian 16-bit value, or kJpegEnd at the end.
constexpr int kJpegEnd = -1;
template <class Source>
int jpeg_read_be16(Source &in) {
    int hi = in.get();
    int lo = in.get();
    if (hi == EOF || lo == EOF) return kJpegEnd;
    return (hi << 8) | lo;
}

int jpeg_format_error() {
    CLog::Logf(kDebug, "[GetJPEGWidthHeight]:jpeg format error!\n");
    return ZEV_ERR_FILE_REFUSED;
}

// Skips the rest of a segment whose length field has just been read. The length counts its own two
// bytes, so a smaller one is damage; stepping back would walk the same markers for ever.
template <class Source>
bool jpeg_skip_segment(Source &in, int length) {
    return length >= 2 && in.skip(length - 2);
}

bool jpeg_is_skipped_segment(int marker) {
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xC4 || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
           marker == 0xFE;
}

template <class Source>
int jpeg_walk(Source &in, int *width, int *height) {
    for (;;) {
        if (in.get() != 0xFF) return jpeg_format_error();
        int marker = in.get();
        if (marker == EOF) return jpeg_format_error();
        if (marker == 0xD8) continue;
        if (marker == 0xC0) {
            // Segment length and sample precision, then the height before the width.
            if (!in.skip(3)) return jpeg_format_error();
            int h = jpeg_read_be16(in);
            int w = jpeg_read_be16(in);
            if (h < 0 || w < 0) return jpeg_format_error();
            *height = h;
            *width = w;
            return ZEV_OK;
        }
        if (marker == 0x00 || marker == 0xD9 || marker == 0xDA) {
            CLog::Logf(kDebug, "[GetJPEGWidthHeight]:can't find SOF0!\n");
            return ZEV_ERR_FILE_REFUSED;
        }
        int length = jpeg_read_be16(in);
        if (length < 0) return jpeg_format_error();
        if (!jpeg_is_skipped_segment(marker))
            CLog::Logf(kDebug, "[GetJPEGWidthHeight]:unknown id: 0x%x ;  length=%hd\n",
                       static_cast<unsigned int>(marker), static_cast<short>(length));
        if (!jpeg_skip_segment(in, length)) return jpeg_format_error();
    }
}

}  // namespace

int jpeg_measure(const unsigned char *bytes, size_t size, int *width, int *height) {
    if (width == nullptr || height == nullptr) return ZEV_ERR_FILE_REFUSED;
    *width = 0;
    *height = 0;
    if (bytes == nullptr) return ZEV_ERR_FILE_REFUSED;
    JpegBytes in{bytes, size};
    return jpeg_walk(in, width, height);
}

int GetJPEGWidthHeight(const char *path, int *width, int *height) {
    if (width == nullptr || height == nullptr) return ZEV_ERR_FILE_REFUSED;
    *width = 0;
    *height = 0;
    bool irregular = false;
    File f(plat::open_regular_file(path, &irregular));
    if (!f) {
        CLog::Logf(kDebug, "[GetJPEGWidthHeight]:can't open file:%s\n", path != nullptr ? path : "(null)");
        return irregular ? ZEV_ERR_FILE_REFUSED : ZEV_ERR_FILE_OPEN;
    }
    JpegStream in{f.get()};
    return jpeg_walk(in, width, height);
}

}  // namespace zev
