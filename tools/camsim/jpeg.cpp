/*
 * Writes a complete JPEG file into a string from a generated picture: a flat colour, a gradient or
 * seeded noise. Samples are made per component at full resolution, cut into 8x8 blocks,
 * transformed and quantised, and kept in memory as zigzag coefficients. The header segments come
 * first, then the Huffman-coded scans, either one baseline scan or a progressive series over the
 * same stored blocks. The quantisation and Huffman tables written to the header are the ones used
 * for coding, so a decoder can undo each step.
 */
#include "camsim/jpeg.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace camsim {

namespace {

// The example tables of the JPEG standard (Annex K), in natural order.
const uint8_t kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps zigzag position to natural index, row * 8 + column: position 2 holds index 8, the first
// coefficient of the second row.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The values are listed in order of growing code length, and there must be as many of them as the
// sixteen counts add up to, because HuffCodes walks both together.
struct HuffSpec {
    uint8_t bits[16];  // number of codes of each length 1 to 16
    std::vector<uint8_t> values;
};
const HuffSpec kDcLuma = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffSpec kDcChroma = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
// In the AC tables a symbol's high four bits are the number of zeros skipped and its low four bits
// the size of the coefficient that follows. 0x00 ends the block and 0xF0 stands for sixteen zeros.
const HuffSpec kAcLuma = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffSpec kAcChroma = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// Code and length of every symbol, derived from a table as the standard does (Annex C).
struct HuffCodes {
    // Indexed by symbol, not by code. Symbols the table does not list keep length 0.
    uint16_t code[256] = {};
    uint8_t len[256] = {};
    explicit HuffCodes(const HuffSpec &spec) {
        uint16_t code_value = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < spec.bits[l - 1]; ++i, ++k) {
                // Codes of one length are consecutive, and moving to the next length appends a
                // zero bit. In kDcLuma symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol
                // 6 gets 1110.
                code[spec.values[k]] = code_value++;
                len[spec.values[k]] = static_cast<uint8_t>(l);
            }
            code_value = static_cast<uint16_t>(code_value << 1);
        }
    }
};

// Packs codes into bytes, highest bit first, and appends them to a string it does not own. Up to
// seven bits wait in acc_, and no destructor writes them, so flush must be called before anything
// else is appended to the string.
class BitWriter {
  public:
    explicit BitWriter(std::string *out) : out_(out) {}
    // Takes only the low count bits; a count of 0 writes nothing.
    void put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((bits >> i) & 1u);
            if (++n_ == 8) emit();
        }
    }
    // Pads the last byte with one-bits.
    void flush() {
        while (n_ != 0) {
            acc_ = (acc_ << 1) | 1u;
            if (++n_ == 8) emit();
        }
    }

  private:
    // Without the extra zero byte a decoder would take 0xFF in the coded data for the start of a
    // marker. Padded bytes from flush pass through here too.
    void emit() {
        out_->push_back(static_cast<char>(acc_));
        if ((acc_ & 0xFF) == 0xFF) out_->push_back('\0');  // a data byte 0xFF is stuffed
        acc_ = 0;
        n_ = 0;
    }
    std::string *out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

void put16(std::string *out, int v) {
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
    out->push_back(static_cast<char>(v & 0xFF));
}

void marker(std::string *out, uint8_t m) {
    out->push_back(static_cast<char>(0xFF));
    out->push_back(static_cast<char>(m));
}

void segment(std::string *out, uint8_t m, const std::string &payload) {
    marker(out, m);
    // The length field counts its own two bytes but not the marker, so a 14-byte payload is
    // announced as 16.
    put16(out, static_cast<int>(payload.size()) + 2);
    *out += payload;
}

// The size category of a value: 0 gives 0, 1 gives 1, -5 gives 3 and 255 gives 8.
int magnitude_bits(int v) {
    int a = v < 0 ? -v : v, n = 0;
    while (a != 0) {
        ++n;
        a >>= 1;
    }
    return n;
}

void put_value(BitWriter *w, int v, int n) {
    if (n == 0) return;
    // Negative values are stored offset so that their top bit is 0: with n = 3, 5 is written as
    // 101 and -5 as -5 + 8 - 1 = 2, or 010. The decoder tells the sign from that bit.
    w->put(static_cast<uint32_t>(v < 0 ? v + (1 << n) - 1 : v), n);
}

