/*
 * Hashes bytes with MD5 and turns the 16-byte digest into Base64 text. A context goes through
 * md5_start, any number of md5_update calls and then md5_finish, which pads through md5_update
 * itself and fills digest. Between calls the context's buffer holds the bytes short of a full
 * block, and their number is derived from the bit count rather than stored. md5_password_digest
 * runs the whole sequence on a text.
 */
#include "support/md5.h"

#include <cstring>

namespace zev {

namespace {

// n must lie in 1 to 31, since a shift by 32 would be undefined; kShift holds 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

void transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    // Builds the words low byte first by shifting, so the result doesn't depend on the host's byte
    // order or the block's alignment.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | (uint32_t(block[i * 4 + 1]) << 8) | (uint32_t(block[i * 4 + 2]) << 16) |
               (uint32_t(block[i * 4 + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four registers move round one place each step; the old d is kept in t because d is
        // overwritten before a takes it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_start(Md5Context *ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(Md5Context *ctx, const unsigned char *input, uint32_t length) {
    // Bytes already waiting in the buffer: a count of 560 bits is 70 bytes, so index is 6.
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t bits_low = length << 3;
    ctx->count[0] += bits_low;
    // A sum smaller than what was added has wrapped, so one is carried into the high word; length
    // >> 29 adds the bits that length << 3 pushed out.
    if (ctx->count[0] < bits_low) ctx->count[1]++;
    ctx->count[1] += length >> 29;
    uint32_t part = 64 - index;
    uint32_t i = 0;
    // Completes the waiting block first, then hashes whole blocks straight from input; only the
    // tail is copied.
    if (length >= part) {
        memcpy(&ctx->buffer[index], input, part);
        transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < length; i += 64) transform(ctx->state, &input[i]);
        index = 0;
    }
    if (length > i) memcpy(&ctx->buffer[index], &input[i], length - i);
}

void md5_finish(Md5Context *ctx) {
    unsigned char bits[8];
    // The length is saved before padding, because the md5_update calls below go on counting.
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<unsigned char>(ctx->count[0] >> (8 * i));
        bits[i + 4] = static_cast<unsigned char>(ctx->count[1] >> (8 * i));
    }
    static const unsigned char kPadding[64] = {0x80};
    uint32_t index = (ctx->count[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. After 3 bytes pad is 53;
    // after 60 it is 60, which spills into another block. It is never 0, so the 0x80 marker always
    // goes in.
    uint32_t pad = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, kPadding, pad);
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) ctx->digest[i * 4 + j] = static_cast<unsigned char>(ctx->state[i] >> (8 * j));
}

int digest_to_base64(const unsigned char *digest, char *output, int *length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (digest == nullptr || output == nullptr || length == nullptr) return kBase64NullArgument;
    *length = 0;
    int o = 0;
    for (int i = 0; i < 15; i += 3) {
        uint32_t v = (uint32_t(digest[i]) << 16) | (uint32_t(digest[i + 1]) << 8) | digest[i + 2];
        output[o++] = kAlphabet[(v >> 18) & 63];
        output[o++] = kAlphabet[(v >> 12) & 63];
        output[o++] = kAlphabet[(v >> 6) & 63];
        output[o++] = kAlphabet[v & 63];
    }
    // Fifteen bytes gave 20 characters; the sixteenth gives two more and two '=' signs, 24 in all.
    uint32_t v = uint32_t(digest[15]) << 16;
    output[o++] = kAlphabet[(v >> 18) & 63];
    output[o++] = kAlphabet[(v >> 12) & 63];
    output[o++] = '=';
    output[o++] = '=';
    *length = o;
    return kBase64Done;
}

void md5_password_digest(const char *text, char out[25]) {
    Md5Context ctx;
    md5_start(&ctx);
    md5_update(&ctx, reinterpret_cast<const unsigned char *>(text), static_cast<uint32_t>(strlen(text)));
    md5_finish(&ctx);
    int len = 0;
    digest_to_base64(ctx.digest, out, &len);
    out[len] = '\0';
}

void secure_zero(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- > 0) *v++ = 0;
}

}  // namespace zev
