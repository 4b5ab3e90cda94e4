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
//   set allow one message long enough to pass the size limit of a joined message.
// FUZZ_DEBUG=1 in the environment lists the frames and the messages of an input on standard error;
// FUZZ_FRESH=1 runs every input on a new assembler as well (see reused_assembler).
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

// Every buffer of an input (stream, frames, messages) is kept for the next one: what an input
// costs is then its own bytes, not fresh pages for up to a megabyte of stream and messages.
// A message: its header fields and its body as a slice of an arena of joined bodies.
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
    void add(uint32_t type, uint32_t cmd_id, uint32_t seq, int32_t result, const char *body, size_t len, size_t fed) {
        out.push_back(Out{type, cmd_id, seq, result, arena.size(), len, fed});
        arena.append(body, len);
    }
};

bool same(const Messages &a, const Out &x, const Messages &b, const Out &y) {
    return x.type == y.type && x.cmd_id == y.cmd_id && x.seq == y.seq && x.result == y.result && x.len == y.len &&
           memcmp(a.body(x), b.body(y), x.len) == 0;
}

struct Collector {
    Messages *got = nullptr;
    size_t fed = 0;
    static void sink(void *ctx, const AssembledMessage &m) {
        auto *c = static_cast<Collector *>(ctx);
        FUZZ_CHECK(m.length >= 0 && m.length <= zev::kMessageBufferSize);
        FUZZ_CHECK(m.length == 0 || m.body != nullptr);
        c->got->add(m.type, m.cmd_id, m.seq, m.result, reinterpret_cast<const char *>(m.body),
                    static_cast<size_t>(m.length), c->fed);
    }
};

void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t get32(const unsigned char *p) { return zev::read_le32(p); }

// A frame of the stream; its body is the stream's bytes [body_at, body_at + body_len).
struct Frame {
    uint32_t type, cmd_id, flags, seq;
    int32_t result;
    size_t body_at = 0, body_len = 0;
};

// Appends the frame's header to the stream and sets body_at; the caller appends the body_len bytes.
void put_header(std::string &s, Frame &f) {
    put32(s, zev::kFrameMagic);
    put32(s, f.type);
    put32(s, f.cmd_id);
    put32(s, f.flags);
    put32(s, f.seq);
    put32(s, 0);
    put32(s, static_cast<uint32_t>(f.result));
    put32(s, static_cast<uint32_t>(f.body_len));
    f.body_at = s.size();
}

// One assembler for the whole run (its 1 MiB message buffer costs more than most inputs), brought
// back to the state of a new one before each input: partial frame and numbering forgotten, and a
// complete empty message so that no joined bytes remain. The model comparisons below start from
// a new assembler's state, so a reset that left anything behind breaks them. Every 64th input,
// and every input with FUZZ_FRESH=1 in the environment, also runs on a new assembler, and both
// must hand out the same messages.
Collector *g_collector = nullptr;
void forward(void *, const AssembledMessage &m) {
    if (g_collector != nullptr) Collector::sink(g_collector, m);
}
FrameAssembler &reused_assembler(Collector *c) {
    static FrameAssembler a("127.0.0.1", 9117, forward, nullptr);
    FUZZ_CHECK(a.ok());
    g_collector = nullptr;
    a.reset();
    std::string empty;
    Frame f{zev::kFrameReply, 0, zev::kFlagFirst | zev::kFlagLast, 1, 0};
    put_header(empty, f);
    a.feed(reinterpret_cast<const unsigned char *>(empty.data()), static_cast<int>(empty.size()));
    FUZZ_CHECK(a.partial_count() == 0 && a.message_length() == 0);
    g_collector = c;
    return a;
}

