// Command-channel frames built byte by byte, for feeding the library input no camera should send.
#pragma once

#include <cstdint>
#include <string>

namespace reliab {

inline void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One frame; len is written in place of the body's length when given.
inline std::string frame(uint32_t type, uint32_t id, uint32_t flags, uint32_t seq, const std::string &body,
                         int64_t len = -1000, int32_t result = 0) {
    std::string s;
    uint32_t body_len = len == -1000 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(len);
    for (uint32_t v : {0x5abababau, type, id, flags, seq, 0u, static_cast<uint32_t>(result), body_len}) put32(s, v);
    return s + body;
}

// A message in frames of at most 1500 body bytes, numbered so that the last one is 1 (the number a
// waiting sender takes a reply by); first_seq wraps below zero for longer messages.
inline std::string numbered_to_one(uint32_t type, uint32_t id, const std::string &body, int32_t result = 0) {
    size_t n = body.empty() ? 1 : (body.size() + 1499) / 1500;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t flags = (i == 0 ? 2u : 0u) | (i + 1 == n ? 1u : 0u);
        uint32_t seq = static_cast<uint32_t>(1 + i - (n - 1));
        out += frame(type, id, flags, seq, body.substr(i * 1500, 1500), -1000, result);
    }
    return out;
}

}  // namespace reliab
