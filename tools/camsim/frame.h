// Frames of the command channel as the camera sees them: the 32-byte header, the splitting of a
// pushed message into numbered frames, and a stream parser that joins the library's frames into
// messages. The parser holds no socket: it is fed bytes and hands out complete messages.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

constexpr uint32_t kMagic = 0x5abababa;
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kFlagFirst = 2;
constexpr uint32_t kFlagLast = 1;
// Largest body the camera puts in one frame of a message it pushes.
constexpr size_t kFrameBodyMax = 1500;
// Largest body (of one frame, and of a joined message) the camera takes from the library. The
// library sends every message as one frame; an advertising picture (2 MiB plus its description)
// is the biggest.
constexpr int32_t kMaxLibraryBody = 8 * 1024 * 1024;

enum FrameType : uint32_t { kCommand = 1, kReply = 2, kQuery = 3, kReport = 4 };

struct FrameHeader {
    uint32_t magic = kMagic, type = 0, cmd_id = 0, flags = 3, seq = 0, reserved = 0;
    int32_t result = 0, body_len = 0;
};

// The 32 header bytes, every field little-endian.
std::string encode_header(const FrameHeader &h);
// One frame exactly as given, for tests and fuzz targets that build what no camera should send: the
// length field holds body_len, or the body's own size for kBodySize.
constexpr int64_t kBodySize = INT64_MIN;
std::string encode_frame(uint32_t type, uint32_t cmd_id, uint32_t flags, uint32_t seq, const std::string &body,
                         int64_t body_len = kBodySize, int32_t result = 0);
// Reads 32 bytes into *out; false when the magic is not the command channel's (out is filled anyway).
bool decode_header(const uint8_t *p, FrameHeader *out);

// The frames of one message: bodies of at most frame_body_max bytes (0: one frame whatever the
// size), numbered consecutively from first_seq, the first with flag 2 and the last with flag 1
// (a single frame carries both). An empty body gives one empty frame.
std::string encode_message(uint32_t type, uint32_t cmd_id, int32_t result, const std::string &body,
                           size_t frame_body_max = kFrameBodyMax, uint32_t first_seq = 1);

// One joined message: the header fields of its last frame and the bodies of its frames in order.
struct JoinedMessage {
    FrameHeader last;
    std::string body;
};

// Cuts a byte stream into frames and joins them by their flags: a frame with the first-frame flag
// starts a message, one with the last-frame flag ends it. Bytes that are no frame are skipped up to
// the next magic; a header whose body length is negative or above the limit is skipped (scanning
// resumes behind its magic). A message that would grow beyond the limit is dropped up to the next
// first frame.
class FrameParser {
  public:
    explicit FrameParser(int32_t max_body = kMaxLibraryBody) : max_body_(max_body) {}

    // Appends every message completed by these bytes to *out.
    void feed(const uint8_t *p, size_t n, std::vector<JoinedMessage> *out);
    // Forgets held bytes and any message being joined (a new connection starts clean).
    void reset();

    uint64_t skipped_bytes() const { return skipped_; }
    uint64_t bad_headers() const { return bad_headers_; }
    uint64_t dropped_messages() const { return dropped_; }

  private:
    void on_frame(const FrameHeader &h, const char *body, std::vector<JoinedMessage> *out);
    void compact();

    int32_t max_body_;
    std::string buf_;  // received bytes not yet consumed, from pos_
    size_t pos_ = 0;
    bool joining_ = false;
    bool discarding_ = false;  // an oversized message is being dropped up to the next first frame
    std::string msg_;
    uint64_t skipped_ = 0, bad_headers_ = 0, dropped_ = 0;
};

}  // namespace camsim
