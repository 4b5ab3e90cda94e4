/* A minimal host program: connect, print each plate result, disconnect on Enter.
 * Build: cc minimal_host.c $(pkg-config --cflags --libs zev_camsdk)
 * Run:   ./a.out 192.0.2.10 admin secret */
#include <stdio.h>

#include "zev_camsdk.h"

static void ZEV_STDCALL on_status(void *user, void *handle, int status, int r1, int r2) {
    (void)user;
    (void)handle;
    (void)r1;
    (void)r2;
    printf("camera %s\n", status ? "online" : "offline");
}

static void ZEV_STDCALL on_plate(void *user, void *handle, LprResult *result, unsigned char *full, int full_len,
                                 unsigned char *plate, int plate_len) {
    (void)user;
    (void)handle;
    (void)full;
    (void)plate;
    printf("plate %s (%s), pictures %d + %d bytes\n", result->plateNum, result->plateColor, full_len, plate_len);
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s ADDRESS USER PASSWORD\n", argv[0]);
        return 2;
    }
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
    printf("subscribed: %d; press Enter to stop\n", ret);
    getchar();
    ZEV_CAMSDK_DisConnect(cam);
    ZEV_CAMSDK_Fini();
    return 0;
}
