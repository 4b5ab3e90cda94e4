// The receive path's frame assembler: fed byte spans as they arrive, it cuts the stream into frames,
// joins frames into messages and hands each complete message to its sink. It holds no socket, so
// tests and fuzzers drive it one byte at a time.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "proctrl/frame.h"

namespace zev {

class FrameAssembler;

// Message buffers that outlive the message they were joined for: a large report is handed on in
// the buffer it was joined in, and the buffer comes back here once the report has been delivered.
// A buffer keeps its pages (touched as far as a message wrote), so the next message is joined into
// memory that is already there: in a burst as many as the event queue holds are kept (a fresh
// buffer costs a page fault for every page the message touches), and trim lets all but kIdleKeep
// go once the burst is over.
class MessagePool {
  public:
    static constexpr int kKeep = 22;  // the reports the event queue holds, and the one being joined
    static constexpr int kIdleKeep = 2;
    MessagePool() = default;
    MessagePool(const MessagePool &) = delete;
    MessagePool &operator=(const MessagePool &) = delete;
    ~MessagePool();
    // A buffer of kMessageBufferSize bytes; nullptr when memory runs out.
    unsigned char *take();
    void give(unsigned char *buffer);
    // Frees the spares beyond kIdleKeep.
    void trim();

  private:
    std::mutex mutex_;  // guards spare_ and count_
    unsigned char *spare_[kKeep] = {};
    int count_ = 0;
};

struct AssembledMessage {
    uint32_t type;
    uint32_t cmd_id;
    int32_t result;  // of the last frame
    uint32_t seq;    // frame number of the last frame
    const unsigned char *body;
    int length;
    FrameAssembler *from;  // the assembler that joined it: a sink may take its buffer (take_message)
};

using MessageSink = void (*)(void *context, const AssembledMessage &msg);
// Told of a message dropped because it does not fit the message buffer (type and id of its frames).
using DroppedSink = void (*)(void *context, uint32_t type, uint32_t cmd_id);

class FrameAssembler {
  public:
    // address and port only label the log lines.
    FrameAssembler(const char *address, int port, MessageSink sink, void *context);
    FrameAssembler(const FrameAssembler &) = delete;
    FrameAssembler &operator=(const FrameAssembler &) = delete;
    ~FrameAssembler();

    bool ok() const { return message_ != nullptr; }
    void feed(const unsigned char *bytes, int length);
    void set_dropped_sink(DroppedSink sink) { dropped_ = sink; }
    // Where take_message finds the buffer that replaces a taken one; without a pool none is taken.
    void set_pool(MessagePool *pool) { pool_ = pool; }
    // Only inside the sink, for the message being handed on: its buffer becomes the caller's
    // (release it with MessagePool::give), and the next message is joined in another one. nullptr,
    // with nothing changed, when there is no pool or no other buffer: the caller then copies.
    unsigned char *take_message();
    // Forgets the partial frame, the numbering and the message being joined: the next byte is
    // framed as by a new assembler.
    void reset();

    int partial_count() const { return partial_count_; }
    int message_length() const { return message_length_; }

  private:
    void scan_span(const unsigned char *bytes, int length);
    // Both consume bytes of the span from start and return how many (always at least one).
    int complete_partial(const unsigned char *bytes, int total, int start);
    int scan_fresh(const unsigned char *bytes, int total, int start);
    int scan(const unsigned char *bytes, int total, int from) const;
    void stray(int count);
    void handle_frame(const unsigned char *frame);
    void hold(const unsigned char *bytes, int count);

    const char *address_;
    int port_;
    MessageSink sink_;
    DroppedSink dropped_ = nullptr;
    void *context_;
    unsigned char partial_[kHeaderSize + kMaxFrameBody];
    int partial_count_ = 0;
    uint32_t last_seq_ = 0;
    bool loss_ = false;
    bool overflow_ = false;
    MessagePool *pool_ = nullptr;
    unsigned char *message_;  // zero-filled pages, touched only as far as used; owned
    int message_length_ = 0;
};

}  // namespace zev
