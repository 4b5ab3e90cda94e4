// The reply parsers of the command channel, driven through their exports against the emulated
// camera, which answers with the input: time, time zone, NTP, GPIO read and set, user data, and the
// advertising picture's refusal.
//
// Input: byte 0 picks the export, byte 1 the reply's result (bit 0) and byte 2 an argument; the rest
// is the reply body (longer ones go out in several frames). Every reply must reach its export: no
// time-out, no lost connection, and no result code the reply cannot explain.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/frame.h"
#include "fuzz_common.h"
#include "zev_camsdk.h"

namespace {

const std::string g_address_text = fuzz::own_address(2);
const char *const kAddress = g_address_text.c_str();
const uint32_t kIds[] = {50003, 50005, 50007, 50013, 50014, 50019, 50059};

camsim::Camera *g_cam = nullptr;
void *g_handle = nullptr;
std::string g_jpeg;
std::mutex g_mu;  // guards the reply below
std::string g_body;
int32_t g_result = 0;

camsim::Reply answer(uint32_t id) {
    std::string body;
    int32_t result;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        body = g_body;
        result = g_result;
    }
    camsim::Reply r;
    r.result = result;
    if (body.size() <= camsim::kFrameBodyMax) {
        r.body = body;
        return r;
    }
    // Numbered so that the last frame is 1, the number the waiting sender takes a reply by.
    size_t frames = (body.size() + camsim::kFrameBodyMax - 1) / camsim::kFrameBodyMax;
    g_cam->send_raw(camsim::encode_message(camsim::kReply, id, result, body, camsim::kFrameBodyMax,
                                           static_cast<uint32_t>(2 - frames)));
    r.send = false;
    return r;
}

void cleanup() {
    if (g_handle != nullptr) ZEV_CAMSDK_DisConnect(g_handle);
    g_handle = nullptr;
    if (g_cam != nullptr) g_cam->stop();
    delete g_cam;
    g_cam = nullptr;
    ZEV_CAMSDK_Fini();
    unlink(g_jpeg.c_str());
}

bool nul_within(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::leak_check_at_exit_only(argc, argv);
    ZEV_CAMSDK_Init();
    fuzz::quiet_log();
    g_cam = new camsim::Camera(camsim::Config{kAddress, 9117, "admin", "pw"});
    std::string err;
    if (!g_cam->start(&err)) {
        fprintf(stderr, "camera %s: %s\n", kAddress, err.c_str());
        abort();
    }
    g_cam->set_record_limit(16);
    for (uint32_t id : kIds) g_cam->set_handler(id, [id](const camsim::Message &) { return answer(id); });
    int ret = 0;
    g_handle = ZEV_CAMSDK_Connect(kAddress, "admin", "pw", 1, 1, 0, &ret);
    if (g_handle == nullptr) {
        fprintf(stderr, "connect: %d\n", ret);
        abort();
    }
    // A baseline JPEG of 16 by 8 pixels, for the upload whose refusal is parsed.
    static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x10, 0x03,
                                          0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    g_jpeg = "/tmp/zev_fuzz_replies_" + std::to_string(getpid()) + ".jpg";
    std::FILE *f = std::fopen(g_jpeg.c_str(), "wb");
    if (f == nullptr || std::fwrite(kJpeg, 1, sizeof kJpeg, f) != sizeof kJpeg) abort();
    std::fclose(f);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader in(data, size);
    unsigned which = in.byte() % (sizeof kIds / sizeof kIds[0]);
    unsigned result_bit = in.byte() & 1;
    unsigned arg = in.byte();
    size_t n = in.left();
    const unsigned char *body = in.take(&n);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_body.assign(reinterpret_cast<const char *>(body), n);
        // The refusal is read only from a reply that reports an error.
        g_result = (result_bit != 0 || kIds[which] == 50059) ? 1 : 0;
    }
    int r = -1;
    switch (kIds[which]) {
    case 50003: {
        CamTime t = {};
        r = ZEV_CAMSDK_GetTime(g_handle, &t);
        FUZZ_CHECK(r == 0 || r == 6 || r == 9);
        break;
    }
    case 50005: {
        std::vector<char> tz(512, 'z');  // exactly the size the export may fill
        r = ZEV_CAMSDK_GetTimeZone(g_handle, tz.data());
        FUZZ_CHECK(r == 0 || r == 6 || r == 9);
        if (r == 0) FUZZ_CHECK(nul_within(tz.data(), tz.size()));
        break;
    }
    case 50007: {
        CamNtp ntp;
        memset(&ntp, 'n', sizeof ntp);
        ntp.server[sizeof ntp.server - 1] = '\0';
        r = ZEV_CAMSDK_GetNTP(g_handle, &ntp);
        FUZZ_CHECK(r == 0 || r == 6 || r == 9);
        FUZZ_CHECK(nul_within(ntp.server, sizeof ntp.server));
        break;
    }
    case 50013: {
        int value = -77;
        r = ZEV_CAMSDK_GetGpioVal(g_handle, 1 + int(arg % 4), &value);
        FUZZ_CHECK(r == 0 || r == 2 || r == 6 || r == 9);
        if (r != 0) FUZZ_CHECK(value == -77 || r == 9);
        break;
    }
    case 50014:
        r = ZEV_CAMSDK_SetGpioVal(g_handle, 1 + (arg % 4), (arg >> 2) & 1);
        FUZZ_CHECK(r == 0 || r == 6 || r == 9);
        break;
    case 50019: {
        int capacity = 1 + int(arg);
        std::vector<unsigned char> buf(size_t(capacity), 0xEE);
        int len = -5;
        r = ZEV_CAMSDK_ReadUserData(g_handle, buf.data(), capacity, &len);
        FUZZ_CHECK(r == 0 || r == 6 || r == 9);
        FUZZ_CHECK(len >= 0 && len <= capacity);
        for (size_t i = size_t(len); i < buf.size(); ++i) FUZZ_CHECK(buf[i] == 0xEE);
        break;
    }
    case 50059:
        r = ZEV_CAMSDK_UploadAdvertPic(g_handle, 1 + (arg % 3), g_jpeg.c_str());
        FUZZ_CHECK(r == 6 || r == 12);
        break;
    }
    return 0;
}
