#include "proctrl/assembler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "camsim/frame.h"
#include "support/log.h"
#include "common/testing.h"

namespace {

using zev::FrameAssembler;

struct Got {
    uint32_t type, cmd_id, seq;
    int32_t result;
    std::string body;
};

struct Collector {
    std::vector<Got> messages;
    static void sink(void *ctx, const zev::AssembledMessage &m) {
        static_cast<Collector *>(ctx)->messages.push_back(
            Got{m.type, m.cmd_id, m.seq, m.result, std::string(reinterpret_cast<const char *>(m.body), m.length)});
    }
};

std::string frame(uint32_t type, uint32_t id, uint32_t flags, uint32_t seq, const std::string &body,
                  int64_t len_override = camsim::kBodySize, int32_t result = 0) {
    return camsim::encode_frame(type, id, flags, seq, body, len_override, result);
}

// A message split into numbered frames of at most `max` body bytes, as the camera sends reports.
std::string message(uint32_t id, const std::string &body, size_t max = 1500, uint32_t first_seq = 1) {
    std::string out;
    size_t n = (body.size() + max - 1) / max;
    for (size_t i = 0; i < n; ++i) {
        uint32_t flags = (i == 0 ? 2u : 0u) | (i + 1 == n ? 1u : 0u);
        out += frame(4, id, flags, first_seq + static_cast<uint32_t>(i), body.substr(i * max, max));
    }
    return out;
}

class Assembler : public ::testing::Test {
  protected:
    camtest::LogCapture log;
    Collector got;
    FrameAssembler fa{"127.0.0.1", 9117, Collector::sink, &got};

    void feed(const std::string &s) {
        fa.feed(reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()));
    }
    void feed_pieces(const std::string &s, const std::vector<size_t> &cuts) {
        size_t at = 0;
        for (size_t c : cuts) {
            feed(s.substr(at, c - at));
            at = c;
        }
        feed(s.substr(at));
    }
};

TEST_F(Assembler, TwoFramesInOneReadInOrder) {
    feed(frame(2, 50003, 3, 1, "{\"a\":1}") + frame(4, 50024, 3, 1, "{\"b\":2}"));
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[0].cmd_id, 50003u);
    EXPECT_EQ(got.messages[0].body, "{\"a\":1}");
    EXPECT_EQ(got.messages[1].type, 4u);
    EXPECT_EQ(got.messages[1].body, "{\"b\":2}");
    EXPECT_EQ(log.count("", zev::kWarn) + log.count("", zev::kError), 0);
}

TEST_F(Assembler, FrameSplitAtEveryPositionOfHeaderAndBody) {
    const std::string f = frame(2, 50005, 3, 1, "{\"timezone\":\"UTC+8\"}");
    for (size_t cut = 1; cut < f.size(); ++cut) {
        got.messages.clear();
        fa.reset();
        feed_pieces(f + f, {cut, f.size() + cut / 2 + 1});
        ASSERT_EQ(got.messages.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(got.messages[0].body, "{\"timezone\":\"UTC+8\"}");
        EXPECT_EQ(got.messages[1].body, "{\"timezone\":\"UTC+8\"}");
    }
    EXPECT_EQ(log.count("", zev::kWarn) + log.count("", zev::kError), 0);
}

TEST_F(Assembler, MagicSplitAcrossReadsBehindACompleteFrame) {
    const std::string a = frame(2, 50003, 3, 1, "{}"), b = frame(2, 50007, 3, 1, "{\"x\":1}");
    for (size_t k = 1; k <= 4; ++k) {
        got.messages.clear();
        feed(a + b.substr(0, k));
        feed(b.substr(k));
        ASSERT_EQ(got.messages.size(), 2u) << k;
        EXPECT_EQ(got.messages[1].cmd_id, 50007u);
    }
}

TEST_F(Assembler, StrayBytesBeforeAFrameCostOneWarnLineAndNothingElse) {
    feed(std::string("garbage\x01\x02\xba\xba", 11) + frame(4, 50021, 3, 1, "{\"r\":1}"));
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].body, "{\"r\":1}");
    EXPECT_EQ(log.count("数据校验错误，丢弃", zev::kWarn), 1);
}

