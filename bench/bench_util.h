// Shared by the end-to-end benchmarks: process figures, statistics and output, the emulated
// cameras' process and the library's logging set-up, each in a header of its own.
#pragma once

#include "bench_cameras.h"
#include "bench_log.h"
#include "bench_process.h"
#include "bench_report.h"
