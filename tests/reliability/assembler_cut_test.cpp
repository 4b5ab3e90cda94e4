// The frame assembler hands on every complete frame within the read that completes it, wherever the
// stream was cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proctrl/assembler.h"

namespace {

void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string frame(uint32_t type, uint32_t id, uint32_t flags, uint32_t seq, const std::string &body) {
    std::string s;
    for (uint32_t v : {zev::kFrameMagic, type, id, flags, seq, 0u, 0u, static_cast<uint32_t>(body.size())}) put32(s, v);
    return s + body;
}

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