TEST_F(Assembler, AReadOfStrayBytesNeverCostsTheFrameThatFollows) {
    // Stray bytes alone in a read, some ending like the start of a magic; the next read begins with
    // a frame, which must survive.
    for (std::string junk : {std::string("0123456789"), std::string("abc\xba", 4), std::string("\xba\xba\xba", 3)}) {
        got.messages.clear();
        fa.reset();
        feed(junk);
        feed(frame(2, 50013, 3, 1, "{\"gpioCnt\":4}"));
        ASSERT_EQ(got.messages.size(), 1u) << junk.size();
        EXPECT_EQ(got.messages[0].body, "{\"gpioCnt\":4}");
    }
}

TEST_F(Assembler, AWholeMagicAmongStrayBytesHandsOutNothingOfAnEarlierMessage) {
    // Nothing in a header tells a magic among stray bytes from a frame's: the 28 bytes after it
    // make the header (here of an empty last frame, id 2, its length from the real frame's result
    // field) and the real frame is lost. The false message must not carry the bytes of the message
    // before it.
    feed(frame(2, 50013, 3, 1, "{\"gpioCnt\":4}"));
    feed(std::string("zz\xba\xba\xba\x5a", 6));
    feed(frame(2, 50013, 3, 1, "{\"gpioCnt\":4}"));
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[1].cmd_id, 2u);
    EXPECT_EQ(got.messages[1].body, "");
}

TEST_F(Assembler, StrayBytesEndingLikeAMagicBeforeAFrameArrivingInPieces) {
    // The stray bytes look like the start of a magic; the frame after them comes in small pieces,
    // so its header is held across several reads before the mistake shows.
    const std::string f = frame(2, 50003, 3, 1, "{\"year\":2024}");
    for (std::string junk : {std::string("\xba", 1), std::string("\xba\xba", 2), std::string("xy\xba\xba\xba", 5)}) {
        for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(31)}) {
            got.messages.clear();
            fa.reset();
            const std::string stream = junk + f + f;
            for (size_t at = 0; at < stream.size(); at += piece) feed(stream.substr(at, piece));
            ASSERT_EQ(got.messages.size(), 2u) << junk.size() << " stray bytes, pieces of " << piece;
            EXPECT_EQ(got.messages[0].body, "{\"year\":2024}");
        }
    }
}

TEST_F(Assembler, BodyLengthLimit) {
    std::string big(1500, 'x');
    feed(frame(4, 50030, 3, 1, big));
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].body.size(), 1500u);
    // 1501 and negative lengths are damaged headers: scanning resumes four bytes behind the magic,
    // so the good frame after them is found.
    for (int32_t bad : {1501, -1}) {
        got.messages.clear();
        log.clear();
        feed(frame(4, 50030, 3, 1, "", bad) + frame(2, 50003, 3, 1, "{}"));
        ASSERT_EQ(got.messages.size(), 1u) << bad;
        EXPECT_EQ(got.messages[0].cmd_id, 50003u);
        EXPECT_EQ(log.count("包头解析错误", zev::kError), 1);
    }
}

TEST_F(Assembler, FrameNumberGapDropsTheRestOfTheMessage) {
    feed(frame(4, 50030, 2, 5, "AAA") + frame(4, 50030, 0, 6, "BBB") + frame(4, 50030, 0, 8, "CCC") +
         frame(4, 50030, 1, 9, "DDD"));
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(log.count("帧号不连续，网络存在丢包 : 7 - 8", zev::kWarn), 1);
    EXPECT_EQ(log.count("丢包且为起始包", zev::kWarn), 2);
    // The next first frame starts afresh.
    feed(message(50030, "fresh"));
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].body, "fresh");
}

