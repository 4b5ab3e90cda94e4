// The JPEG walk of the advertising-picture upload, on a file written from the input.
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
    // The walk prints its findings on standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
    int width = -1, height = -1;
    int r = zev::GetJPEGWidthHeight(g_path.c_str(), &width, &height);
    FUZZ_CHECK(r == 0 || r == 12);
    FUZZ_CHECK(width >= 0 && width <= 65535 && height >= 0 && height <= 65535);
    if (r != 0) FUZZ_CHECK(width == 0 && height == 0);
    return 0;
}
