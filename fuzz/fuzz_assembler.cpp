// The frame assembler fed a byte stream cut at places taken from the input.
//
// Input: byte 0 picks the mode, byte 1 the number of cut lengths (low 4 bits) and their scale
// (bits 4-5), then one byte per cut length; the rest describes the stream.
// - Raw mode: the rest is the stream itself. Every message handed out must be made of the bodies
//   of frames that lie in the stream before the point fed so far, in stream order, its last frame
//   carrying the message's header fields and the last-frame flag.
// - Built mode (bit 0 set): the rest describes frames (type, flags, numbering, id, body) with stray bytes
//   between them; the stream is their encoding. The messages handed out must be exactly those a
//   frame-level model of the joining rules gives, however the stream is cut. Bits 1 and 2 both
//   set allow one message about as long as the size limit of a joined message.
// FUZZ_DEBUG=1 in the environment lists the frames and the messages of an input on standard error;
// FUZZ_FRESH=1 runs every input on a new assembler as well (see run).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "proctrl/assembler.h"

namespace {

using zev::AssembledMessage;
using zev::FrameAssembler;

void put32(char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t get32(const unsigned char *p) { return zev::proctrl_read_le32(p); }

// A frame of the stream; its body is the stream's bytes [body_at, body_at + body_len).
struct Frame {
    uint32_t type, cmd_id, flags, seq;
    int32_t result;
    size_t body_at = 0, body_len = 0;
};

// Appends the frame's header to the stream and sets body_at; the caller appends the body_len bytes.
void put_header(std::string &s, Frame &f) {
    char h[zev::kHeaderSize];
    const uint32_t fields[8] = {zev::kFrameMagic, f.type, f.cmd_id, f.flags, f.seq, 0, static_cast<uint32_t>(f.result),
                                static_cast<uint32_t>(f.body_len)};
    for (int i = 0; i < 8; ++i) put32(h + 4 * i, fields[i]);
    s.append(h, sizeof h);
    f.body_at = s.size();
}

// A message the joining rules give for built streams: the header fields of its last frame and the
// frames [first, last] whose bodies it joins. It holds no bytes: the stream has them.
struct Want {
    uint32_t type, cmd_id, seq;
    int32_t result;
    size_t first, last, len;
};

// A message handed out for raw streams: its header fields and its body as a slice of an arena of
// joined bodies. Raw streams are the input itself, a few kilobytes at most.
struct Out {
    uint32_t type, cmd_id, seq;
    int32_t result;
    size_t at, len;  // body: arena bytes [at, at + len)
    size_t fed;      // stream bytes fed when it was handed out
};

struct Messages {
    std::vector<Out> out;
    std::string arena;
    void clear() {
        out.clear();
        arena.clear();
    }
    const char *body(const Out &m) const { return arena.data() + m.at; }
};

// What an assembler's sink does with the messages of one input. Built streams: each message is
// compared at once with the next one the model wants, and its bytes with the stream's frames, so
// that no byte of a megabyte message is copied. Raw streams: each message is kept for the checks
// that follow. Both note how far the stream was fed when each message came.
struct Checker {
    const std::string *stream = nullptr;
    const std::vector<Frame> *frames = nullptr;
    const std::vector<Want> *want = nullptr;  // built streams
    Messages *got = nullptr;                  // raw streams
    std::vector<size_t> *fed_at = nullptr;
    size_t fed = 0, count = 0;
    bool debug = false;  // lists each message on standard error before it is checked

    FUZZ_CHECKER static void sink(void *ctx, const AssembledMessage &m) {
        auto *c = static_cast<Checker *>(ctx);
        FUZZ_CHECK(m.length >= 0 && m.length <= zev::kMessageBufferSize);
        FUZZ_CHECK(m.length == 0 || m.body != nullptr);
        size_t len = static_cast<size_t>(m.length);
        c->fed_at->push_back(c->fed);
        ++c->count;
        if (c->debug) fprintf(stderr, "got id %u seq %u len %zu fed %zu\n", m.cmd_id, m.seq, len, c->fed);
        if (c->got != nullptr) {
            c->got->out.push_back(Out{m.type, m.cmd_id, m.seq, m.result, c->got->arena.size(), len, c->fed});
            c->got->arena.append(reinterpret_cast<const char *>(m.body), len);
            return;
        }
        FUZZ_CHECK(c->count <= c->want->size());
        const Want &w = (*c->want)[c->count - 1];
        FUZZ_CHECK(m.type == w.type && m.cmd_id == w.cmd_id && m.seq == w.seq && m.result == w.result);
        FUZZ_CHECK(len == w.len);
        size_t o = 0;
        for (size_t i = w.first; i <= w.last; ++i) {
            const Frame &f = (*c->frames)[i];
            FUZZ_CHECK(memcmp(m.body + o, c->stream->data() + f.body_at, f.body_len) == 0);
            o += f.body_len;
        }
    }
};

// Feeds the stream in chunks of the given lengths (cycled); the whole stream at once without any.
FUZZ_CHECKER void feed_all(FrameAssembler &a, Checker &c, const std::string &stream, const std::vector<size_t> &cuts) {
    const auto *p = reinterpret_cast<const unsigned char *>(stream.data());
    size_t at = 0, k = 0;
    while (at < stream.size()) {
        size_t n = cuts.empty() ? stream.size() - at : cuts[k++ % cuts.size()];
        n = std::min(n, stream.size() - at);
        c.fed = at + n;
        a.feed(p + at, static_cast<int>(n));
        at += n;
        FUZZ_CHECK(a.partial_count() >= 0 && a.partial_count() <= zev::kHeaderSize + zev::kMaxFrameBody);
        FUZZ_CHECK(a.message_length() >= 0 && a.message_length() <= zev::kMessageBufferSize);
    }
}

// One assembler for the whole run (its 1 MiB message buffer costs more than most inputs), reset
// before each input. The model comparisons start from a new assembler's state, so a reset that
// left anything behind breaks them. Every 64th input, and every input with FUZZ_FRESH=1 in the
// environment, also runs on a new assembler, and both must hand out the same messages at the same
// points of the stream: the reset is complete and a crash input reproduces alone.
Checker *g_checker = nullptr;
FUZZ_CHECKER void forward(void *, const AssembledMessage &m) {
    if (g_checker != nullptr) Checker::sink(g_checker, m);
}

FUZZ_CHECKER void run(const std::string &stream, std::vector<size_t> cuts, Checker proto) {
    // Long streams are cut into proportionally longer pieces, so that one input stays quick: at
    // most about 4000 feeds, and about 256 for a stream beyond 64 KiB, which only the long message
    // of full frames makes (its length is what it tests).
    size_t sum = 0;
    for (size_t n : cuts) sum += n;
    if (sum > 0) {
        size_t most = stream.size() > 65536 ? 64 : 4000;
        size_t feeds = stream.size() * cuts.size() / sum, factor = feeds / most + 1;
        for (size_t &n : cuts) n *= factor;
    }
    static std::vector<size_t> fed_at, fresh_fed_at;
    static FrameAssembler reused("127.0.0.1", 9117, forward, nullptr);
    FUZZ_CHECK(reused.ok());
    reused.reset();
    FUZZ_CHECK(reused.partial_count() == 0 && reused.message_length() == 0);
    Checker c = proto;
    fed_at.clear();
    c.fed_at = &fed_at;
    g_checker = &c;
    feed_all(reused, c, stream, cuts);
    g_checker = nullptr;
    if (c.want != nullptr) FUZZ_CHECK(c.count == c.want->size());

    static unsigned long inputs = 0;
    static const bool always_fresh = getenv("FUZZ_FRESH") != nullptr;
    if (!always_fresh && inputs++ % 64 != 0) return;
    static Messages fresh_got;
    fresh_got.clear();
    Checker fc = proto;
    fresh_fed_at.clear();
    fc.fed_at = &fresh_fed_at;
    if (fc.got != nullptr) fc.got = &fresh_got;
    FrameAssembler fresh("127.0.0.1", 9117, Checker::sink, &fc);
    FUZZ_CHECK(fresh.ok());
    feed_all(fresh, fc, stream, cuts);
    FUZZ_CHECK(fresh_fed_at == fed_at);
    if (c.got == nullptr) return;
    for (size_t i = 0; i < c.got->out.size(); ++i) {
        const Out &x = fresh_got.out[i], &y = c.got->out[i];
        FUZZ_CHECK(x.type == y.type && x.cmd_id == y.cmd_id && x.seq == y.seq && x.result == y.result &&
                   x.len == y.len && memcmp(fresh_got.body(x), c.got->body(y), x.len) == 0);
    }
}

// The joining rules, frame by frame.
FUZZ_CHECKER void model(const std::vector<Frame> &frames, std::vector<Want> *want) {
    want->clear();
    uint32_t last_seq = 0;
    bool loss = false, overflow = false;
    size_t first = 0, len = 0;  // the message being joined: frames [first, i), len body bytes
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        bool is_first = (f.flags & zev::kFlagFirst) != 0, is_last = (f.flags & zev::kFlagLast) != 0;
        if (last_seq != 0 && !loss && f.seq != last_seq + 1) loss = true;
        last_seq = f.seq;
        if (loss) {
            if (!is_first) continue;
            loss = false;
        }
        if (is_first) {
            first = i;
            len = 0;
            overflow = false;
        } else if (overflow) {
            if (is_last) last_seq = 0;
            continue;
        }
        if (len + f.body_len > static_cast<size_t>(zev::kMessageBufferSize)) {
            overflow = true;
            len = 0;
            if (is_last) last_seq = 0;
            continue;
        }
        if (len == 0) first = i;  // frames without a body before it add nothing
        len += f.body_len;
        if (!is_last) continue;
        last_seq = 0;
        want->push_back(Want{f.type, f.cmd_id, f.seq, f.result, first, i, len});
        len = 0;
    }
}

struct Candidate {
    size_t pos;
    int32_t len;
};

// Frames that could lie in the stream: a magic, a valid body length, the body within the stream.
FUZZ_CHECKER void candidates(const std::string &s, std::vector<Candidate> &c) {
    c.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i + zev::kHeaderSize <= s.size(); ++i) {
        if (get32(p + i) != zev::kFrameMagic) continue;
        int32_t len = static_cast<int32_t>(get32(p + i + 28));
        if (len < 0 || len > zev::kMaxFrameBody || i + zev::kHeaderSize + static_cast<size_t>(len) > s.size()) continue;
        c.push_back(Candidate{i, len});
    }
}

