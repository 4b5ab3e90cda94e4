// File names and sizes of the files the library uploads.
#pragma once

#include <cstdio>

namespace zev {

// The last path component: after the last '/', else after the last '\', else the whole path.
const char *path_file_name(const char *path);

// What path_file_size returns when the size cannot be determined.
constexpr long kNoFileSize = -1;
// Size in bytes of an open file, which is left at its start; kNoFileSize when seeking or telling
// fails.
long path_file_size(std::FILE *f);

}  // namespace zev
