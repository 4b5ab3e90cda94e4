// MD5 (RFC 1321), incremental, and the Base64 text (RFC 4648) of a 16-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev {

struct Md5Context {
    uint32_t count[2];  // bits processed, low word first
    uint32_t state[4];
    unsigned char buffer[64];
    unsigned char digest[16];
};

void md5_start(Md5Context *ctx);
void md5_update(Md5Context *ctx, const unsigned char *input, uint32_t length);
void md5_finish(Md5Context *ctx);

// Writes 24 characters (no NUL) and sets *length to 24; kBase64NullArgument when a pointer is NULL,
// else kBase64Done.
constexpr int kBase64Done = 0;
constexpr int kBase64NullArgument = 1;
int digest_to_base64(const unsigned char *digest, char *output, int *length);

// Base64 of MD5(text) into out (at least 25 bytes), NUL-terminated.
void md5_password_digest(const char *text, char out[25]);

// Clears memory that held a secret; the compiler may not drop it as a dead store.
void secure_zero(void *p, size_t n);

}  // namespace zev
