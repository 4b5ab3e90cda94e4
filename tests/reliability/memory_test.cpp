// The big zero-filled buffers (1 MiB per channel for joining messages, 2 MiB per handle for
// pictures) cost memory only as far as they are written, also once such blocks have been freed
// before: the C heap then serves blocks of that size itself, from reused memory that calloc must
// clear page by page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "proctrl/assembler.h"

namespace {

long rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// A big block freed makes the C heap serve later blocks of that size itself.
void free_a_big_block() {
    void *volatile p = malloc(8u << 20);
    free(p);
}

void sink(void *, const zev::AssembledMessage &) {}

TEST(BigBuffers, AssemblersCostNothingUntilWritten) {
    free_a_big_block();
    long before = rss_kib();
    std::vector<std::unique_ptr<zev::FrameAssembler>> many;
    for (int i = 0; i < 32; ++i) {
        many.push_back(std::make_unique<zev::FrameAssembler>("127.0.0.1", 9117, sink, nullptr));
        ASSERT_TRUE(many.back()->ok());
    }
    long grown = rss_kib() - before;
    // 32 MiB if the buffers were cleared page by page.
    EXPECT_LT(grown, 4096) << "KiB for 32 message buffers";
}

}  // namespace
