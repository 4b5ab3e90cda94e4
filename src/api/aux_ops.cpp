// Network, DNS, identity, volume, audio directory and RS485 output over the auxiliary channel.
// These take the camera's address text instead of a handle and work without a login; the request
// routines log every request, these functions log nothing of their own.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "auxchan/auxchan.h"
#include "platform/platform.h"
#include "zev_camsdk.h"

namespace {

constexpr size_t kNetRecordSize = 12;
constexpr size_t kDevIdSize = 64;
constexpr size_t kDnsRecordSize = 32;
constexpr size_t kUidSize = 64;
constexpr size_t kVolumeRecordSize = 6 * sizeof(int32_t);
static_assert(sizeof(int) == sizeof(int32_t), "the volume record is six 32-bit ints");

// IPv4 addresses travel in network byte order, the rest of the records little-endian.
void put_addr(unsigned char *at, uint32_t addr_be) { memcpy(at, &addr_be, 4); }
uint32_t get_addr(const unsigned char *at) {
    uint32_t a;
    memcpy(&a, at, 4);
    return a;
}

// aux_request_get of a fixed-size record: a reply of any other size is a failed request.
int get_record(const char *address, const char *name, uint32_t request_code, uint32_t reply_code, void *record,
               size_t size) {
    int len = static_cast<int>(size);
    int rc = zev::aux_request_get(address, name, request_code, reply_code, nullptr, 0, record, &len);
    if (rc != ZEV_OK) return rc;
    return len == static_cast<int>(size) ? ZEV_OK : ZEV_ERR_CAMERA;
}

}  // namespace

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNetCfg(const char *pcIp, char *pcAddr1, char *pcAddr2,
                                                             char *pcAddr3, char *pcDevId) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (pcAddr1 == nullptr || pcAddr2 == nullptr || pcAddr3 == nullptr || pcDevId == nullptr) return ZEV_ERR_PARAM;
    unsigned char net[kNetRecordSize] = {};
    int rc = get_record(pcIp, "GetIPAddr", 0x5003, 0x5004, net, sizeof net);
    if (rc != ZEV_OK) return rc;
    char dev_id[kDevIdSize] = {};
    rc = get_record(pcIp, "GetDevID", 0x5093, 0x5094, dev_id, sizeof dev_id);
    if (rc != ZEV_OK) return rc;
    // Both requests succeeded: only now are the host's buffers written.
    plat::inet_ntoa(get_addr(net + 0), pcAddr1);
    plat::inet_ntoa(get_addr(net + 8), pcAddr2);
    plat::inet_ntoa(get_addr(net + 4), pcAddr3);
    // The id may fill all 64 bytes without a NUL: at most 63 characters reach the host.
    snprintf(pcDevId, kDevIdSize, "%.*s", static_cast<int>(kDevIdSize - 1), dev_id);
    return ZEV_OK;
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNetCfg(const char *pcIp, const char *pcAddr1, const char *pcAddr2,
                                                             const char *pcAddr3) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (pcAddr1 == nullptr || pcAddr2 == nullptr || pcAddr3 == nullptr) return ZEV_ERR_PARAM;
    // Each text must be a whole dotted address: one that is none would reach the camera as
    // 255.255.255.255 (its address, netmask or gateway) and take it off the network.
    uint32_t first = 0, second = 0, third = 0;
    if (!plat::parse_ipv4(pcAddr1, &first) || !plat::parse_ipv4(pcAddr2, &second) ||
        !plat::parse_ipv4(pcAddr3, &third))
        return ZEV_ERR_PARAM;
    // The camera keeps the first, third and second address in this order.
    unsigned char net[kNetRecordSize] = {};
    put_addr(net + 0, first);
    put_addr(net + 4, third);
    put_addr(net + 8, second);
    return zev::aux_request_set(pcIp, "SetIPAddr", 0x5001, 0x5002, net, sizeof net);
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetDNS(const char *pcIp, char *pcDns1, char *pcDns2) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (pcDns1 == nullptr || pcDns2 == nullptr) return ZEV_ERR_PARAM;
    unsigned char dns[kDnsRecordSize] = {};
    int rc = get_record(pcIp, "GetDNSAddr", 0x5131, 0x5132, dns, sizeof dns);
    if (rc != ZEV_OK) return rc;
    plat::inet_ntoa(get_addr(dns + 0), pcDns1);
    plat::inet_ntoa(get_addr(dns + 4), pcDns2);
    return ZEV_OK;
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetDNS(const char *pcIp, const char *pcDns1, const char *pcDns2) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (pcDns1 == nullptr || pcDns2 == nullptr) return ZEV_ERR_PARAM;
    uint32_t first = 0, second = 0;
    if (!plat::parse_ipv4(pcDns1, &first) || !plat::parse_ipv4(pcDns2, &second)) return ZEV_ERR_PARAM;
    unsigned char dns[kDnsRecordSize] = {};
    put_addr(dns + 0, first);
    put_addr(dns + 4, second);
    // The camera answers this one with 0x5130, not with the request code plus one.
    return zev::aux_request_set(pcIp, "SetDNSAddr", 0x5129, 0x5130, dns, sizeof dns);
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetUID(const char *pcIp, unsigned char *pucUid) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (pucUid == nullptr) return ZEV_ERR_PARAM;
    return get_record(pcIp, "GetUID", 0x5362, 0x5363, pucUid, kUidSize);
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetVolumeParam(const char *pcIp, const int *piVolume) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (piVolume == nullptr) return ZEV_ERR_PARAM;
    for (int i = 0; i < 2; ++i)
        if (piVolume[i] < 0 || piVolume[i] > 10) return ZEV_ERR_PARAM;
    return zev::aux_request_set(pcIp, "SetVolumeParam", 0x5356, 0x5357, piVolume, kVolumeRecordSize);
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetVolumeParam(const char *pcIp, int *piVolume) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    if (piVolume == nullptr) return ZEV_ERR_PARAM;
    return get_record(pcIp, "GetVolumeParam", 0x5358, 0x5359, piVolume, kVolumeRecordSize);
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAudioDir(const char *pcIp) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    static const char kBody[] = "{\"cmd\":\"cleanAudioDir\"}";
    return zev::aux_json_request(pcIp, "ClearAudioDir", 0x53d8, 0x53d9, kBody, sizeof kBody - 1, "cleanAudioDirRsp");
}

extern "C" ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_TransSerialPort(const char *pcIp, const unsigned char *pucData,
                                                                   int iLen, unsigned int uiChannel) {
    if (pcIp == nullptr) return ZEV_ERR_HANDLE;
    // A negative length has no meaning as a byte count and would corrupt the header's total length.
    if (pucData == nullptr || iLen <= 0 || uiChannel > 1) return ZEV_ERR_PARAM;
    size_t len = static_cast<size_t>(iLen);
    if (uiChannel == 0) return zev::aux_request_set(pcIp, "TransSerialPort_RS485-1", 0x1037, 0x1038, pucData, len);
    return zev::aux_request_set(pcIp, "TransSerialPort_RS485-2", 0x1043, 0x1044, pucData, len);
}
