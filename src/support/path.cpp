/*
 * Finds the file name within a path and measures an open file by seeking.
 */
#include "support/path.h"

#include <cstring>

namespace zev {

const char *path_file_name(const char *path) {
    // A '/' wins over any backslash: "a/b\c" gives "b\c", and a path ending in '/' gives an empty
    // name.
    const char *slash = strrchr(path, '/');
    if (slash != nullptr) return slash + 1;
    const char *backslash = strrchr(path, '\\');
    return backslash != nullptr ? backslash + 1 : path;
}

long path_file_size(std::FILE *f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return kNoFileSize;
    long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return kNoFileSize;
    return size;
}

}  // namespace zev
