/* A minimal host program: connect, print each plate result, disconnect on Enter, or after COUNT
 * plate results (at most SECONDS, default 10, then it gives up with exit status 1).
 * Build: cc minimal_host.c $(pkg-config --cflags --libs zev_camsdk)
 * Run:   ./a.out 192.0.2.10 admin secret [COUNT [SECONDS]] */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "zev_camsdk.h"

static atomic_int plates_seen;

static void ZEV_STDCALL on_status(void *user, void *handle, int status, int r1, int r2) {
    (void)user;
    (void)r1;
    (void)r2;
    printf("camera %s\n", status ? "online" : "offline");
    /* Subscriptions live on the camera and are not repeated after a reconnect: subscribe again. */
    if (status == ZEV_STATUS_ONLINE) ZEV_CAMSDK_RegLprResultEvent(handle);
}

static void ZEV_STDCALL on_plate(void *user, void *handle, LprResult *result, unsigned char *full, int full_len,
                                 unsigned char *plate, int plate_len) {
    (void)user;
    (void)handle;
    (void)full;
    (void)plate;
    printf("plate %s (%s), pictures %d + %d bytes\n", result->plateNum, result->plateColor, full_len, plate_len);
    fflush(stdout);
    atomic_fetch_add(&plates_seen, 1);
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s ADDRESS USER PASSWORD [COUNT [SECONDS]]\n", argv[0]);
        return 2;
    }
    int count = argc > 4 ? atoi(argv[4]) : 0;
    int seconds = argc > 5 ? atoi(argv[5]) : 10;
    ZEV_CAMSDK_Init();
    int ret = 0;
    void *cam = ZEV_CAMSDK_Connect(argv[1], argv[2], argv[3], 1, 1, 0, &ret);
    if (cam == NULL) {
        fprintf(stderr, "connect failed: %d\n", ret);
        ZEV_CAMSDK_Fini();
        return ret;
    }
    ZEV_CAMSDK_SetCamStatusCallback(cam, on_status, NULL);
    ZEV_CAMSDK_SetLprRltEventCallback(cam, on_plate, NULL);
    ret = ZEV_CAMSDK_RegLprResultEvent(cam);
    int status = 0;
    if (count <= 0) {
        printf("subscribed: %d; press Enter to stop\n", ret);
        getchar();
    } else {
        printf("subscribed: %d; waiting for %d plate results\n", ret, count);
        fflush(stdout);
        struct timespec tick = {0, 50 * 1000 * 1000};
        for (int waited = 0; atomic_load(&plates_seen) < count && waited < seconds * 20; ++waited)
            nanosleep(&tick, NULL);
        status = atomic_load(&plates_seen) >= count ? 0 : 1;
    }
    ZevCamStats stats;
    if (ZEV_CAMSDK_GetStats(cam, &stats) == ZEV_OK)
        printf("plate reports delivered %llu, dropped %llu\n", stats.lprDelivered, stats.lprDropped);
    ZEV_CAMSDK_DisConnect(cam);
    ZEV_CAMSDK_Fini();
    return status;
}
