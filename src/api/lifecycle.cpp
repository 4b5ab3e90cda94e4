// Library start and stop, and the connection calls that create and destroy a handle.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "api/command.h"
#include "api/sdk_handle.h"
#include "events/dispatcher.h"
#include "platform/platform.h"
#include "proctrl/protocol.h"
#include "sm/sm.h"
#include "support/log.h"
#include "support/md5.h"

using namespace zev;

namespace {

// Init and Fini may be called from several threads at once: they take turns.
std::mutex &lifecycle_mutex() {
    static std::mutex *m = new std::mutex;  // never destroyed: the exit handler takes it
    return *m;
}

// The process that started the library's threads (0 before the first Init). A child made by fork
// has none of them: its exit and its Fini leave the parent's records alone, since joining a thread
// of another process crashes.
std::atomic<long> g_owner{0};
bool in_owner() { return g_owner.load() == plat::process_id(); }

// Between Init and Fini: without the library's threads no handle is read, heartbeated or
// reconnected, so none is online.
std::atomic<bool> g_started{false};

// A host that returns from main without Fini: the library's process-wide threads are stopped
// before the process's statics (log4cxx's among them) are torn down under them.
void stop_threads_at_exit() {
    // Where the exit has already ended the threads (the handler runs as the DLL is unloaded), there
    // is nothing to stop, and a lock one of them held would never be released.
    if (!in_owner() || plat::process_exiting()) return;
    std::lock_guard<std::mutex> lk(lifecycle_mutex());
    sm_reconnect_stop();
    sm_fini();
    CLog::Flush();
}

void release_handle(void *user) { delete static_cast<SdkHandle *>(user); }

}  // namespace

