/*
 * Allocates a queue node with malloc and copies its bytes in. Whatever the copy doesn't cover
 * stays uninitialised, so the caller must set the header.
 */
#include "support/queue_node.h"

#include <cstring>

#include "support/log.h"

namespace zev {

void *queue_node_alloc(size_t room, size_t body_offset, const void *src, size_t n, const char *what) {
    unsigned char *node = static_cast<unsigned char *>(std::malloc(room));
    if (node == nullptr) {
        CLog::Logf(kWarn, "%d 字节内存分配失败，%s", static_cast<int>(room), what);
        return nullptr;
    }
    if (n > 0 && src != nullptr) memcpy(node + body_offset, src, n);
    return node;
}

}  // namespace zev