struct Component {
    uint8_t id;
    uint8_t table;  // 0 luma, 1 chroma: quantisation and Huffman tables alike
    // One byte per pixel, row by row without padding, for chroma as well as luma.
    std::vector<uint8_t> samples;
};

// One 8x8 block: level shift, forward DCT, quantisation; the result in zigzag order.
void encode_block(const Component &c, int width, int height, int bx, int by, const uint8_t quant[64], int out[64]) {
    struct Cosines {
        // First index the sample position, second the frequency. The same table serves rows and
        // columns.
        double c[8][8];
        Cosines() {
            for (int x = 0; x < 8; ++x)
                for (int u = 0; u < 8; ++u) c[x][u] = std::cos((2 * x + 1) * u * M_PI / 16.0);
        }
    };
    static const Cosines table;  // initialised once, thread-safe
    const auto &cosines = table.c;
    double px[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // A picture 10 wide needs two blocks across; columns 10 to 15 of the second repeat
            // column 9. This keeps the reads inside samples and avoids an artificial edge.
            int sx = std::min(bx * 8 + x, width - 1), sy = std::min(by * 8 + y, height - 1);  // edges repeat
            px[y][x] = c.samples[size_t(sy) * size_t(width) + size_t(sx)] - 128.0;
        }
    // The two-dimensional transform is done as two one-dimensional passes, rows first and then
    // columns, which takes far fewer multiplications than summing 64 samples for each coefficient.
    double rows[8][8];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += px[y][x] * cosines[x][u];
            // Frequency 0 gets the extra factor 1/sqrt(2) that makes the transform orthonormal;
            // the column pass does the same.
            rows[y][u] = s * (u == 0 ? M_SQRT1_2 : 1.0) / 2.0;
        }
    int natural[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += rows[y][u] * cosines[y][v];
            s = s * (v == 0 ? M_SQRT1_2 : 1.0) / 2.0;
            // A flat block of 200 becomes 72 after the level shift, so its first coefficient is 8
            // * 72 = 576; divided by a quantiser of 16 it is stored as 36, and the others are 0.
            natural[v * 8 + u] = static_cast<int>(std::lround(s / quant[v * 8 + u]));
        }
    for (int k = 0; k < 64; ++k) out[k] = natural[kZigzag[k]];
}

void encode_dc(BitWriter *w, const HuffCodes &dc, int diff) {
    // The table codes only the size of the difference; the value bits follow. An unchanged DC has
    // size 0 and no value bits.
    int n = magnitude_bits(diff);
    w->put(dc.code[n], dc.len[n]);
    put_value(w, diff, n);
}

// Coefficients 1 to 63 with runs of zeros, ZRL and an end of block: the same for a baseline scan
// and for the first (and only) pass of a progressive AC scan.
void encode_ac(BitWriter *w, const HuffCodes &ac, const int zz[64]) {
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        if (zz[k] == 0) {
            ++run;
            continue;
        }
        // The run field of a symbol holds at most 15. Eighteen zeros before a 5 give one 0xF0,
        // then symbol 0x23 (run 2, size 3) and the bits 101.
        while (run > 15) {
            w->put(ac.code[0xF0], ac.len[0xF0]);
            run -= 16;
        }
        int n = magnitude_bits(zz[k]);
        int sym = (run << 4) | n;
        w->put(ac.code[sym], ac.len[sym]);
        put_value(w, zz[k], n);
        run = 0;
    }
    // Trailing zeros collapse into one end-of-block symbol, which is why 0xF0 is held back until a
    // nonzero coefficient turns up. When coefficient 63 is nonzero the block is already full and
    // no end symbol is written.
    if (run > 0) w->put(ac.code[0x00], ac.len[0x00]);
}

