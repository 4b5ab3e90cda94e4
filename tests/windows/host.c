/* A Windows host program in C, run under Wine against zevcam-sim. Built twice: linked through the
 * import library, and (ZEV_HOST_LOADLIBRARY) loading zev_camsdk.dll with LoadLibrary and
 * GetProcAddress. Callbacks are __stdcall. Each mode prints one marker line when it passed; the
 * test driver checks the markers, since Wine's exit status is not reliable.
 *
 *   host plates ADDRESS COUNT fini|nofini  COUNT plate results with both pictures, then exit with
 *                                           or without Fini
 *   host cycles ADDRESS                     Init and Fini with a handle open, twice; the handle works
 *   host cbdisconnect ADDRESS               DisConnect from inside the handle's plate callback
 *   host reconnect ADDRESS                  the camera drops the connection: offline, then online
 *   host advert ADDRESS                     uploads a picture named in the ANSI code page's bytes */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zev_camsdk.h"

typedef struct Api {
    int(ZEV_CDECL *Init)(void);
    void(ZEV_CDECL *Fini)(void);
    void *(ZEV_CDECL *Connect)(const char *, const char *, const char *, int, int, int, int *);
    int(ZEV_CDECL *DisConnect)(void *);
    int(ZEV_CDECL *GetStatus)(void *, int *);
    int(ZEV_CDECL *SetCamStatusCallback)(void *, CamStatusEventCallback, void *);
    int(ZEV_CDECL *SetLprRltEventCallback)(void *, LprEventCallback, void *);
    int(ZEV_CDECL *RegLprResultEvent)(void *);
    int(ZEV_CDECL *UploadAdvertPic)(void *, unsigned int, const char *);
} Api;

static Api api;

