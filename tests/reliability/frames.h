// Command-channel frames built byte by byte, for feeding the library input no camera should send.
#pragma once

#include <cstdint>
#include <string>

#include "camsim/frame.h"

namespace reliab {

inline void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One frame; len is written in place of the body's length when given.
inline std::string frame(uint32_t type, uint32_t id, uint32_t flags, uint32_t seq, const std::string &body,
                         int64_t len = camsim::kBodySize, int32_t result = 0) {
    return camsim::encode_frame(type, id, flags, seq, body, len, result);
}

// A message in frames of at most 1500 body bytes, numbered so that the last one is 1 (the number a
// waiting sender takes a reply by): the numbers of longer messages start below zero and wrap.
inline std::string numbered_to_one(uint32_t type, uint32_t id, const std::string &body, int32_t result = 0) {
    size_t frames = body.empty() ? 1 : (body.size() + camsim::kFrameBodyMax - 1) / camsim::kFrameBodyMax;
    return camsim::encode_message(type, id, result, body, camsim::kFrameBodyMax, static_cast<uint32_t>(2 - frames));
}

}  // namespace reliab