// Is m the joined bodies of frames in the stream, in stream order, ending with a frame that
// carries its header fields, all fed before m was handed out, and later than the last frame of the
// previous message? *last_pos: on entry the earliest possible position of the previous message's
// last frame (or SIZE_MAX for none), on return the earliest one for m.
FUZZ_CHECKER bool made_of_frames(const std::string &s, const std::vector<Candidate> &c, const Messages &got, const Out &m,
                    size_t *last_pos) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *body = reinterpret_cast<const unsigned char *>(got.body(m));
    size_t mlen = m.len;
    if (mlen + zev::kHeaderSize > m.fed) return false;
    // best[o]: the smallest stream position behind a run of frames whose bodies make m's first o bytes.
    const size_t kNone = SIZE_MAX;
    static std::vector<size_t> best;
    best.assign(mlen + 1, kNone);
    best[0] = 0;
    for (size_t o = 0; o < mlen; ++o) {
        if (best[o] == kNone) continue;
        auto it = std::lower_bound(c.begin(), c.end(), best[o], [](const Candidate &x, size_t v) { return x.pos < v; });
        for (; it != c.end(); ++it) {
            size_t len = static_cast<size_t>(it->len);
            if (len == 0 || o + len > mlen) continue;
            if (memcmp(p + it->pos + zev::kHeaderSize, body + o, len) != 0) continue;
            size_t end = it->pos + zev::kHeaderSize + len;
            if (end < best[o + len]) best[o + len] = end;
        }
    }
    size_t after = *last_pos == SIZE_MAX ? 0 : *last_pos + 1;
    for (const Candidate &x : c) {
        size_t len = static_cast<size_t>(x.len);
        if (x.pos < after || len > mlen || x.pos + zev::kHeaderSize + len > m.fed) continue;
        size_t o = mlen - len;
        if (best[o] == kNone || x.pos < best[o]) continue;
        const unsigned char *h = p + x.pos;
        if (get32(h + 4) != m.type || get32(h + 8) != m.cmd_id || (get32(h + 12) & zev::kFlagLast) == 0 ||
            get32(h + 16) != m.seq || static_cast<int32_t>(get32(h + 24)) != m.result)
            continue;
        if (memcmp(h + zev::kHeaderSize, body + o, len) != 0) continue;
        *last_pos = x.pos;
        return true;
    }
    return false;
}