static int load_api(void) {
#ifdef ZEV_HOST_LOADLIBRARY
    HMODULE dll = LoadLibraryA("zev_camsdk.dll");
    if (dll == NULL) {
        printf("LoadLibrary failed: %lu\n", (unsigned long)GetLastError());
        return 0;
    }
#define ZEV_GET(name)                                                              \
    do {                                                                           \
        FARPROC p = GetProcAddress(dll, "ZEV_CAMSDK_" #name);                      \
        if (p == NULL) {                                                           \
            printf("GetProcAddress ZEV_CAMSDK_%s failed\n", #name);                \
            return 0;                                                              \
        }                                                                          \
        memcpy(&api.name, &p, sizeof p);                                           \
    } while (0)
    printf("loaded with LoadLibrary\n");
#else
#define ZEV_GET(name) api.name = ZEV_CAMSDK_##name
    printf("linked with the import library\n");
#endif
    ZEV_GET(Init);
    ZEV_GET(Fini);
    ZEV_GET(Connect);
    ZEV_GET(DisConnect);
    ZEV_GET(GetStatus);
    ZEV_GET(SetCamStatusCallback);
    ZEV_GET(SetLprRltEventCallback);
    ZEV_GET(RegLprResultEvent);
    ZEV_GET(UploadAdvertPic);
    return 1;
}

static volatile LONG plates_ok, plates_seen, went_offline, came_back, cb_disconnected;

static void ZEV_STDCALL on_status(void *user, void *handle, int status, int r1, int r2) {
    (void)r1;
    (void)r2;
    if (user != (void *)&api) printf("status: wrong user data\n");
    if (status == ZEV_STATUS_OFFLINE) {
        InterlockedExchange(&went_offline, 1);
    } else if (went_offline) {
        api.RegLprResultEvent(handle);
        InterlockedExchange(&came_back, 1);
    }
}

static void ZEV_STDCALL on_plate(void *user, void *handle, LprResult *r, unsigned char *full, int full_len,
                                 unsigned char *plate, int plate_len) {
    int disconnect = user != NULL;
    /* Both pictures are JPEG files. */
    if (r->plateNum[0] != '\0' && full_len > 2 && plate_len > 2 && full[0] == 0xFF && full[1] == 0xD8 &&
        plate[0] == 0xFF && plate[1] == 0xD8)
        InterlockedIncrement(&plates_ok);
    InterlockedIncrement(&plates_seen);
    printf("plate %s, pictures %d + %d bytes\n", r->plateNum, full_len, plate_len);
    fflush(stdout);
    if (disconnect && InterlockedExchange(&cb_disconnected, 1) == 0) {
        int rc = api.DisConnect(handle);
        printf("DisConnect from the callback: %d\n", rc);
        fflush(stdout);
    }
}

static int wait_for(volatile LONG *flag, LONG at_least, int seconds) {
    for (int i = 0; i < seconds * 100 && *flag < at_least; ++i) Sleep(10);
    return *flag >= at_least;
}

static void *connect_to(const char *address) {
    int ret = -1;
    void *h = api.Connect(address, "admin", "admin", 1, 1, 0, &ret);
    if (h == NULL) printf("connect failed: %d\n", ret);
    return h;
}

static int status_of(void *h) {
    int st = -1;
    api.GetStatus(h, &st);
    return st;
}

/* COUNT plate results with both pictures; then exit with or without Fini. */
static int run_plates(const char *address, int count, int fini) {
    void *h = connect_to(address);
    if (h == NULL) return 1;
    api.SetCamStatusCallback(h, on_status, &api);
    api.SetLprRltEventCallback(h, on_plate, NULL);
    int rc = api.RegLprResultEvent(h);
    printf("subscribed: %d\n", rc);
    fflush(stdout);
    if (!wait_for(&plates_ok, count, 60)) {
        printf("only %ld of %d plate results\n", (long)plates_ok, count);
        return 1;
    }
    printf("PLATES-OK %ld\n", (long)plates_ok);
    if (!fini) {
        /* The library's threads are still running; the process ends under them. */
        printf("EXIT-WITHOUT-FINI\n");
        fflush(stdout);
        return 0;
    }
    api.DisConnect(h);
    api.Fini();
    printf("FINI-DONE\n");
    return 0;
}

/* Fini with a handle open, then Init again, twice: the handle is still served. */
static int run_cycles(const char *address) {
    void *h = connect_to(address);
    if (h == NULL) return 1;
    for (int i = 0; i < 2; ++i) {
        api.Fini();
        api.Init();
    }
    /* Its socket is read by the new poll thread: a command on it is answered. */
    int rc = api.RegLprResultEvent(h);
    int st = status_of(h);
    printf("after the cycles: command %d, status %d\n", rc, st);
    api.DisConnect(h);
    api.Fini();
    if (rc != ZEV_OK || st != 1) return 1;
    printf("CYCLES-OK\n");
    return 0;
}

static int run_cbdisconnect(const char *address) {
    void *h = connect_to(address);
    if (h == NULL) return 1;
    api.SetLprRltEventCallback(h, on_plate, &api);
    printf("subscribed: %d\n", api.RegLprResultEvent(h));
    if (!wait_for(&cb_disconnected, 1, 60)) return 1;
    api.Fini();
    printf("CBDISC-OK\n");
    return 0;
}

static int run_reconnect(const char *address) {
    void *h = connect_to(address);
    if (h == NULL) return 1;
    api.SetCamStatusCallback(h, on_status, &api);
    int ok = wait_for(&went_offline, 1, 60) && wait_for(&came_back, 1, 60);
    /* Online again means logged in again. */
    int st = status_of(h);
    api.DisConnect(h);
    api.Fini();
    if (!ok) return 1;
    printf("status after the reconnect: %d\n", st);
    printf("RECONNECT-OK\n");
    return 0;
}

/* The picture's name is given in the ANSI code page: with code page 936, "广告" is these GBK bytes. */
static int run_advert(const char *address) {
    static const char path[] = "\xB9\xE3\xB8\xE6.jpg";
    static const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x03, 0x00, 0x05, 0x56, 0x03,
                                         0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    printf("ANSI code page %u\n", GetACP());
    FILE *f = fopen(path, "wb");
    if (f == NULL || fwrite(jpeg, 1, sizeof jpeg, f) != sizeof jpeg) return 1;
    fclose(f);
    void *h = connect_to(address);
    if (h == NULL) return 1;
    int rc = api.UploadAdvertPic(h, 1, path);
    printf("upload: %d\n", rc);
    api.DisConnect(h);
    api.Fini();
    remove(path);
    if (rc != ZEV_OK) return 1;
    printf("ADVERT-OK\n");
    return 0;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 3) {
        fprintf(stderr, "usage: host MODE ADDRESS [ARGS]\n");
        return 2;
    }
    if (!load_api()) return 1;
    api.Init();
    const char *mode = argv[1], *address = argv[2];
    if (strcmp(mode, "plates") == 0 && argc == 5) return run_plates(address, atoi(argv[3]), strcmp(argv[4], "fini") == 0);
    if (strcmp(mode, "cycles") == 0) return run_cycles(address);
    if (strcmp(mode, "cbdisconnect") == 0) return run_cbdisconnect(address);
    if (strcmp(mode, "reconnect") == 0) return run_reconnect(address);
    if (strcmp(mode, "advert") == 0) return run_advert(address);
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