void fill_samples(int width, int height, const JpegOptions &o, std::vector<Component> *comps) {
    // The xorshift generator below would stay at 0 for ever if started there, so seed 0 behaves
    // like seed 1.
    uint32_t state = o.seed != 0 ? o.seed : 1;
    size_t count = size_t(width) * size_t(height);
    for (Component &c : *comps) c.samples.resize(count);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double r = o.red, g = o.green, b = o.blue;
            if (o.pattern == JpegPattern::kGradient) {
                // Red grows from left to right and green from top to bottom. A picture one pixel
                // wide or high takes the middle value instead of dividing by zero.
                r = width > 1 ? 255.0 * x / (width - 1) : 128;
                g = height > 1 ? 255.0 * y / (height - 1) : 128;
                b = 128;
            } else if (o.pattern == JpegPattern::kNoise) {
                double *ch[3] = {&r, &g, &b};
                for (double *p : ch) {
                    // Each channel of each pixel advances the state once, so the same seed and
                    // size give the same noise.
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    *p = state & 0xFF;
                }
            }
            // The full-range JFIF conversion from RGB: white gives 255, 128, 128 and black gives
            // 0, 128, 128.
            double yy = 0.299 * r + 0.587 * g + 0.114 * b;
            double cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
            double cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
            double v[3] = {yy, cb, cr};
            size_t i = size_t(y) * size_t(width) + size_t(x);
            // A grey picture has one component, so the loop stops after luma.
            for (size_t c = 0; c < comps->size(); ++c)
                (*comps)[c].samples[i] = static_cast<uint8_t>(std::clamp(std::lround(v[c]), 0L, 255L));
        }
}

std::string exif_payload() {
    // "Exif", two NULs, then a little-endian TIFF header with one directory entry: orientation 1.
    static const unsigned char kExif[] = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0,
                                          0x12, 0x01, 3,   0,   1, 0, 0,   0,   1,    0, 0, 0, 0, 0, 0, 0};
    // The length is passed because the data contains NUL bytes.
    return std::string(reinterpret_cast<const char *>(kExif), sizeof kExif);
}

}  // namespace

