/*
 * Checks the MD5 routines and the Base64 form of a digest against known results. md5_pieces runs
 * start, update and finish on one context and turns the digest into hex, so the tests can vary how
 * the same input is cut up. The Base64 test calls the conversion functions directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/md5.h"

namespace {

// The high half of each byte goes first: 0xd4 gives "d" from the shift and "4" from the mask.
std::string hex(const unsigned char *d) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

// piece must not be zero, or i would never advance. 80 bytes in pieces of 63 go in as 63 and 17;
// an empty input makes no update call at all.
std::string md5_pieces(const std::string &in, size_t piece) {
    zev::Md5Context ctx;
    zev::md5_start(&ctx);
    for (size_t i = 0; i < in.size(); i += piece) {
        size_t n = std::min(piece, in.size() - i);
        zev::md5_update(&ctx, reinterpret_cast<const unsigned char *>(in.data() + i), static_cast<uint32_t>(n));
    }
    zev::md5_finish(&ctx);
    return hex(ctx.digest);
}

struct Vector {
    std::string in, digest;
};

const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321VectorsWholeAndInPieces) {
    for (const auto &v : kRfc1321) {
        // 63, 64 and 65 lie around MD5's 64-byte block, and 1000 passes each input in one call.
        for (size_t piece : {size_t(1000), size_t(1), size_t(7), size_t(63), size_t(64), size_t(65)}) {
            EXPECT_EQ(md5_pieces(v.in, piece), v.digest) << "input '" << v.in << "' in pieces of " << piece;
        }
    }
}

TEST(Md5, PaddingBoundaries) {
    // Digests of 'a' repeated 55, 56 and 64 times: one block, two blocks, two blocks.
    EXPECT_EQ(md5_pieces(std::string(55, 'a'), 1000), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(md5_pieces(std::string(56, 'a'), 1000), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5_pieces(std::string(64, 'a'), 1000), "014842d480b571495a4a0363793f7367");
    EXPECT_EQ(md5_pieces(std::string(64, 'a'), 13), "014842d480b571495a4a0363793f7367");
}

TEST(Base64, DigestTextIs24CharactersEndingInPadding) {
    char out[25] = {};
    zev::md5_password_digest("", out);
    EXPECT_STREQ(out, "1B2M2Y8AsgTpgAmY7PhCfg==");  // MD5 of zero bytes
    zev::md5_password_digest("abc", out);
    EXPECT_STREQ(out, "kAFQmDzST7DWlj99KOF/cg==");
    unsigned char all_ff[16];
    memset(all_ff, 0xFF, sizeof all_ff);
    // Exactly 24 characters with no room for a terminator, hence the explicit length when the text
    // is compared.
    char text[24];
    int len = -1;
    ASSERT_EQ(zev::digest_to_base64(all_ff, text, &len), 0);
    EXPECT_EQ(len, 24);
    EXPECT_EQ(std::string(text, 24), "/////////////////////w==");
    len = 77;
    // A null digest returns 1 and leaves len alone, which the 77 shows.
    EXPECT_EQ(zev::digest_to_base64(nullptr, text, &len), 1);
    EXPECT_EQ(len, 77);
}

}  // namespace
