/*
 * zev_camsdk: client library of the ZEV licence-plate-recognition camera.
 *
 * The host initialises the library once, connects to cameras by IPv4 address, receives plate
 * results, GPIO and RS485 events through callbacks, and drives the camera, its gate screen and
 * its speaker. Every function returns one of the result codes below; nothing is thrown.
 */
#ifndef ZEV_CAMSDK_H
#define ZEV_CAMSDK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calling conventions: exported functions are __cdecl, host callbacks __stdcall. They only mean
 * something on 32-bit x86; elsewhere they expand to nothing. */
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define ZEV_CDECL __attribute__((cdecl))
#define ZEV_STDCALL __attribute__((stdcall))
#else
#define ZEV_CDECL
#define ZEV_STDCALL
#endif

#if defined(ZEV_CAMSDK_BUILD) && (defined(__GNUC__) || defined(__clang__))
#define ZEV_CAMSDK_API __attribute__((visibility("default")))
#else
#define ZEV_CAMSDK_API
#endif

/* ---- Result codes ------------------------------------------------------------------------ */
#define ZEV_OK 0                /* success */
#define ZEV_ERR_HANDLE 1        /* NULL handle (for auxiliary functions: NULL camera address) */
#define ZEV_ERR_PARAM 2         /* a required parameter is NULL or out of its range */
#define ZEV_ERR_NOMEM 3         /* a memory allocation failed */
#define ZEV_ERR_SEND 4          /* sending a command frame failed */
#define ZEV_ERR_TIMEOUT 5       /* no reply arrived within the time-out */
#define ZEV_ERR_CAMERA 6        /* camera error, empty or unexpected reply, auxiliary request failed */
#define ZEV_ERR_NOT_CONNECTED 8 /* the camera is not connected (not logged in), or connecting failed */
#define ZEV_ERR_PARSE 9         /* the reply is not valid JSON or lacks a needed field */
#define ZEV_ERR_FILE_MISSING 10 /* the file to upload does not exist */
#define ZEV_ERR_FILE_OPEN 11    /* the picture file to upload cannot be opened */
#define ZEV_ERR_FILE_REFUSED 12 /* the file is refused: name, extension, size or content */
#define ZEV_ERR_UNSUPPORTED 13  /* the function is not supported */

/* Connection status passed to the status callback. */
#define ZEV_STATUS_OFFLINE 0
#define ZEV_STATUS_ONLINE 1

/* ---- Records ----------------------------------------------------------------------------- */

/* Local time of the camera; also the capture time of a plate result. */
typedef struct CamTime {
    int year;  /* with century */
    int month; /* 1 to 12 */
    int day;
    int hour;
    int minute;
    int second;
} CamTime;

typedef struct CamNtp {
    int enable;       /* 1 on, 0 off */
    int syncPeriod;   /* 10 to 3600 */
    int syncDiff;     /* at least 2 */
    int port;         /* 0 to 65535 */
    char server[128]; /* at most 120 characters when set */
} CamNtp;

/* Plate result handed to pfLprEvent and pfLprInfoEvent; 1276 bytes, zero-filled before parsing. */
typedef struct LprResult {
    char plateNum[128];
    char plateColor[32];
    int isFlasePlate;
    float confidence;
    int plateType;
    unsigned short left; /* plate rectangle: the low 16 bits of the camera's numbers */
    unsigned short top;
    unsigned short right;
    unsigned short bottom;
    unsigned char reserved1[256];
    int vehicleType;
    int vehicleColor;
    int vehicleDir;
    char logName[128];
    char subLogName[128];
    char productYear[32];
    unsigned char reserved2[256];
    int triggerType; /* 0 video, 1 hardware, 2 software trigger, 3 software snapshot */
    CamTime capTime;
    unsigned char reserved3[256];
} LprResult;

typedef struct LcdParam {
    unsigned int uiPicSwitchTime;    /* 1 to 300 */
    unsigned int uiPlateShowTime;    /* 1 to 100 */
    unsigned int uiScreenDisplayDir; /* 0 normal, 1 invert */
    unsigned int uiQRCodeBgColor;    /* 0xRRGGBB */
} LcdParam;

typedef struct LcdLineInfo {
    unsigned int uiFontSize;  /* 0 large (64 bytes), 1 medium (84), 2 small (128) */
    unsigned int uiTextColor; /* 0xRRGGBB */
    unsigned int uiReserved;
    char aucLineText[512]; /* UTF-8 */
} LcdLineInfo;

