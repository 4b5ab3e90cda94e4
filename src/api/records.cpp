// The public records keep one layout on every target: 32-bit and 64-bit, Windows and Linux. They
// hold no pointer and no long, so a host built with another compiler reads the same bytes.
#include <cstddef>

#include "zev_camsdk.h"

static_assert(sizeof(CamTime) == 24, "six ints");
static_assert(sizeof(CamNtp) == 144, "four ints and a 128-byte server name");
static_assert(sizeof(LprResult) == 1276, "the plate result record");
static_assert(offsetof(LprResult, capTime) == 996 && offsetof(LprResult, reserved3) == 1020,
              "the capture time after the trigger type");
static_assert(sizeof(LcdParam) == 16, "four unsigned ints");
static_assert(sizeof(LcdLineInfo) == 524, "three unsigned ints and a 512-byte text");
static_assert(sizeof(LcdShowInfo) == 2296, "two unsigned ints, the plate text and four lines");
static_assert(sizeof(ZevCamStats) == 128 && offsetof(ZevCamStats, reserved) == 104, "sixteen 64-bit counters");
