// A small JPEG encoder for the pictures the emulated camera pushes: real, decodable files (SOI,
// APP0, DQT, SOF0, DHT, SOS, EOI) of any size, grayscale or YCbCr, with a gradient, a solid colour
// or noise. Optionally an EXIF segment and a progressive frame, for testing picture checks.
#pragma once

#include <cstdint>
#include <string>

namespace camsim {

enum class JpegPattern {
    kGradient,  // red rises left to right, green top to bottom
    kSolid,     // the colour of the options
    kNoise,     // pseudo-random pixels from the seed: compresses badly, for big files
};

struct JpegOptions {
    bool color = true;  // three components (YCbCr, no subsampling) or one (grayscale)
    JpegPattern pattern = JpegPattern::kGradient;
    uint8_t red = 40, green = 90, blue = 160;  // the solid colour; grayscale files use its luma
    uint32_t seed = 1;                         // of the noise
    int quality = 75;                          // 1 to 100, as the usual quality scale
    bool exif = false;                         // an APP1 "Exif" segment (a one-entry TIFF directory) behind APP0
    bool progressive = false;                  // a progressive frame (SOF2): a DC scan, then one AC scan per component
};

// The complete file. Width and height are clamped to 1 to 65535.
std::string make_jpeg(int width, int height, JpegOptions opts = {});

}  // namespace camsim