TEST_F(Assembler, AFirstFrameInsideAMessageStartsItAgain) {
    feed(frame(4, 50030, 2, 1, "old") + frame(4, 50030, 2, 2, "new") + frame(4, 50030, 1, 3, "end"));
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].body, "newend");
}

TEST_F(Assembler, FlagsDecideWhatIsOneMessage) {
    feed(frame(4, 50024, 2, 1, "a") + frame(4, 50024, 0, 2, "b") + frame(4, 50024, 1, 3, "c"));
    feed(frame(4, 50024, 3, 1, "a") + frame(4, 50024, 3, 2, "b") + frame(4, 50024, 3, 3, "c"));
    ASSERT_EQ(got.messages.size(), 4u);
    EXPECT_EQ(got.messages[0].body, "abc");
    EXPECT_EQ(got.messages[3].body, "c");
}

// Bytes of a message handed out, or of one cut off by a reset (a new connection), are never joined
// to the frames that follow when these lack the first-frame flag.
TEST_F(Assembler, AMessageNeverBeginsWithBytesOfAnEarlierOne) {
    feed(frame(4, 50024, 3, 1, "old") + frame(4, 50024, 1, 7, "new") + frame(4, 50024, 0, 1, "a") +
         frame(4, 50024, 1, 2, "b"));
    feed(frame(4, 50024, 2, 1, "cut") + frame(4, 50024, 0, 2, "off"));
    fa.reset();
    feed(frame(4, 50024, 1, 9, "tail"));
    ASSERT_EQ(got.messages.size(), 4u);
    EXPECT_EQ(got.messages[0].body, "old");
    EXPECT_EQ(got.messages[1].body, "new");
    EXPECT_EQ(got.messages[2].body, "ab");
    EXPECT_EQ(got.messages[3].body, "tail");
    EXPECT_EQ(fa.message_length(), 0);
}

TEST_F(Assembler, LargeMessageOfManyFramesInRandomPieces) {
    std::string body;
    std::mt19937 rng(7);
    for (int i = 0; i < 100 * 1024; ++i) body.push_back(static_cast<char>(rng()));
    const std::string stream = message(50030, body) + message(50024, "{\"gpioCnt\":1}");
    std::vector<size_t> cuts;
    for (size_t at = 0; at < stream.size();) {
        at += 1 + rng() % 3000;
        if (at < stream.size()) cuts.push_back(at);
    }
    feed_pieces(stream, cuts);
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[0].body, body);
    EXPECT_EQ(got.messages[0].seq, 69u);  // 102400 bytes in 69 frames
    EXPECT_EQ(got.messages[1].body, "{\"gpioCnt\":1}");
}

TEST_F(Assembler, OneByteAtATime) {
    const std::string stream = message(50031, std::string(4000, 'q')) + frame(2, 50019, 3, 1, "{\"dataLen\":0}");
    for (char c : stream) feed(std::string(1, c));
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[0].body, std::string(4000, 'q'));
    EXPECT_EQ(got.messages[1].cmd_id, 50019u);
}

TEST_F(Assembler, MessageBeyondTheBufferIsDroppedAndTheNextOneDelivered) {
    std::string chunk(1500, 'm');
    std::string stream;
    const int frames = 1048576 / 1500 + 2;
    for (int i = 0; i < frames; ++i)
        stream +=
            frame(4, 50030, (i == 0 ? 2u : 0u) | (i + 1 == frames ? 1u : 0u), static_cast<uint32_t>(i + 1), chunk);
    feed(stream);
    EXPECT_TRUE(got.messages.empty());
    EXPECT_EQ(log.count("1048576", zev::kWarn), 1);
    log.clear();
    feed(message(50024, "after"));
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].body, "after");
    // The dropped message ended with its last frame: the next one starts afresh, without a gap.
    EXPECT_EQ(log.count("帧号不连续"), 0);
    EXPECT_EQ(log.count("", zev::kWarn), 0);
}

}  // namespace