std::string make_jpeg(int width, int height, JpegOptions opts) {
    // The frame header stores each dimension in 16 bits, and a size of 0 would leave nothing to
    // sample.
    width = std::clamp(width, 1, 65535);
    height = std::clamp(height, 1, 65535);
    int quality = std::clamp(opts.quality, 1, 100);
    // A percentage applied to the example tables: quality 50 gives 100 and leaves them as they
    // are, 25 gives 200, 75 gives 50 and 100 gives 0.
    int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    uint8_t quant[2][64];
    for (int i = 0; i < 64; ++i) {
        // At quality 75 the entry 16 becomes (16 * 50 + 50) / 100 = 8. The lower limit prevents
        // division by zero in encode_block, and the upper one keeps the entry within the single
        // byte written to the file.
        quant[0][i] = static_cast<uint8_t>(std::clamp((kLumaQuant[i] * scale + 50) / 100, 1, 255));
        quant[1][i] = static_cast<uint8_t>(std::clamp((kChromaQuant[i] * scale + 50) / 100, 1, 255));
    }
    std::vector<Component> comps;
    comps.push_back({1, 0, {}});
    if (opts.color) {
        comps.push_back({2, 1, {}});
        comps.push_back({3, 1, {}});
    }
    fill_samples(width, height, opts, &comps);
    // A grey picture refers to table 0 only, so the chroma tables are left out.
    int tables = opts.color ? 2 : 1;

    std::string out;
    marker(&out, 0xD8);
    // The explicit length is needed because the text contains NULs that would otherwise end it
    // after "JFIF".
    segment(&out, 0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    if (opts.exif) segment(&out, 0xE1, exif_payload());
    for (int t = 0; t < tables; ++t) {
        // The leading byte holds the precision in its high half, 0 for 8-bit entries, and the
        // table number in its low half.
        std::string dqt(1, static_cast<char>(t));
        // The file lists the entries in zigzag order, whereas quant stays in natural order for
        // encode_block.
        for (int k = 0; k < 64; ++k) dqt.push_back(static_cast<char>(quant[t][kZigzag[k]]));
        segment(&out, 0xDB, dqt);
    }
    // Starts with the sample precision of 8 bits; height then comes before width.
    std::string sof(1, 8);
    put16(&sof, height);
    put16(&sof, width);
    sof.push_back(static_cast<char>(comps.size()));
    for (const Component &c : comps) {
        sof.push_back(static_cast<char>(c.id));
        sof.push_back(0x11);  // no subsampling
        sof.push_back(static_cast<char>(c.table));
    }
    segment(&out, opts.progressive ? 0xC2 : 0xC0, sof);
    const HuffSpec *specs[2][2] = {{&kDcLuma, &kAcLuma}, {&kDcChroma, &kAcChroma}};
    for (int t = 0; t < tables; ++t)
        for (int cls = 0; cls < 2; ++cls) {
            // Class in the high half, 0 for DC and 1 for AC, and table number in the low half:
            // 0x00, 0x10, 0x01, 0x11.
            std::string dht(1, static_cast<char>((cls << 4) | t));
            dht.append(reinterpret_cast<const char *>(specs[t][cls]->bits), 16);
            dht.append(specs[t][cls]->values.begin(), specs[t][cls]->values.end());
            segment(&out, 0xC4, dht);
        }
    // These must come from the same specs as the tables just written, or the decoder would read
    // different symbols.
    HuffCodes dc[2] = {HuffCodes(kDcLuma), HuffCodes(kDcChroma)};
    HuffCodes ac[2] = {HuffCodes(kAcLuma), HuffCodes(kAcChroma)};

    // Rounds up so that partial blocks at the right and bottom edges are included: 960 x 540 gives
    // 120 x 68 blocks.
    int bw = (width + 7) / 8, bh = (height + 7) / 8;
    // Quantised blocks of every component, in raster order.
    std::vector<std::vector<int>> blocks(comps.size(), std::vector<int>(size_t(bw) * size_t(bh) * 64));
    for (size_t c = 0; c < comps.size(); ++c)
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx)
                encode_block(comps[c], width, height, bx, by, quant[comps[c].table],
                             &blocks[c][(size_t(by) * size_t(bw) + size_t(bx)) * 64]);
    size_t nblocks = size_t(bw) * size_t(bh);

    // Announces a scan of the listed components covering zigzag positions ss to se. The coded data
    // must follow directly. Each component's table number is given twice, for DC and for AC, and
    // the final 0 means that coefficients are sent at full precision.
    auto scan_header = [&](const std::vector<size_t> &which, int ss, int se) {
        std::string sos(1, static_cast<char>(which.size()));
        for (size_t c : which) {
            sos.push_back(static_cast<char>(comps[c].id));
            sos.push_back(static_cast<char>((comps[c].table << 4) | comps[c].table));
        }
        sos.push_back(static_cast<char>(ss));
        sos.push_back(static_cast<char>(se));
        sos.push_back(0);
        segment(&out, 0xDA, sos);
    };
    std::vector<size_t> all;
    for (size_t c = 0; c < comps.size(); ++c) all.push_back(c);

    if (!opts.progressive) {
        scan_header(all, 0, 63);
        BitWriter w(&out);
        // DC values are coded as differences from the previous block of the same component, and
        // each scan that carries DC starts again from 0.
        std::vector<int> pred(comps.size(), 0);
        // Without subsampling, one block of each component in turn makes up an interleaved unit.
        for (size_t b = 0; b < nblocks; ++b)
            for (size_t c = 0; c < comps.size(); ++c) {
                const int *zz = &blocks[c][b * 64];
                encode_dc(&w, dc[comps[c].table], zz[0] - pred[c]);
                pred[c] = zz[0];
                encode_ac(&w, ac[comps[c].table], zz);
            }
        // Brings the data to a byte boundary, so that the next marker starts on a whole byte.
        w.flush();
    } else {
        // The progressive file sends the DC values of all components first, so a decoder can show
        // a coarse picture early.
        scan_header(all, 0, 0);
        {
            BitWriter w(&out);
            std::vector<int> pred(comps.size(), 0);
            for (size_t b = 0; b < nblocks; ++b)
                for (size_t c = 0; c < comps.size(); ++c) {
                    int v = blocks[c][b * 64];
                    encode_dc(&w, dc[comps[c].table], v - pred[c]);
                    pred[c] = v;
                }
            w.flush();
        }
        // In progressive mode an AC scan may hold only one component, hence a separate header and
        // a fresh BitWriter for each.
        for (size_t c = 0; c < comps.size(); ++c) {
            scan_header({c}, 1, 63);
            BitWriter w(&out);
            for (size_t b = 0; b < nblocks; ++b) encode_ac(&w, ac[comps[c].table], &blocks[c][b * 64]);
            w.flush();
        }
    }
    marker(&out, 0xD9);
    return out;
}

}  // namespace camsim
