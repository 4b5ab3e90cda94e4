// Owners for what the library allocates or opens: a malloc'd text, an open file, a parsed cJSON
// tree. Every path out of a function releases them, so no function repeats the clean-up.
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zev {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

}  // namespace zev
