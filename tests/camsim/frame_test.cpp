/*
 * Pins the camera frame format byte by byte, then feeds such frames to the stream parser. The
 * encoding tests fix the 32-byte little-endian header and the way a long body is split over
 * numbered frames. The parser tests join frames back into messages, which are appended to a
 * caller's vector as their last frame arrives. The parser keeps unfinished input between feeds, so
 * each stream or cut list gets a fresh one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camsim/frame.h"

namespace {

using camsim::FrameHeader;
using camsim::JoinedMessage;

// Leaves flags and seq to the caller, unlike encode_message, so a test can lay out the frames of a
// split message by hand.
std::string frame(uint32_t type, uint32_t id, uint32_t flags, uint32_t seq, const std::string &body) {
    return camsim::encode_frame(type, id, flags, seq, body);
}

TEST(CamsimFrame, HeaderBytesAndDecode) {
    FrameHeader h;
    h.type = 1;
    h.cmd_id = 50002;
    h.body_len = 52;
    std::string bytes = camsim::encode_header(h);
    // The explicit length of 32 is needed because the literal holds zero bytes, where a plain C
    // string would end. Bytes 8 to 11 are 50002 (0xC352) with the low byte first; the 3 at byte 12
    // is the default flags value, which the test never sets.
    const std::string expected(
        "\xba\xba\xba\x5a\x01\0\0\0\x52\xc3\0\0\x03\0\0\0"
        "\0\0\0\0\0\0\0\0\0\0\0\0\x34\0\0\0",
        32);
    EXPECT_EQ(bytes, expected);

    h.type = 2;
    h.seq = 7;
    h.result = -6;
    FrameHeader back;
    // The encoded temporary lives until the end of the full expression, so its data pointer stays
    // valid during the call.
    ASSERT_TRUE(camsim::decode_header(reinterpret_cast<const uint8_t *>(camsim::encode_header(h).data()), &back));
    EXPECT_EQ(back.type, 2u);
    EXPECT_EQ(back.cmd_id, 50002u);
    EXPECT_EQ(back.seq, 7u);
    EXPECT_EQ(back.result, -6);
    EXPECT_EQ(back.body_len, 52);

    h.magic = 0x5b9b9b9b;  // the auxiliary channel's magic is no command-channel frame
    EXPECT_FALSE(camsim::decode_header(reinterpret_cast<const uint8_t *>(camsim::encode_header(h).data()), &back));
}

TEST(CamsimFrame, EncodeMessageNumbersAndFlagsFrames) {
    std::string body(3001, 'x');
    std::string bytes = camsim::encode_message(camsim::kReport, 50030, 3, body);
    ASSERT_EQ(bytes.size(), 3 * 32 + body.size());
    // Bit 2 marks the first frame and bit 1 the last: 3001 bytes split into 1500, 1500 and 1,
    // flagged 2, 0 and 1. A lone frame is both first and last, hence 3.
    const uint32_t flags[] = {2, 0, 1};
    const int32_t lens[] = {1500, 1500, 1};
    size_t off = 0;
    for (int i = 0; i < 3; ++i) {
        FrameHeader h;
        ASSERT_TRUE(camsim::decode_header(reinterpret_cast<const uint8_t *>(bytes.data() + off), &h));
        EXPECT_EQ(h.seq, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(h.flags, flags[i]);
        EXPECT_EQ(h.body_len, lens[i]);
        EXPECT_EQ(h.result, 3);
        off += 32 + static_cast<size_t>(h.body_len);
    }
    // An empty body is still one frame.
    FrameHeader h;
    std::string empty = camsim::encode_message(camsim::kReport, 50024, 0, "");
    ASSERT_EQ(empty.size(), 32u);
    camsim::decode_header(reinterpret_cast<const uint8_t *>(empty.data()), &h);
    EXPECT_EQ(h.flags, 3u);
    EXPECT_EQ(h.seq, 1u);
}

// A stream with stray bytes, an auxiliary-channel header, a message in three frames, a header with
// a negative body length and a big single frame; it must give the same messages however it is cut.
TEST(CamsimFrame, ParserGivesTheSameMessagesAtEveryCut) {
    FrameHeader aux;
    aux.magic = 0x5b9b9b9b;
    aux.body_len = 4;
    FrameHeader bad;
    bad.body_len = -1;
    std::string big(5000, '\0');
    // Steps of 7 run through all 256 byte values, so the body includes zeros and single magic
    // bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const std::string hb = "{\"cmd\":\"keepalive\",\"datetime\":\"2024/01/02 03:04:05\"}";

    // The two stray 0xBA bytes run into the next frame's magic, giving five in a row; the parser
    // must lock onto the last three.
    std::string stream = std::string("zz\xba\xba", 4) + frame(1, 50002, 3, 0, hb) + camsim::encode_header(aux) +
                         "abcd" + frame(3, 50003, 2, 1, "{\"cmd\":") + frame(3, 50003, 0, 2, "\"getTi") +
                         frame(3, 50003, 1, 3, "me\"}") + camsim::encode_header(bad) + frame(1, 50059, 3, 0, big);
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {50002, hb}, {50003, "{\"cmd\":\"getTime\"}"}, {50059, big}};

    // Cuts are ascending offsets into the stream, and the remainder goes in one final feed. A
    // failed ASSERT leaves only this lambda, so later cuts are still tried.
    auto check = [&](const std::vector<size_t> &cuts, const std::string &what) {
        camsim::FrameParser parser;
        std::vector<JoinedMessage> out;
        size_t from = 0;
        for (size_t cut : cuts) {
            parser.feed(reinterpret_cast<const uint8_t *>(stream.data() + from), cut - from, &out);
            from = cut;
        }
        parser.feed(reinterpret_cast<const uint8_t *>(stream.data() + from), stream.size() - from, &out);
        ASSERT_EQ(out.size(), expected.size()) << what;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].last.cmd_id, expected[i].first) << what;
            EXPECT_EQ(out[i].body, expected[i].second) << what;
        }
        EXPECT_EQ(out[1].last.seq, 3u) << what;
        EXPECT_EQ(parser.bad_headers(), 1u) << what;
    };
    // Cut 0 makes the first feed empty. Single steps below 400 cover every header, as the big body
    // starts at offset 301; within that body coarser steps suffice.
    for (size_t cut = 0; cut <= stream.size(); cut += (cut < 400 ? 1 : 97))
        check({cut}, "cut at " + std::to_string(cut));
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
    check(every_byte, "one byte at a time");
}

TEST(CamsimFrame, ParserTakesBodiesBeyondTheReportLimitAndDropsOversizedMessages) {
    camsim::FrameParser parser(4096);
    std::vector<JoinedMessage> out;
    std::string ok = frame(1, 50059, 3, 0, std::string(4096, 'p'));
    // The limit applies to the joined body: 3000 + 3000 exceeds 4096 although each frame fits,
    // while the earlier body of exactly 4096 passes. The closing frame yields neither a message
    // nor a second drop.
    std::string too_long = frame(1, 50059, 2, 1, std::string(3000, 'a')) +
                           frame(1, 50059, 0, 2, std::string(3000, 'b')) + frame(1, 50059, 1, 3, "c");
    std::string after = frame(1, 50002, 3, 0, "{}");
    std::string all = ok + too_long + after;
    parser.feed(reinterpret_cast<const uint8_t *>(all.data()), all.size(), &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].body.size(), 4096u);
    EXPECT_EQ(out[1].last.cmd_id, 50002u);
    EXPECT_EQ(parser.dropped_messages(), 1u);
}

}  // namespace
