// zevcam demo on Windows: the emulated camera it starts in-process runs on POSIX sockets only.
#include <cstdio>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

int run_demo(const Options &) {
    fprintf(stderr, "zevcam demo: the built-in emulated camera is not part of the Windows build; run zevcam-sim on "
                    "another machine and use zevcam ADDRESS COMMAND against it\n");
    return ZEV_ERR_UNSUPPORTED;
}

}  // namespace zevcam
