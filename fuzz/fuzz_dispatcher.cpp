// Every report branch through the dispatcher, on a handle whose callbacks check what they get:
// texts NUL-terminated within their fields, picture pointers at their places in the picture buffer,
// lengths within the buffer and within the report, picture bytes exactly those behind the text,
// a finite confidence.
//
// Input: byte 0 picks the report id (and whether the callbacks are set), the rest is the body,
// handed over in a block of exactly its size, as the receive path does.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/sdk_handle.h"
#include "events/dispatcher.h"
#include "fuzz_common.h"
#include "proctrl/frame.h"

namespace {

using zev::SdkHandle;

SdkHandle *g_h = nullptr;
const unsigned char *g_body = nullptr;
int g_len = 0;
size_t g_high_water = 0;  // how far the picture buffer was ever written

void check_text(const char *field, size_t size) { FUZZ_CHECK(memchr(field, 0, size) != nullptr); }

void check_result(const LprResult *r) {
    FUZZ_CHECK(r != nullptr);
    check_text(r->plateNum, sizeof r->plateNum);
    check_text(r->plateColor, sizeof r->plateColor);
    check_text(r->logName, sizeof r->logName);
    check_text(r->subLogName, sizeof r->subLogName);
    check_text(r->productYear, sizeof r->productYear);
    FUZZ_CHECK(r->triggerType >= 0 && r->triggerType <= 3);
    // A confidence beyond the float range is clamped, never turned into an infinity.
    FUZZ_CHECK(std::isfinite(r->confidence));
    for (unsigned char b : r->reserved1) FUZZ_CHECK(b == 0);
    for (unsigned char b : r->reserved2) FUZZ_CHECK(b == 0);
    for (unsigned char b : r->reserved3) FUZZ_CHECK(b == 0);
}

// The pictures lie at the start of the buffer, full then plate, and are the bytes behind the
// text's NUL.
void check_pictures(const unsigned char *full, int full_len, const unsigned char *plate, int plate_len) {
    FUZZ_CHECK(full_len >= 0 && plate_len >= 0);
    FUZZ_CHECK((full == nullptr) == (full_len == 0));
    FUZZ_CHECK((plate == nullptr) == (plate_len == 0));
    size_t total = size_t(full_len) + size_t(plate_len);
    FUZZ_CHECK(total <= zev::kPictureBufferSize);
    if (full != nullptr) FUZZ_CHECK(full == g_h->picture_buffer);
    if (plate != nullptr) FUZZ_CHECK(plate == g_h->picture_buffer + full_len);
    const void *nul = memchr(g_body, 0, size_t(g_len));
    if (total == 0) return;
    FUZZ_CHECK(nul != nullptr);
    const unsigned char *after = static_cast<const unsigned char *>(nul) + 1;
    FUZZ_CHECK(after + total <= g_body + g_len);
    FUZZ_CHECK(memcmp(g_h->picture_buffer, after, total) == 0);
    FUZZ_CHECK(g_h->picture_used >= total);
}

void ZEV_STDCALL on_lpr(void *user, void *handle, LprResult *r, unsigned char *full, int full_len, unsigned char *plate,
                        int plate_len) {
    FUZZ_CHECK(user == &g_h && handle == g_h->host_handle);
    check_result(r);
    check_pictures(full, full_len, plate, plate_len);
}

void ZEV_STDCALL on_info(void *user, void *handle, LprResult *r, int) {
    FUZZ_CHECK(user == &g_h && handle == g_h->host_handle);
    check_result(r);
}

void ZEV_STDCALL on_pic(void *user, void *handle, unsigned char *full, int full_len, unsigned char *plate,
                        int plate_len, int, CamTime *t) {
    FUZZ_CHECK(user == &g_h && handle == g_h->host_handle);
    FUZZ_CHECK(t != nullptr);
    FUZZ_CHECK(full_len != 0 || plate_len != 0);
    check_pictures(full, full_len, plate, plate_len);
}

void ZEV_STDCALL on_io(void *user, void *handle, int reserved, int, int, int, int, int) {
    FUZZ_CHECK(user == &g_h && handle == g_h->host_handle);
    FUZZ_CHECK(reserved == 0);
}

void ZEV_STDCALL on_serial(void *user, void *handle, int channel, unsigned char *data, int len) {
    FUZZ_CHECK(user == &g_h && handle == g_h->host_handle);
    FUZZ_CHECK(channel == 0 || channel == 1);
    FUZZ_CHECK(data == g_h->picture_buffer);
    // Two digits make a byte (an odd last digit one more): never more bytes than the body has.
    FUZZ_CHECK(len >= 0 && len <= g_len && size_t(len) <= g_h->picture_used);
}

const int kIds[] = {zev::kReportLprResult, zev::kReportLprResultInfo, zev::kReportLprResultPic,
                    zev::kReportGpioData,  zev::kReportRs485Data,     50099};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    g_h = new SdkHandle;
    snprintf(g_h->address, sizeof g_h->address, "127.0.0.1");
    g_h->picture_buffer = static_cast<unsigned char *>(calloc(1, zev::kPictureBufferSize));
    FUZZ_CHECK(g_h->picture_buffer != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    unsigned sel = data[0];
    bool callbacks = (sel & 0x80) == 0;
    int id = kIds[(sel & 0x7F) % (sizeof kIds / sizeof kIds[0])];
    zev::sink_write_slot(g_h, &SdkHandle::lpr, callbacks ? on_lpr : nullptr, static_cast<void *>(&g_h));
    zev::sink_write_slot(g_h, &SdkHandle::lpr_info, callbacks ? on_info : nullptr, static_cast<void *>(&g_h));
    zev::sink_write_slot(g_h, &SdkHandle::lpr_pic, callbacks ? on_pic : nullptr, static_cast<void *>(&g_h));
    zev::sink_write_slot(g_h, &SdkHandle::io, callbacks ? on_io : nullptr, static_cast<void *>(&g_h));
    zev::sink_write_slot(g_h, &SdkHandle::serial, callbacks ? on_serial : nullptr, static_cast<void *>(&g_h));

    int len = static_cast<int>(size - 1);
    // Exactly the body's bytes, not terminated: a read past them is caught.
    unsigned char *body = static_cast<unsigned char *>(malloc(size_t(len) + (len == 0 ? 1 : 0)));
    FUZZ_CHECK(body != nullptr);
    memcpy(body, data + 1, size_t(len));
    g_body = body;
    g_len = len;
    zev::dispatcher(g_h, zev::kFrameReport, id, 0, body, len);
    free(body);

    // Cleared only as far as written: whatever the branch wrote, picture_used covers it.
    FUZZ_CHECK(g_h->picture_used <= zev::kPictureBufferSize);
    if (g_h->picture_used > g_high_water) g_high_water = g_h->picture_used;
    for (size_t i = g_h->picture_used; i < g_high_water; ++i) FUZZ_CHECK(g_h->picture_buffer[i] == 0);
    return 0;
}