typedef struct LcdShowInfo {
    unsigned int uiTextType; /* 0 plate line and two lines, 1 four free lines */
    unsigned int uiPlateColor;
    char aucPlateText[192]; /* UTF-8, at most 18 bytes */
    LcdLineInfo atLineInfo[4];
} LcdShowInfo;

/* Counters of one handle since its Connect, filled by ZEV_CAMSDK_GetStats. Reports count by kind:
 * plate reports (a together result, an information report or a picture report each count one),
 * GPIO reports and RS485 reports. "Delivered" reports were handed to the dispatcher (the host's
 * callback ran if one was set); "dropped" ones found 21 reports waiting for the callbacks. */
typedef struct ZevCamStats {
    unsigned long long lprDelivered;
    unsigned long long lprDropped;
    unsigned long long ioDelivered;
    unsigned long long ioDropped;
    unsigned long long serialDelivered;
    unsigned long long serialDropped;
    unsigned long long statusChanges;    /* online and offline reports queued for the host */
    unsigned long long reconnects;       /* sockets re-opened after a drop */
    unsigned long long loginFailures;    /* logins refused, unanswered or not sent */
    unsigned long long commandsSent;     /* command frames written, heartbeats excluded */
    unsigned long long commandsTimedOut; /* commands whose reply did not come within the time-out */
    unsigned long long bytesReceived;    /* bytes read from the camera's command socket */
    unsigned long long reserved[4];
} ZevCamStats;

/* ---- Host callbacks ---------------------------------------------------------------------------
 * Called on the camera's event thread, one at a time per handle. Pointers passed in live only for
 * the call: copy what you keep. A callback may call ZEV_CAMSDK_DisConnect on its own handle: no
 * further callback of that handle runs, and the handle is freed when the callback returns. */
typedef void(ZEV_STDCALL *CamStatusEventCallback)(void *pUser, void *handle, int iStatus, int iReserved1,
                                                  int iReserved2);
typedef void(ZEV_STDCALL *IOEventCallback)(void *pUser, void *handle, int iReserved, int iInputCount, int iIn1,
                                           int iIn2, int iIn3, int iIn4);
typedef void(ZEV_STDCALL *SerialPortEventCallback)(void *pUser, void *handle, int iChannel, unsigned char *pucData,
                                                   int iDataLen);
typedef void(ZEV_STDCALL *LprEventCallback)(void *pUser, void *handle, LprResult *ptResult, unsigned char *pucFullPic,
                                            int iFullPicLen, unsigned char *pucPlatePic, int iPlatePicLen);
typedef void(ZEV_STDCALL *LprInfoEventCallback)(void *pUser, void *handle, LprResult *ptResult, int iRecordId);
typedef void(ZEV_STDCALL *LprPicEventCallback)(void *pUser, void *handle, unsigned char *pucFullPic, int iFullPicLen,
                                               unsigned char *pucPlatePic, int iPlatePicLen, int iRecordId,
                                               CamTime *ptCapTime);

/* ---- Lifecycle and connection ------------------------------------------------------------ */

/* Loads "log4cxx.properties" from the current directory and starts the library's threads. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Init(void);
/* Stops the library's threads and log4cxx. Disconnect every handle first. */
ZEV_CAMSDK_API void ZEV_CDECL ZEV_CAMSDK_Fini(void);
/* Connects and logs in; blocks up to about 3 s. Returns the handle, or NULL with *pRet set
 * (2 bad argument, 3 no memory, 8 unreachable or login failed). */
ZEV_CAMSDK_API void *ZEV_CDECL ZEV_CAMSDK_Connect(const char *pcIp, const char *pcUserName, const char *pcPassword,
                                                  int iFullPic, int iPlatePic, int iResultSendType, int *pRet);
