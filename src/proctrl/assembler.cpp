#include "proctrl/assembler.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "support/log.h"

namespace zev {

static const unsigned char kMagicBytes[4] = {0xba, 0xba, 0xba, 0x5a};

MessagePool::~MessagePool() {
    for (int i = 0; i < count_; ++i) plat::free_zeroed_pages(spare_[i], kMessageBufferSize);
}

unsigned char *MessagePool::take() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (count_ > 0) return spare_[--count_];
    }
    return static_cast<unsigned char *>(plat::alloc_zeroed_pages(kMessageBufferSize));
}

void MessagePool::give(unsigned char *buffer) {
    if (buffer == nullptr) return;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (count_ < kKeep) {
            spare_[count_++] = buffer;
            return;
        }
    }
    plat::free_zeroed_pages(buffer, kMessageBufferSize);
}

void MessagePool::trim() {
    unsigned char *extra[kKeep];
    int n = 0;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        while (count_ > kIdleKeep) extra[n++] = spare_[--count_];
    }
    for (int i = 0; i < n; ++i) plat::free_zeroed_pages(extra[i], kMessageBufferSize);
}

FrameAssembler::FrameAssembler(const char *address, int port, MessageSink sink, void *context)
    : address_(address),
      port_(port),
      sink_(sink),
      context_(context),
      message_(static_cast<unsigned char *>(plat::alloc_zeroed_pages(kMessageBufferSize))) {}

FrameAssembler::~FrameAssembler() { plat::free_zeroed_pages(message_, kMessageBufferSize); }

unsigned char *FrameAssembler::take_message() {
    if (pool_ == nullptr) return nullptr;
    unsigned char *next = pool_->take();
    if (next == nullptr) return nullptr;
    unsigned char *taken = message_;
    message_ = next;
    return taken;
}

void FrameAssembler::reset() {
    partial_count_ = 0;
    last_seq_ = 0;
    loss_ = false;
    overflow_ = false;
    message_length_ = 0;  // a new connection never continues a message of the last one
}

void FrameAssembler::feed(const unsigned char *bytes, int length) {
    if (bytes == nullptr || length <= 0 || !ok()) return;
    scan_span(bytes, length);
}

void FrameAssembler::scan_span(const unsigned char *bytes, int length) {
    const bool trace = CLog::Enabled(kDebug);  // one test for the span, not one for each frame in it
    int offset = 0;
    while (offset < length) {
        if (trace) CLog::Logf(kDebug, "%s:%d 解析数据 [%d / %d]", address_, port_, offset, length);
        int consumed = partial_count_ > 0 ? complete_partial(bytes, length, offset) : scan_fresh(bytes, length, offset);
        if (consumed < 0) break;
        offset += consumed;
    }
}

// First magic position at or after from whose four bytes lie within total. Without one, the position
// of the trailing bytes that could still begin a magic (at most three), so that only those are kept.
int FrameAssembler::scan(const unsigned char *b, int total, int from) const {
    // memchr finds the candidates' first byte many bytes at a time (a report's body is mostly
    // picture bytes, seldom 0xba).
    for (int p = from; p + 4 <= total; ++p) {
        const void *hit = memchr(b + p, 0xba, static_cast<size_t>(total - 3 - p));
        if (hit == nullptr) break;
        p = static_cast<int>(static_cast<const unsigned char *>(hit) - b);
        if (memcmp(b + p, kMagicBytes, 4) == 0) return p;
    }
    for (int k = 3; k >= 1; --k) {
        int p = total - k;
        if (p >= from && memcmp(b + p, kMagicBytes, static_cast<size_t>(k)) == 0) return p;
    }
    return total;
}

void FrameAssembler::stray(int count) {
    if (count > 0) CLog::Logf(kWarn, "%s:%d 数据校验错误，丢弃", address_, port_);
}

void FrameAssembler::hold(const unsigned char *bytes, int count) {
    memcpy(partial_ + partial_count_, bytes, static_cast<size_t>(count));
    partial_count_ += count;
}

static bool header_damaged(const unsigned char *h) {
    if (memcmp(h, kMagicBytes, 4) != 0) return true;
    int32_t len = static_cast<int32_t>(proctrl_read_le32(h + 28));
    return len < 0 || len > kMaxFrameBody;
}

