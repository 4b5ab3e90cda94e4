// The nodes of the library's queues (received blocks, replies, events): a header and the bytes it
// carries in one allocation, the bytes in a flexible array at its end.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace zev {

// Allocates room bytes for a node: the header up to its byte array and what the caller stores
// behind it. Copies n bytes of src (when n > 0 and src is given) to body_offset. nullptr when memory
// runs out, with a WARN line "<room> 字节内存分配失败，<what>".
void *queue_node_alloc(size_t room, size_t body_offset, const void *src, size_t n, const char *what);

template <class Node>
Node *queue_node_new(size_t room, size_t body_offset, const void *src, size_t n, const char *what) {
    return static_cast<Node *>(queue_node_alloc(room, body_offset, src, n, what));
}

inline void queue_node_free(void *node) { std::free(node); }

}  // namespace zev