// Feeds the stream in chunks of the given lengths (cycled); the whole stream at once without any.
void feed_all(FrameAssembler &a, Collector &c, const std::string &stream, const std::vector<size_t> &cuts) {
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

void run(const std::string &stream, std::vector<size_t> cuts, Messages *got) {
    // Long streams are cut into proportionally longer pieces (at most about 4000 feeds), so that
    // one input stays quick.
    size_t sum = 0;
    for (size_t n : cuts) sum += n;
    if (sum > 0) {
        size_t feeds = stream.size() * cuts.size() / sum, factor = feeds / 4000 + 1;
        for (size_t &n : cuts) n *= factor;
    }
    got->clear();
    Collector c;
    c.got = got;
    feed_all(reused_assembler(&c), c, stream, cuts);
    g_collector = nullptr;

    static unsigned long inputs = 0;
    static const bool always_fresh = getenv("FUZZ_FRESH") != nullptr;
    if (!always_fresh && inputs++ % 64 != 0) return;
    static Messages fresh_got;
    fresh_got.clear();
    Collector fc;
    fc.got = &fresh_got;
    FrameAssembler fresh("127.0.0.1", 9117, Collector::sink, &fc);
    FUZZ_CHECK(fresh.ok());
    feed_all(fresh, fc, stream, cuts);
    FUZZ_CHECK(fresh_got.out.size() == got->out.size());
    for (size_t i = 0; i < got->out.size(); ++i) {
        FUZZ_CHECK(same(fresh_got, fresh_got.out[i], *got, got->out[i]));
        FUZZ_CHECK(fresh_got.out[i].fed == got->out[i].fed);
    }
}

// The joining rules, frame by frame.
void model(const std::string &stream, const std::vector<Frame> &frames, Messages *want) {
    want->clear();
    uint32_t last_seq = 0;
    bool loss = false, overflow = false;
    static std::string msg;
    msg.clear();
    for (const Frame &f : frames) {
        bool first = (f.flags & zev::kFlagFirst) != 0, last = (f.flags & zev::kFlagLast) != 0;
        if (last_seq != 0 && !loss && f.seq != last_seq + 1) loss = true;
        last_seq = f.seq;
        if (loss) {
            if (!first) continue;
            loss = false;
        }
        if (first) {
            msg.clear();
            overflow = false;
        } else if (overflow) {
            continue;
        }
        if (msg.size() + f.body_len > static_cast<size_t>(zev::kMessageBufferSize)) {
            overflow = true;
            msg.clear();
            if (last) last_seq = 0;
            continue;
        }
        msg.append(stream, f.body_at, f.body_len);
        if (!last) continue;
        last_seq = 0;
        want->add(f.type, f.cmd_id, f.seq, f.result, msg.data(), msg.size(), 0);
    }
}

struct Candidate {
    size_t pos;
    int32_t len;
};

// Frames that could lie in the stream: a magic, a valid body length, the body within the stream.
void candidates(const std::string &s, std::vector<Candidate> &c) {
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
bool made_of_frames(const std::string &s, const std::vector<Candidate> &c, const Messages &got, const Out &m,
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
            // A long message of full frames, to reach the size limit of a joined message; one per
            // input, as these inputs are slow.
            allow_long = false;
            unsigned count = (r.byte() + 1) * 3;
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
    static Messages got, want;
    stream.clear();
    if ((mode & 1) == 0) {
        size_t n = r.left();
        const unsigned char *q = r.take(&n);
        stream.assign(reinterpret_cast<const char *>(q), n);
        run(stream, cuts, &got);
        static std::vector<Candidate> c;
        candidates(stream, c);
        size_t last_pos = SIZE_MAX;
        if (getenv("FUZZ_DEBUG") != nullptr) {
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
    frames.clear();
    build(r, (mode & 6) == 6, &frames, &stream);
    model(stream, frames, &want);
    run(stream, cuts, &got);
    if (getenv("FUZZ_DEBUG") != nullptr) {
        for (const Frame &f : frames)
            fprintf(stderr, "frame type %u id %u flags %u seq %u len %zu\n", f.type, f.cmd_id, f.flags, f.seq,
                    f.body_len);
        for (const Out &m : want.out) fprintf(stderr, "want id %u seq %u len %zu\n", m.cmd_id, m.seq, m.len);
        for (const Out &m : got.out) fprintf(stderr, "got id %u seq %u len %zu\n", m.cmd_id, m.seq, m.len);
    }
    FUZZ_CHECK(got.out.size() == want.out.size());
    for (size_t i = 0; i < got.out.size(); ++i) FUZZ_CHECK(same(got, got.out[i], want, want.out[i]));
    return 0;
}