// Completes the frame held from earlier reads: first its header, then its body.
int FrameAssembler::complete_partial(const unsigned char *b, int total, int start) {
    int rest = total - start;
    if (partial_count_ < kHeaderSize) {
        int n = kHeaderSize - partial_count_;
        if (n > rest) n = rest;
        hold(b + start, n);
        if (partial_count_ < kHeaderSize) return n;
        if (header_damaged(partial_)) {
            // The held bytes began like a magic but were none: they are scanned again from
            // their second byte, so that a frame starting among them (also in bytes of
            // earlier reads) is still found. The n bytes of this read are among them.
            CLog::Logf(kError, "%s:%d 截断后的包头解析错误", address_, port_);
            unsigned char again[kHeaderSize - 1];
            memcpy(again, partial_ + 1, sizeof again);
            partial_count_ = 0;
            scan_span(again, static_cast<int>(sizeof again));
            return n;
        }
        // A frame without a body is complete with its header: when the header's last byte ends
        // the read, no later call of this read would hand it on.
        if (proctrl_read_le32(partial_ + 28) == 0) {
            handle_frame(partial_);
            partial_count_ = 0;
        }
        return n;
    }
    int need = kHeaderSize + static_cast<int32_t>(proctrl_read_le32(partial_ + 28)) - partial_count_;
    if (need == rest) {
        hold(b + start, need);
        handle_frame(partial_);
        partial_count_ = 0;
        return need;
    }
    if (need > rest) {
        hold(b + start, rest);
        return rest;
    }
    int j = scan(b, total, start + need);
    hold(b + start, need);
    stray(j - (start + need));
    handle_frame(partial_);
    partial_count_ = 0;
    return j - start;
}

// Finds the next frame in bytes of this read, hands it on when it is whole and holds it otherwise.
int FrameAssembler::scan_fresh(const unsigned char *b, int total, int start) {
    int i = scan(b, total, start);
    stray(i - start);
    if (total - i < kHeaderSize) {
        hold(b + i, total - i);
        return total - start;
    }
    int32_t body_len = static_cast<int32_t>(proctrl_read_le32(b + i + 28));
    if (body_len > kMaxFrameBody || body_len < 0) {
        CLog::Logf(kError, "%s:%d 包头解析错误", address_, port_);
        return i + 4 - start;
    }
    int end = i + kHeaderSize + body_len;
    if (end == total) {
        handle_frame(b + i);
        return total - start;
    }
    if (end > total) {
        hold(b + i, total - i);
        return total - start;
    }
    int j = scan(b, total, end);
    stray(j - end);
    handle_frame(b + i);
    return j - start;
}

void FrameAssembler::handle_frame(const unsigned char *frame) {
    FrameHeader h = proctrl_read_header(frame);
    if (h.magic != kFrameMagic) {
        CLog::Logf(kWarn, "%s:%d 数据校验错误，丢弃", address_, port_);
        return;
    }
    if (last_seq_ == 0) {
        last_seq_ = h.seq;
    } else {
        if (!loss_ && h.seq != last_seq_ + 1) {
            loss_ = true;
            CLog::Logf(kWarn, "%s:%d 帧号不连续，网络存在丢包 : %d - %d", address_, port_,
                       static_cast<int>(last_seq_ + 1), static_cast<int>(h.seq));
        }
        last_seq_ = h.seq;
    }
    if (loss_) {
        if (h.flags & kFlagFirst) {
            loss_ = false;
        } else {
            CLog::Logf(kWarn, "%s:%d 丢包且为起始包，丢弃数据，直到下一个包上报数据。", address_, port_);
            return;
        }
    }
    if (h.flags & kFlagFirst) {
        message_length_ = 0;
        overflow_ = false;
    } else if (overflow_) {
        // The rest of a message that did not fit. Its last frame still ends the message, so that
        // the next message's first frame is not taken for a gap in the numbering.
        if (h.flags & kFlagLast) last_seq_ = 0;
        return;
    }
    if (message_length_ + h.body_len > kMessageBufferSize) {
        CLog::Logf(kWarn, "%s:%d 消息超过 %d 字节，丢弃，直到下一个起始包", address_, port_, kMessageBufferSize);
        overflow_ = true;
        message_length_ = 0;
        if (h.flags & kFlagLast) last_seq_ = 0;
        if (dropped_ != nullptr) dropped_(context_, h.type, h.cmd_id);
        return;
    }
    memcpy(message_ + message_length_, frame + kHeaderSize, static_cast<size_t>(h.body_len));
    message_length_ += h.body_len;
    if (!(h.flags & kFlagLast)) return;
    last_seq_ = 0;
    CLog::Logf(kInfo, "%s:%d 数据长度 : %d, 命令 : %d\n", address_, port_, message_length_, static_cast<int>(h.cmd_id));
    AssembledMessage m{h.type, h.cmd_id, h.result, h.seq, message_, message_length_, this};
    // A handed-out message is over: a later frame without the first-frame flag begins a message
    // of its own instead of being joined to this one's bytes.
    message_length_ = 0;
    sink_(context_, m);
}

}  // namespace zev
