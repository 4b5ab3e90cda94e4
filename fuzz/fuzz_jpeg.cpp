// The JPEG walk of the advertising-picture upload: over the bytes in memory, as the upload
// measures them, and over the same bytes written to a file, which must give the same answer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "api/advert_pic.h"
#include "fuzz_common.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    g_path = "/tmp/zev_fuzz_jpeg_" + std::to_string(getpid()) + ".jpg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int width = -1, height = -1;
    int r = zev::jpeg_measure(data, size, &width, &height);
    FUZZ_CHECK(r == 0 || r == 12);
    FUZZ_CHECK(width >= 0 && width <= 65535 && height >= 0 && height <= 65535);
    if (r != 0) FUZZ_CHECK(width == 0 && height == 0);

    std::FILE *f = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
    int file_width = -1, file_height = -1;
    FUZZ_CHECK(zev::GetJPEGWidthHeight(g_path.c_str(), &file_width, &file_height) == r);
    FUZZ_CHECK(file_width == width && file_height == height);
    return 0;
}
