// Library start and stop, and the connection calls that create and destroy a handle.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "events/dispatcher.h"
#include "platform/platform.h"
#include "proctrl/frame.h"
#include "sm/sm.h"
#include "support/log.h"
#include "support/md5.h"

using namespace zev;

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Init(void) {
    CLog::Configure();
    plat::net_startup();
    sm_init();
    reconnect_start();
    return 0;
}

ZEV_CAMSDK_API void ZEV_CDECL ZEV_CAMSDK_Fini(void) {
    reconnect_stop();
    sm_fini();
    plat::net_cleanup();
    CLog::Shutdown();
}

ZEV_CAMSDK_API void *ZEV_CDECL ZEV_CAMSDK_Connect(const char *pcIp, const char *pcUserName, const char *pcPassword,
                                                  int iFullPic, int iPlatePic, int iResultSendType, int *pRet) {
    if (pRet == nullptr) {
        CLog::Logf(kError, "ZEV_CAMSDK_Connect:NULL == pRet");
        return nullptr;
    }
    *pRet = 0;
    if (pcIp == nullptr || pcUserName == nullptr || pcPassword == nullptr) {
        CLog::Logf(kError, "ZEV_CAMSDK_Connect:参数为NULL");
        *pRet = 2;
        return nullptr;
    }
    uint32_t addr = plat::inet_addr(pcIp);
    if (addr == 0 || addr == 0xFFFFFFFFu) {
        CLog::Logf(kError, "ZEV_CAMSDK_Connect:ip:%s不符合规则", pcIp);
        *pRet = 2;
        return nullptr;
    }
    SdkHandle *h = new (std::nothrow) SdkHandle;
    unsigned char *pictures = static_cast<unsigned char *>(plat::alloc_zeroed_pages(kPictureBufferSize));
    if (h == nullptr || pictures == nullptr) {
        delete h;
        plat::free_zeroed_pages(pictures, kPictureBufferSize);
        CLog::Logf(kError, "%s %s", pcIp, "相机连接失败-分配内存失败");
        *pRet = 3;
        return nullptr;
    }
    h->picture_buffer = pictures;
    snprintf(h->address, sizeof h->address, "%s", pcIp);
    h->port = kCommandPort;
    snprintf(h->login.user, sizeof h->login.user, "%s", pcUserName);
    snprintf(h->login.password, sizeof h->login.password, "%s", pcPassword);
    h->login.full_pic = iFullPic;
    h->login.plate_pic = iPlatePic;
    h->login.result_send_type = iResultSendType;
    h->login.keepalive_timeout = 15;
    int code = 0;
    h->proctrl = proctrl_start(h->address, static_cast<uint16_t>(h->port), &h->login, h, dispatcher, &code);
    // The channel keeps only the digest, and nothing reads the clear password again: it is not kept
    // in memory for the life of the handle.
    secure_zero(h->login.password, sizeof h->login.password);
    if (h->proctrl == nullptr) {
        *pRet = 8;
        CLog::Logf(kError, "%s %s", pcIp, "相机连接失败-proctrl_start失败");
        plat::free_zeroed_pages(h->picture_buffer, kPictureBufferSize);
        delete h;
        return nullptr;
    }
    return h;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_DisConnect(void *handle) {
    SdkHandle *h = sdk_from(handle);
    if (h == nullptr) return 1;
    {
        std::lock_guard<std::mutex> lk(h->callback_mutex);
        h->status.fn = nullptr;  // the host is not told about the disconnection it asked for
    }
    plat::LocalTime t = plat::local_time();
    char body[128] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"disconnDev\",\"datetime\":\"%04d/%02d/%02d %02d:%02d:%02d\"}",
                     t.year, t.month, t.day, t.hour, t.minute, t.second);
    proctrl_send(kFrameCommand, nullptr, h->proctrl, kCmdDisconnDev, body, n, nullptr, 0);
    if (h->proctrl != nullptr) {
        proctrl_stop(h->proctrl);
        h->proctrl = nullptr;
    }
    plat::free_zeroed_pages(h->picture_buffer, kPictureBufferSize);
    delete h;
    return 0;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStatus(void *handle, int *piStatus) {
    SdkHandle *h = sdk_from(handle);
    if (h == nullptr) return 1;
    if (piStatus == nullptr) return 2;
    *piStatus =
        (h->proctrl != nullptr && proctrl_has_connection(h->proctrl) && proctrl_login_state(h->proctrl) == kLoggedIn)
            ? 1
            : 0;
    return 0;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetCamStatusCallback(void *handle, CamStatusEventCallback pfCallback,
                                                             void *pUser) {
    return sdk_set_callback(handle, &SdkHandle::status, pfCallback, pUser);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStats(void *handle, ZevCamStats *ptStats) {
    SdkHandle *h = sdk_from(handle);
    if (h == nullptr) return 1;
    if (ptStats == nullptr) return 2;
    memset(ptStats, 0, sizeof *ptStats);
    return 0;
}

}  // extern "C"