extern "C" {

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Init(void) {
    std::lock_guard<std::mutex> lk(lifecycle_mutex());
    g_owner = plat::process_id();
    CLog::Configure();
    // Registered after log4cxx has been configured, so that it runs before log4cxx's statics go.
    static bool exit_handler = std::atexit(stop_threads_at_exit) == 0;
    (void)exit_handler;
    plat::net_startup();
    sm_init();
    sm_reconnect_start();
    g_started = true;
    return ZEV_OK;
}

ZEV_CAMSDK_API void ZEV_CDECL ZEV_CAMSDK_Fini(void) {
    if (!in_owner()) return;
    std::lock_guard<std::mutex> lk(lifecycle_mutex());
    g_started = false;
    // Handles disconnected from their own callbacks finish going first.
    proctrl_wait_deferred();
    sm_reconnect_stop();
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
    *pRet = ZEV_OK;
    if (pcIp == nullptr || pcUserName == nullptr || pcPassword == nullptr) {
        CLog::Logf(kError, "ZEV_CAMSDK_Connect:参数为NULL");
        *pRet = ZEV_ERR_PARAM;
        return nullptr;
    }
    // Only a complete dotted address: the C library's parser stops at a blank and would take
    // "192.0.2.10 junk" for 192.0.2.10, keeping the junk in the handle's address text.
    uint32_t addr = 0;
    if (!plat::parse_ipv4(pcIp, &addr) || addr == 0 || addr == 0xFFFFFFFFu) {
        CLog::Logf(kError, "ZEV_CAMSDK_Connect:ip:%s不符合规则", pcIp);
        *pRet = ZEV_ERR_PARAM;
        return nullptr;
    }
    std::unique_ptr<SdkHandle> h(new (std::nothrow) SdkHandle);
    if (h == nullptr || !h->allocate_pictures()) {
        CLog::Logf(kError, "%s %s", pcIp, "相机连接失败-分配内存失败");
        *pRet = ZEV_ERR_NOMEM;
        return nullptr;
    }
    snprintf(h->address, sizeof h->address, "%s", pcIp);
    h->port = kCommandPort;
    snprintf(h->login.user, sizeof h->login.user, "%s", pcUserName);
    snprintf(h->login.password, sizeof h->login.password, "%s", pcPassword);
    h->login.full_pic = iFullPic;
    h->login.plate_pic = iPlatePic;
    h->login.result_send_type = iResultSendType;
    h->login.keepalive_timeout = 15;
    h->on_delivered = proctrl_count_delivered;
    int code = 0;
    h->proctrl = proctrl_start(h->address, static_cast<uint16_t>(h->port), &h->login, static_cast<EventSink *>(h.get()),
                               dispatcher, &code);
    // The channel keeps only the digest, and nothing reads the clear password again: it is not kept
    // in memory for the life of the handle.
    secure_zero(h->login.password, sizeof h->login.password);
    if (h->proctrl == nullptr) {
        *pRet = ZEV_ERR_NOT_CONNECTED;
        CLog::Logf(kError, "%s %s", pcIp, "相机连接失败-proctrl_start失败");
        return nullptr;
    }
    sdk_register(h.get());
    return h.release()->host_handle;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_DisConnect(void *handle) {
    SdkHandle *h = sdk_begin_close(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    {
        std::lock_guard<std::mutex> lk(h->callback_mutex);
        h->status.fn = nullptr;  // the host is not told about the disconnection it asked for
        h->detached = true;
    }
    h->callback_done.notify_all();
    // Calls waiting on the handle in other threads return now; later ones find no handle.
    proctrl_begin_close(h->proctrl);
    plat::LocalTime t = plat::local_time();
    char body[128] = {};
    int n = snprintf(body, sizeof body, "{\"cmd\":\"disconnDev\",\"datetime\":\"%04d/%02d/%02d %02d:%02d:%02d\"}",
                     t.year, t.month, t.day, t.hour, t.minute, t.second);
    proctrl_send(kFrameCommand, nullptr, h->proctrl, kCmdDisconnDev, body, n, nullptr, 0);
    sdk_wait_calls(h);
    if (!proctrl_stop_unless_waited_on(h->proctrl)) {
        // Called from one of this handle's callbacks, or from a callback of another handle whose
        // event thread this handle's own callback is waiting for (it disconnects that handle): no
        // later callback runs, and the event thread frees the handle once its callback has
        // returned (waiting for it here would wait for ever).
        {
            std::lock_guard<std::mutex> lk(h->callback_mutex);
            h->io.fn = nullptr;
            h->serial.fn = nullptr;
            h->lpr.fn = nullptr;
            h->lpr_info.fn = nullptr;
            h->lpr_pic.fn = nullptr;
        }
        proctrl_stop_deferred(h->proctrl, release_handle, h);
        return ZEV_OK;
    }
    h->proctrl = nullptr;
    delete h;
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStatus(void *handle, int *piStatus) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (piStatus == nullptr) return ZEV_ERR_PARAM;
    *piStatus = (g_started && h->proctrl != nullptr && proctrl_has_connection(h->proctrl) &&
                 proctrl_login_state(h->proctrl) == kLoggedIn)
            ? ZEV_STATUS_ONLINE
            : ZEV_STATUS_OFFLINE;
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetCamStatusCallback(void *handle, CamStatusEventCallback pfCallback,
                                                             void *pUser) {
    return sdk_set_callback(handle, &SdkHandle::status, pfCallback, pUser);
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStats(void *handle, ZevCamStats *ptStats) {
    SdkRef h(handle);
    if (h == nullptr) return ZEV_ERR_HANDLE;
    if (ptStats == nullptr) return ZEV_ERR_PARAM;
    ProctrlStats st = {};
    proctrl_get_stats(h->proctrl, &st);
    memset(ptStats, 0, sizeof *ptStats);
    ptStats->lprDelivered = st.lpr_delivered;
    ptStats->lprDropped = st.lpr_dropped;
    ptStats->ioDelivered = st.io_delivered;
    ptStats->ioDropped = st.io_dropped;
    ptStats->serialDelivered = st.serial_delivered;
    ptStats->serialDropped = st.serial_dropped;
    ptStats->statusChanges = st.status_changes;
    ptStats->reconnects = st.reconnects;
    ptStats->loginFailures = st.login_failures;
    ptStats->commandsSent = st.commands_sent;
    ptStats->commandsTimedOut = st.commands_timed_out;
    ptStats->bytesReceived = st.bytes_received;
    ptStats->loginRefusal = static_cast<unsigned long long>(st.login_refusal);
    ptStats->reportsMalformed = st.reports_malformed;
    ptStats->reportsTooLarge = st.reports_too_large;
    return ZEV_OK;
}

ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetLastLoginRefusal(const char *pcIp) { return proctrl_last_login(pcIp); }

}  // extern "C"
