// The emulated camera's JPEG pictures: the segments a picture check walks, in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camsim/jpeg.h"

namespace {

struct Segment {
    int marker;
    std::string payload;
};

// Walks the segments up to the first scan, then checks that the entropy-coded data has no bare
// marker before EOI (every 0xFF is followed by a stuffed 0x00 or belongs to the next scan's SOS).
std::vector<Segment> walk(const std::string &j, bool *ends_with_eoi) {
    std::vector<Segment> out;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(j[i]); };
    *ends_with_eoi = j.size() >= 4 && byte(j.size() - 2) == 0xFF && byte(j.size() - 1) == 0xD9;
    if (j.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8) return out;
    out.push_back({0xD8, ""});
    size_t i = 2;
    while (i + 2 <= j.size()) {
        if (byte(i) != 0xFF) return out;
        int m = byte(i + 1);
        if (m == 0xD9) {
            out.push_back({m, ""});
            return out;
        }
        if (i + 4 > j.size()) return out;
        size_t len = (size_t(byte(i + 2)) << 8) | byte(i + 3);
        if (len < 2 || i + 2 + len > j.size()) return out;
        out.push_back({m, j.substr(i + 4, len - 2)});
        i += 2 + len;
        if (m != 0xDA) continue;
        // Entropy-coded data up to the next marker that is not a stuffed byte.
        while (i + 1 < j.size() && !(byte(i) == 0xFF && byte(i + 1) != 0x00)) ++i;
    }
    return out;
}

std::vector<int> markers(const std::vector<Segment> &s) {
    std::vector<int> m;
    for (const auto &x : s) m.push_back(x.marker);
    return m;
}

TEST(Jpeg, BaselineColourPictureHasEverySegmentInOrder) {
    bool eoi = false;
    auto segs = walk(camsim::make_jpeg(333, 77), &eoi);
    EXPECT_TRUE(eoi);
    EXPECT_EQ(markers(segs), (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
    ASSERT_GE(segs.size(), 5u);
    EXPECT_EQ(segs[1].payload.substr(0, 5), std::string("JFIF\0", 5));
    const std::string &sof = segs[4].payload;
    ASSERT_EQ(sof.size(), 6u + 3 * 3);
    EXPECT_EQ(static_cast<unsigned char>(sof[0]), 8);          // precision
    EXPECT_EQ((uint8_t(sof[1]) << 8) | uint8_t(sof[2]), 77);   // height
    EXPECT_EQ((uint8_t(sof[3]) << 8) | uint8_t(sof[4]), 333);  // width
    EXPECT_EQ(sof[5], 3);
}

TEST(Jpeg, OptionsChangeTheSegments) {
    struct Case {
        camsim::JpegOptions opts;
        std::vector<int> markers;
    } cases[4];
    cases[0].opts.color = false;
    cases[0].markers = {0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9};
    cases[1].opts.exif = true;
    cases[1].markers = {0xD8, 0xE0, 0xE1, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
    cases[2].opts.progressive = true;  // a DC scan, then an AC scan for each component
    cases[2].markers = {0xD8, 0xE0, 0xDB, 0xDB, 0xC2, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xDA, 0xDA, 0xDA, 0xD9};
    cases[3].opts.color = false;
    cases[3].opts.progressive = true;
    cases[3].opts.pattern = camsim::JpegPattern::kSolid;
    cases[3].markers = {0xD8, 0xE0, 0xDB, 0xC2, 0xC4, 0xC4, 0xDA, 0xDA, 0xD9};
    for (const auto &c : cases) {
        bool eoi = false;
        auto segs = walk(camsim::make_jpeg(40, 30, c.opts), &eoi);
        EXPECT_TRUE(eoi);
        EXPECT_EQ(markers(segs), c.markers);
        for (const auto &s : segs) {
            if (s.marker == 0xE1) {
                EXPECT_EQ(s.payload.substr(0, 6), std::string("Exif\0\0", 6));
            }
        }
    }
}

TEST(Jpeg, SizesAndContentsDiffer) {
    camsim::JpegOptions noise;
    noise.pattern = camsim::JpegPattern::kNoise;
    std::string a = camsim::make_jpeg(64, 64, noise);
    noise.seed = 2;
    std::string b = camsim::make_jpeg(64, 64, noise);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, camsim::make_jpeg(64, 64, camsim::JpegOptions{true, camsim::JpegPattern::kNoise}));  // deterministic
    EXPECT_GT(a.size(), camsim::make_jpeg(64, 64).size());  // noise compresses worse than a gradient
    bool eoi = false;
    EXPECT_FALSE(walk(camsim::make_jpeg(1, 1), &eoi).empty());
    EXPECT_TRUE(eoi);
    EXPECT_FALSE(walk(camsim::make_jpeg(0, -5), &eoi).empty());  // clamped to 1 x 1
}

}  // namespace