/* Logs out (at most 500 ms) and frees the handle. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_DisConnect(void *handle);
/* *piStatus: 1 logged in, 0 otherwise. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStatus(void *handle, int *piStatus);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetCamStatusCallback(void *handle, CamStatusEventCallback pfCallback,
                                                             void *pUser);
/* Copies the handle's counters into *ptStats: 0; 1 for a NULL or unknown handle; 2 for a NULL ptStats. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStats(void *handle, ZevCamStats *ptStats);

/* ---- Time, time zone and NTP -------------------------------------------------------------- */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTime(void *handle, CamTime *ptTime);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTime(void *handle, const CamTime *ptTime);
/* pcTimeZone: a buffer of 512 bytes. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTimeZone(void *handle, char *pcTimeZone);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTimeZone(void *handle, const char *pcTimeZone);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNTP(void *handle, CamNtp *ptNtp);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNTP(void *handle, const CamNtp *ptNtp);

/* ---- Device control and user data --------------------------------------------------------- */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetGpioVal(void *handle, int iGpioNum, int *piGpioVal);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetGpioVal(void *handle, unsigned int uiGpioNum, unsigned int uiGpioVal);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Trigger(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Capture(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Reboot(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_WriteUserData(void *handle, const unsigned char *pucData, int iLen);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ReadUserData(void *handle, unsigned char *pucBuf, int iCapacity, int *piLen);

/* ---- Subscriptions and result delivery ----------------------------------------------------- */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprRltEventCallback(void *handle, LprEventCallback pfCallback, void *pUser);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprInfoEventCallback(void *handle, LprInfoEventCallback pfCallback,
                                                                void *pUser);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprPicEventCallback(void *handle, LprPicEventCallback pfCallback,
                                                               void *pUser);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSerialPortEventCallback(void *handle, SerialPortEventCallback pfCallback,
                                                                   void *pUser);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegLprResultEvent(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregLprResultEvent(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegIOEvent(void *handle, IOEventCallback pfCallback, void *pUser);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregIOEvent(void *handle);
/* uiChannel: 0 "RS485-1", 1 "RS485-2". */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegSerialPortEvent(void *handle, unsigned int uiChannel);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregSerialPortEvent(void *handle, unsigned int uiChannel);
/* uiResultSendType: 0 together (one report with pictures), 1 apart (information and pictures). */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprResultSendType(void *handle, unsigned int uiFullPic,
                                                             unsigned int uiPlatePic, unsigned int uiResultSendType);
/* Plays audio files of the camera's audio directory; names separated by ; , blank, tab or newline. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Broadcast(void *handle, const char *pcFileList);

/* ---- Auxiliary channel (port 8117): no handle, no login ------------------------------------ */
/* Address buffers: at least 16 bytes; pcDevId: at least 64 bytes. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNetCfg(const char *pcIp, char *pcAddr1, char *pcAddr2, char *pcAddr3,
                                                  char *pcDevId);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNetCfg(const char *pcIp, const char *pcAddr1, const char *pcAddr2,
                                                  const char *pcAddr3);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetDNS(const char *pcIp, char *pcDns1, char *pcDns2);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetDNS(const char *pcIp, const char *pcDns1, const char *pcDns2);
/* pucUid: at least 64 bytes; no NUL is added. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetUID(const char *pcIp, unsigned char *pucUid);
/* piVolume: six ints; the first two are levels 0 to 10. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetVolumeParam(const char *pcIp, const int *piVolume);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetVolumeParam(const char *pcIp, int *piVolume);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAudioDir(const char *pcIp);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_TransSerialPort(const char *pcIp, const unsigned char *pucData, int iLen,
                                                        unsigned int uiChannel);
/* A regular file (anything else gives 12); file name: letters and digits, extension "wav" or "g711a". */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAudioFile(const char *pcIp, const char *pcPath);

/* ---- Gate screen ------------------------------------------------------------------------- */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdCtrlMode(void *handle, unsigned int uiCtrlMode);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdBkLight(void *handle, unsigned int uiLightLevel);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSplitScreen(void *handle, unsigned int uiSplitScreen);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearOsd(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdParam(void *handle, const LcdParam *ptLcdParam);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAdvertPic(void *handle, unsigned int uiAdvertPicType);
/* A regular file holding a baseline JPEG (anything else gives 12), path ending in ".jpg" or ".JPG",
 * at most 2 MiB; uiAdvertPicType 1 full, 2 half, 3 background. The path is in the locale's
 * character set. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAdvertPic(void *handle, unsigned int uiAdvertPicType, const char *pcPath);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdShowInfo(void *handle, const LcdShowInfo *ptLcdShowInfo,
                                                       unsigned int uiSetQRCodeUrl, const unsigned char *pucQRCodeUrl,
                                                       unsigned int uiSetVoiceInfo, const unsigned char *pucVoiceInfo);
/* Not supported by the camera: always 13. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTextOsd(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetPlateOsd(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_EnableAdvertPicPlay(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetAdvertPicSize(void *handle);
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ShowQRCodePic(void *handle);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_CAMSDK_H */
