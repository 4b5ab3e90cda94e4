// Result codes as names and as text, for people: one table, used by name everywhere in the tool.
#pragma once

namespace zevcam {

// The exit status of a command line that was not understood: the tool's own "bad argument".
constexpr int kUsageError = 2;  // == ZEV_ERR_PARAM

// "ZEV_ERR_TIMEOUT" for 5; "ZEV_ERR_UNKNOWN" for a code the library does not define.
const char *code_name(int code);
// The code's meaning, one line.
const char *code_text(int code);

}  // namespace zevcam
