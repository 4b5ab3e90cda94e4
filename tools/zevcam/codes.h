// Result codes as text, for people.
#pragma once

namespace zevcam {

const char *code_text(int code);

}  // namespace zevcam
