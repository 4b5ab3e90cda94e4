// The auxiliary channel's reply handling (aux_request_get, aux_request_set and the JSON replies), driven
// through the exports against the emulated camera's port 8117, which answers every request with
// the reply the input describes and then hangs up.
//
// Input: byte 0 picks the export; byte 1 says how the reply header is made: bit 0 set, the rest of
// the input is the whole reply as it is; otherwise a header with the right reply code (bit 1 set:
// the request code instead), total length 32 + body (bits 2-3: 0 or 2^32-1 or four input bytes
// instead) and status 1 (bits 4-5: 0, 2, or an input byte instead); the rest is the body.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "camsim/aux_server.h"
#include "fuzz_common.h"
#include "zev_camsdk.h"

namespace {

const std::string g_address_text = fuzz::own_address(1);
const char *const kAddress = g_address_text.c_str();

struct Request {
    uint32_t code, reply;
};
// Every request the exports make.
const Request kRequests[] = {{0x5003, 0x5004}, {0x5093, 0x5094}, {0x5001, 0x5002}, {0x5131, 0x5132},
                             {0x5129, 0x5130}, {0x5362, 0x5363}, {0x5356, 0x5357}, {0x5358, 0x5359},
                             {0x53d8, 0x53d9}, {0x1037, 0x1038}, {0x1043, 0x1044}, {0x53da, 0x53db}};
// Which request each export makes first (GetNetCfg makes two).
const uint32_t kExportRequest[] = {0x5358, 0x5356, 0x53d8, 0x5131, 0x5003, 0x5362, 0x53da, 0x1037, 0x5129, 0x5001};

camsim::AuxServer *g_aux = nullptr;
std::string g_audio;

void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t reply_code_of(uint32_t request) {
    for (const Request &r : kRequests)
        if (r.code == request) return r.reply;
    return 0;
}

void cleanup() {
    if (g_aux != nullptr) g_aux->stop();
    delete g_aux;
    g_aux = nullptr;
    unlink(g_audio.c_str());
}

bool nul_within(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::leak_check_at_exit_only(argc, argv);
    fuzz::quiet_log();
    g_aux = new camsim::AuxServer;
    if (!g_aux->start(kAddress)) {
        fprintf(stderr, "cannot bind %s:8117\n", kAddress);
        abort();
    }
    g_audio = "/tmp/zevfuzz" + std::to_string(getpid()) + ".wav";
    std::FILE *f = std::fopen(g_audio.c_str(), "wb");
    if (f == nullptr || std::fwrite("RIFF0000WAVEfmt ", 1, 16, f) != 16) abort();
    std::fclose(f);
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader in(data, size);
    unsigned which = in.byte() % (sizeof kExportRequest / sizeof kExportRequest[0]);
    unsigned mode = in.byte();
    uint32_t request = kExportRequest[which];
    std::string reply;
    if (mode & 1) {
        size_t n = in.left();
        const unsigned char *p = in.take(&n);
        reply.assign(reinterpret_cast<const char *>(p), n);
    } else {
        uint32_t total = 0, status = 1;
        switch ((mode >> 2) & 3) {
        case 1: total = 0; break;
        case 2: total = 0xFFFFFFFFu; break;
        case 3:
            for (int i = 0; i < 4; ++i) total |= uint32_t(in.byte()) << (8 * i);
            break;
        default: break;
        }
        switch ((mode >> 4) & 3) {
        case 1: status = 0; break;
        case 2: status = 2; break;
        case 3: status = in.byte(); break;
        default: break;
        }
        size_t n = in.left();
        const unsigned char *p = in.take(&n);
        if (((mode >> 2) & 3) == 0) total = static_cast<uint32_t>(32 + n);
        for (uint32_t v : {total, (mode & 2) ? request : reply_code_of(request), status, 0u, 0u, 0u, 0x5b9b9b9bu, 0u})
            put32(reply, v);
        reply.append(reinterpret_cast<const char *>(p), n);
    }
    camsim::AuxFault fault;
    fault.raw = reply;
    for (const Request &r : kRequests) g_aux->set_fault(r.code, fault);

    int r = -1;
    switch (which) {
    case 0: {
        int vol[6];
        r = ZEV_CAMSDK_GetVolumeParam(kAddress, vol);
        break;
    }
    case 1: {
        const int vol[6] = {5, 5, 0, 0, 0, 0};
        r = ZEV_CAMSDK_SetVolumeParam(kAddress, vol);
        break;
    }
    case 2: r = ZEV_CAMSDK_ClearAudioDir(kAddress); break;
    case 3: {
        char d1[16], d2[16];
        r = ZEV_CAMSDK_GetDNS(kAddress, d1, d2);
        if (r == 0) FUZZ_CHECK(nul_within(d1, sizeof d1) && nul_within(d2, sizeof d2));
        break;
    }
    case 4: {
        char a1[16], a2[16], a3[16], id[64];
        r = ZEV_CAMSDK_GetNetCfg(kAddress, a1, a2, a3, id);
        if (r == 0)
            FUZZ_CHECK(nul_within(a1, 16) && nul_within(a2, 16) && nul_within(a3, 16) && nul_within(id, 64));
        break;
    }
    case 5: {
        unsigned char uid[64];
        r = ZEV_CAMSDK_GetUID(kAddress, uid);
        break;
    }
    case 6: r = ZEV_CAMSDK_UploadAudioFile(kAddress, g_audio.c_str()); break;
    case 7: r = ZEV_CAMSDK_TransSerialPort(kAddress, reinterpret_cast<const unsigned char *>("\x01\x02"), 2, 0); break;
    case 8: r = ZEV_CAMSDK_SetDNS(kAddress, "127.0.0.53", "127.0.0.54"); break;
    case 9: r = ZEV_CAMSDK_SetNetCfg(kAddress, "127.0.253.1", "255.0.0.0", "127.0.0.1"); break;
    }
    // The camera answered, however badly: never "not reachable", never a bad-argument code.
    FUZZ_CHECK(r == 0 || r == 6);
    g_aux->clear_requests();
    return 0;
}
