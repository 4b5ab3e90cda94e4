/*
 * Builds and parses command-channel frames. Outgoing bodies are cut into numbered frames behind a
 * 32-byte header. Incoming bytes collect in a buffer, where the parser looks for the magic, waits
 * until header and body are complete and hands the frame on to be joined by its flags. The
 * consumed offset, the partial message and the joining and discarding flags persist between calls,
 * so a frame may arrive in pieces of any size, and a new connection needs a reset first.
 */
#include "camsim/frame.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace camsim {

namespace {

// Shifts fix the byte order whatever the host's is: 0x5abababa is written as ba ba ba 5a.
void put_u32(std::string *s, uint32_t v) {
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                 static_cast<char>((v >> 24) & 0xFF)};
    s->append(b, 4);
}

// Each byte is widened before its shift, because shifting a promoted int by 24 could reach the
// sign bit.
uint32_t get_u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// kMagic as it appears on the wire, lowest byte first. It must stay in step with that constant.
const char kMagicBytes[4] = {'\xba', '\xba', '\xba', '\x5a'};

// Held bytes above this are given back once they are consumed, so an idle camera that once took a
// big upload does not keep it.
constexpr size_t kKeepCapacity = 64 * 1024;

}  // namespace

std::string encode_header(const FrameHeader &h) {
    std::string s;
    s.reserve(kHeaderSize);
    put_u32(&s, h.magic);
    put_u32(&s, h.type);
    put_u32(&s, h.cmd_id);
    put_u32(&s, h.flags);
    put_u32(&s, h.seq);
    put_u32(&s, h.reserved);
    put_u32(&s, static_cast<uint32_t>(h.result));
    put_u32(&s, static_cast<uint32_t>(h.body_len));
    return s;
}

std::string encode_frame(uint32_t type, uint32_t cmd_id, uint32_t flags, uint32_t seq, const std::string &body,
                         int64_t body_len, int32_t result) {
    FrameHeader h;
    h.type = type;
    h.cmd_id = cmd_id;
    h.flags = flags;
    h.seq = seq;
    h.result = result;
    // kBodySize lies outside the int32_t range, so any length the field can hold, -1 included, can
    // be requested even when it contradicts the body.
    h.body_len = static_cast<int32_t>(body_len == kBodySize ? static_cast<int64_t>(body.size()) : body_len);
    return encode_header(h) + body;
}

// The caller must supply kHeaderSize readable bytes; nothing here checks the length.
bool decode_header(const uint8_t *p, FrameHeader *out) {
    out->magic = get_u32(p);
    out->type = get_u32(p + 4);
    out->cmd_id = get_u32(p + 8);
    out->flags = get_u32(p + 12);
    out->seq = get_u32(p + 16);
    out->reserved = get_u32(p + 20);
    out->result = static_cast<int32_t>(get_u32(p + 24));
    out->body_len = static_cast<int32_t>(get_u32(p + 28));
    return out->magic == kMagic;
}

std::string encode_message(uint32_t type, uint32_t cmd_id, int32_t result, const std::string &body,
                           size_t frame_body_max, uint32_t first_seq) {
    size_t per = frame_body_max == 0 ? std::max<size_t>(body.size(), 1) : frame_body_max;
    // Rounds up: 3200 bytes at 1500 per frame give (3200 + 1499) / 1500 = 3 frames of 1500, 1500
    // and 200 bytes, with flags 2, 0 and 1.
    size_t frames = body.empty() ? 1 : (body.size() + per - 1) / per;
    std::string out;
    out.reserve(frames * kHeaderSize + body.size());
    for (size_t i = 0; i < frames; ++i) {
        size_t off = i * per;
        size_t len = std::min(per, body.size() - std::min(off, body.size()));
        FrameHeader h;
        h.type = type;
        h.cmd_id = cmd_id;
        h.flags = (i == 0 ? kFlagFirst : 0) | (i + 1 == frames ? kFlagLast : 0);
        h.seq = first_seq + static_cast<uint32_t>(i);
        h.result = result;
        h.body_len = static_cast<int32_t>(len);
        out += encode_header(h);
        out.append(body, off, len);
    }
    return out;
}

void FrameParser::feed(const uint8_t *p, size_t n, std::vector<JoinedMessage> *out) {
    buf_.append(reinterpret_cast<const char *>(p), n);
    for (;;) {
        size_t avail = buf_.size() - pos_;
        const char *start = buf_.data() + pos_;
        size_t found = std::string_view(start, avail).find(std::string_view(kMagicBytes, 4));
        if (found == std::string_view::npos) {
            // Up to three trailing bytes may be the start of a magic split across reads.
            size_t keep = std::min<size_t>(avail, 3);
            // The kept bytes are not counted yet; a later pass counts them if they turn out not to
            // begin a magic.
            skipped_ += avail - keep;
            pos_ += avail - keep;
            break;
        }
        size_t at = found;
        skipped_ += at;
        pos_ += at;
        avail -= at;
        // pos_ stays on the magic, so the next feed finds the same frame again with more bytes
        // behind it.
        if (avail < kHeaderSize) break;
        FrameHeader h;
        decode_header(reinterpret_cast<const uint8_t *>(buf_.data() + pos_), &h);
        if (h.body_len < 0 || h.body_len > max_body_) {
            ++bad_headers_;
            // Steps over the magic only, since a real frame may begin inside what looked like a
            // header.
            pos_ += 4;
            continue;
        }
        size_t frame_len = kHeaderSize + static_cast<size_t>(h.body_len);
        if (avail < frame_len) break;
        // The body pointer leads into buf_, which must not change until on_frame returns; that is
        // why compacting waits until the loop is over.
        on_frame(h, buf_.data() + pos_ + kHeaderSize, out);
        pos_ += frame_len;
    }
    compact();
}

void FrameParser::on_frame(const FrameHeader &h, const char *body, std::vector<JoinedMessage> *out) {
    if (h.flags & kFlagFirst) {
        msg_.clear();
        joining_ = true;
        discarding_ = false;
    } else if (discarding_) {
        return;
    } else if (!joining_) {
        joining_ = true;  // a continuation without its first frame: taken as the start
    }
    if (msg_.size() + static_cast<size_t>(h.body_len) > static_cast<size_t>(max_body_)) {
        ++dropped_;
        std::string().swap(msg_);
        joining_ = false;
        // If the oversized frame was also the last one, nothing of the message is left to discard.
        discarding_ = !(h.flags & kFlagLast);
        return;
    }
    msg_.append(body, static_cast<size_t>(h.body_len));
    if (!(h.flags & kFlagLast)) return;
    out->push_back(JoinedMessage{h, std::move(msg_)});
    // A moved-from string has unspecified contents, so it is replaced before the next message.
    msg_ = std::string();
    joining_ = false;
}

void FrameParser::compact() {
    if (pos_ == buf_.size()) {
        if (buf_.capacity() > kKeepCapacity)
            std::string().swap(buf_);
        else
            buf_.clear();
        pos_ = 0;
    } else if (pos_ >= kKeepCapacity || pos_ > buf_.size() / 2) {
        // Moving the remainder only after a large or majority share is consumed avoids shifting
        // the buffer for every small frame.
        buf_.erase(0, pos_);
        pos_ = 0;
    }
}

// The counters are left alone, so they run on across connections.
void FrameParser::reset() {
    std::string().swap(buf_);
    std::string().swap(msg_);
    pos_ = 0;
    joining_ = false;
    discarding_ = false;
}

}  // namespace camsim