// Enough for one message beyond the size limit of a joined message, and a few more frames.
constexpr size_t kStreamLimit = 1200000;
const uint32_t kIds[8] = {50000, 50002, 50021, 50024, 50030, 50031, 50032, 50003};

// The frames described by the input, and the stream that carries them with stray bytes between.
void build(fuzz::Reader &r, bool allow_long, std::vector<Frame> *frames, std::string *stream) {
    uint32_t seq = 0;
    while (r.more() && frames->size() < 4096 && stream->size() < kStreamLimit) {
        unsigned a = r.byte(), b = r.byte();
        if (a & 0x40) {  // stray bytes: never a byte of the magic, so they cannot hide a frame
            size_t n = (b & 0x3F) + 1;
            const unsigned char *q = r.take(&n);
            for (size_t i = 0; i < n; ++i) stream->push_back(static_cast<char>(q[i] == 0xba ? 0x00 : q[i]));
            b = r.byte();
        }
        Frame f;
        f.type = (a & 3) + 1;
        f.flags = (a >> 2) & 3;
        f.cmd_id = kIds[b & 7];
        f.result = (b & 8) ? static_cast<int32_t>(b) - 200 : 0;
        switch ((a >> 4) & 3) {
            case 0: seq = (f.flags & zev::kFlagFirst) ? 1 : seq + 1; break;  // as a camera numbers them
            case 1: break;                                                   // repeated
            case 2: seq += 2; break;                                         // a gap
            default: seq = r.byte(); break;
        }
        f.seq = seq;
        if ((a & 0x80) && allow_long) {
            // A long message of full frames whose length lies about the size limit of a joined
            // message (697 to 700 frames: 1 045 500 to 1 050 000 bytes), so that the frames after it
            // decide whether it fits; one per input, as these inputs are slow.
            allow_long = false;
            unsigned count = static_cast<unsigned>(zev::kMessageBufferSize / zev::kMaxFrameBody) - 2 + (r.byte() & 3);
            for (unsigned i = 0; i < count; ++i) {
                Frame g = f;
                g.flags =
                    (i == 0 ? (f.flags & zev::kFlagFirst) : 0) | (i + 1 == count ? (f.flags & zev::kFlagLast) : 0);
                g.seq = seq + i;
                g.body_len = zev::kMaxFrameBody;
                put_header(*stream, g);
                stream->append(g.body_len, static_cast<char>('a' + (frames->size() % 26)));
                frames->push_back(g);
            }
            seq += count - 1;
            continue;
        }
        size_t len = r.byte() * 6;  // up to 1530: one past the frame limit is clamped below
        if (len > static_cast<size_t>(zev::kMaxFrameBody)) len = zev::kMaxFrameBody;
        size_t got = len;
        const unsigned char *q = r.take(&got);
        f.body_len = len;
        put_header(*stream, f);
        stream->append(reinterpret_cast<const char *>(q), got);
        stream->append(len - got, 'x');
        frames->push_back(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    unsigned mode = r.byte();
    unsigned cut_spec = r.byte();
    std::vector<size_t> cuts;
    unsigned ncuts = cut_spec & 15, shift = (cut_spec >> 4) & 3;
    for (unsigned i = 0; i < ncuts; ++i) cuts.push_back(static_cast<size_t>(r.byte() + 1) << shift);

    static std::string stream;
    static Messages got;
    stream.clear();
    static const bool debug = getenv("FUZZ_DEBUG") != nullptr;
    Checker checker;
    checker.stream = &stream;
    if ((mode & 1) == 0) {
        size_t n = r.left();
        const unsigned char *q = r.take(&n);
        stream.assign(reinterpret_cast<const char *>(q), n);
        got.clear();
        checker.got = &got;
        run(stream, cuts, checker);
        static std::vector<Candidate> c;
        candidates(stream, c);
        size_t last_pos = SIZE_MAX;
        if (debug) {
            for (const Candidate &x : c) fprintf(stderr, "frame at %zu len %d\n", x.pos, x.len);
            for (const Out &m : got.out)
                fprintf(stderr, "got type %u id %u seq %u len %zu fed %zu\n", m.type, m.cmd_id, m.seq, m.len, m.fed);
        }
        for (const Out &m : got.out) {
            if (m.len * c.size() > 4000000) break;  // the check grows with both; inputs stay small
            FUZZ_CHECK(made_of_frames(stream, c, got, m, &last_pos));
        }
        return 0;
    }

    static std::vector<Frame> frames;
    static std::vector<Want> want;
    frames.clear();
    build(r, (mode & 6) == 6, &frames, &stream);
    model(frames, &want);
    if (debug) {
        for (const Frame &f : frames)
            fprintf(stderr, "frame type %u id %u flags %u seq %u len %zu\n", f.type, f.cmd_id, f.flags, f.seq,
                    f.body_len);
        for (const Want &m : want) fprintf(stderr, "want id %u seq %u len %zu\n", m.cmd_id, m.seq, m.len);
    }
    checker.frames = &frames;
    checker.want = &want;
    checker.debug = debug;
    run(stream, cuts, checker);
    return 0;
}
