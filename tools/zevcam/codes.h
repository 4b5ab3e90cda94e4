// Result codes by name (records::code_name); their meanings are the library's (ZEV_CAMSDK_ResultText).
#pragma once

#include "records/records.h"

namespace zevcam {

// The exit status of a command line that was not understood: the tool's own "bad argument".
constexpr int kUsageError = 2;  // == ZEV_ERR_PARAM

using records::code_name;

}  // namespace zevcam
