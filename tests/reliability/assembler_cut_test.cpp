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
    std::vector<std::string> bodies;
    static void sink(void *ctx, const zev::AssembledMessage &m) {
        static_cast<Ids *>(ctx)->ids.push_back(m.cmd_id);
        static_cast<Ids *>(ctx)->bodies.emplace_back(reinterpret_cast<const char *>(m.body), size_t(m.length));
    }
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

// Bytes held like the start of a magic that turn out to be no header are scanned again; a frame
// found among them is held, and must not be taken for complete because of the old header's bytes.
TEST(AssemblerCut, FrameFoundAgainInsideAFalseHeader) {
    const std::string real = frame(2, 50003, 3, 1, "{}");
    // One byte like the start of a magic, then three stray bytes and the real frame's first 28
    // bytes: the held "header" is no header, and the frame's result field (zero) lies where a body
    // length would be read.
    const std::string reads[] = {"\xba", "\x01\x02\x03" + real.substr(0, 28), real.substr(28)};
    Ids got;
    zev::FrameAssembler a("127.0.0.1", 9117, Ids::sink, &got);
    ASSERT_TRUE(a.ok());
    for (const std::string &r : reads) a.feed(reinterpret_cast<const unsigned char *>(r.data()), static_cast<int>(r.size()));
    EXPECT_EQ(got.ids, std::vector<uint32_t>{50003});
    EXPECT_EQ(got.bodies, std::vector<std::string>{"{}"});
    EXPECT_EQ(a.partial_count(), 0);
}

}  // namespace
