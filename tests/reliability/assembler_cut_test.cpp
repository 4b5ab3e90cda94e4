// The frame assembler hands on every complete frame within the read that completes it, wherever the
// stream was cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proctrl/assembler.h"
#include "reliability/frames.h"

namespace {

using reliab::frame;

struct Ids {
    std::vector<uint32_t> ids;
    static void sink(void *ctx, const zev::AssembledMessage &m) { static_cast<Ids *>(ctx)->ids.push_back(m.cmd_id); }
};

// A body-less frame whose header's last byte ends a read used to wait for the next read.
TEST(AssemblerCut, EmptyFrameCompletedByTheLastByteOfARead) {
    const std::string stream = frame(2, 50003, 3, 1, "{}") + frame(2, 50004, 3, 1, "");
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Ids got;
        zev::FrameAssembler a("127.0.0.1", 9117, Ids::sink, &got);
        ASSERT_TRUE(a.ok());
        const auto *p = reinterpret_cast<const unsigned char *>(stream.data());
        a.feed(p, static_cast<int>(cut));
        a.feed(p + cut, static_cast<int>(stream.size() - cut));
        EXPECT_EQ(got.ids, (std::vector<uint32_t>{50003, 50004})) << "cut at " << cut;
        EXPECT_EQ(a.partial_count(), 0) << "cut at " << cut;
    }
}

}  // namespace
