/**
 * \file zev_camsdk.h
 * \brief zev_camsdk: client library of the ZEV licence-plate-recognition camera.
 *
 * The host initialises the library once (ZEV_CAMSDK_Init()), connects to cameras by IPv4 address
 * (ZEV_CAMSDK_Connect()), receives plate results, GPIO and RS485 events through callbacks, and
 * drives the camera, its gate screen and its speaker. Every function returns one of the result
 * codes below (#ZEV_OK ...); nothing is thrown. The library logs through log4cxx, which it
 * configures for the whole process (ZEV_CAMSDK_Init()), and writes nothing to the host's standard
 * output or standard error: without a log4cxx.properties it logs nothing and says nothing.
 *
 * \section zev_threads Threads
 * - Every function may be called from any host thread, and from inside a callback (for any camera,
 *   the callback's own included). Calls on different handles run in parallel; several threads may
 *   wait on one handle at once for different commands. Calls of the same command on one handle
 *   take turns: the second is sent once the first has its reply or has timed out (see
 *   \ref zev_command_results "replies").
 * - ZEV_CAMSDK_Init() and ZEV_CAMSDK_Fini() are the exception: calls of them from several threads
 *   take turns, but they must not run while another thread connects or uses a handle.
 * - Callbacks run on the camera's own event thread, one at a time per handle; callbacks of
 *   different handles may run at the same time. See \ref zev_callbacks "Host callbacks".
 *
 * \section zev_handles Handles
 * A handle is valid from the return of ZEV_CAMSDK_Connect() until ZEV_CAMSDK_DisConnect() is called
 * on it. The library keeps a table of its live handles: a handle that was disconnected, or that
 * Connect never returned, is answered with #ZEV_ERR_HANDLE (1) instead of being read. A call in
 * flight on a handle while another thread disconnects it returns promptly with a failure code.
 *
 * \section zev_command_results Result codes of a camera command
 * Functions that send a command on the command channel (port 9117) return, after their own
 * argument checks:
 * - #ZEV_OK (0): the camera accepted the command (and, for a query, its reply was read);
 * - #ZEV_ERR_HANDLE (1): NULL or unknown handle (checked before every other argument);
 * - #ZEV_ERR_SEND (4): the command frame could not be written, or only in part (the connection is
 *   then re-opened); a frame has 3 s plus 1 s per 16 KiB of it to be written, as a whole, so an
 *   upload over a slow but moving link goes through;
 * - #ZEV_ERR_TIMEOUT (5): no reply within 3 s;
 * - #ZEV_ERR_CAMERA (6): the camera's reply reports an error, or is empty or unexpected;
 * - #ZEV_ERR_NOT_CONNECTED (8): the camera is offline or reconnecting (returned at once, nothing
 *   is sent), or another thread is disconnecting the handle (a wait in progress ends at once);
 * - #ZEV_ERR_PARSE (9), queries only: the reply is not JSON or lacks a needed field.
 *
 * The library never retries a command. A command blocks its calling thread until the reply arrives
 * or the 3 s time-out ends (after its frame is written, and after waiting for its turn behind an
 * earlier call of the same command). No camera's network holds up another camera's connect,
 * commands, heartbeat or reconnects.
 *
 * Which reply answers which call: the camera's replies carry nothing but the command id, so the
 * library holds to these rules, and a reply never becomes the answer of a call it was not meant for:
 * - a call takes only a reply that arrives while it waits; a reply that arrives while no call of its
 *   id waits (late, repeated, or never asked for) is logged (WARN) and dropped;
 * - after a call timed out, its reply may still come. A later call of the same command that gets a
 *   reply while that one is still owed cannot tell the two apart: it takes in both, and fails with
 *   #ZEV_ERR_TIMEOUT (5) rather than return an answer that may not be its own (whatever order the
 *   camera answers in). Once as many replies have come as were asked for, the next call is clear
 *   again; a re-opened connection owes nothing. A camera that never answers one message of a
 *   command thus makes the later calls of that command fail with 5 until the connection is
 *   re-opened (or the handle connected again).
 *
 * \section zev_aux_results Result codes of the auxiliary channel
 * Functions that take the camera's address text instead of a handle (port 8117, no login) open one
 * TCP connection per call and return #ZEV_OK (0), #ZEV_ERR_HANDLE (1) for a NULL address,
 * #ZEV_ERR_PARAM (2) for a NULL or out-of-range argument and for an address text that is no
 * complete dotted IPv4 address as ZEV_CAMSDK_Connect() takes it (0.0.0.0, 255.255.255.255, host
 * names, partial, hexadecimal, octal and single-number forms, trailing text; all checked before
 * any network activity), #ZEV_ERR_NOT_CONNECTED (8) when the camera does not accept the connection
 * within 3 s, and #ZEV_ERR_CAMERA (6) for a reply that is missing,
 * cut short, of the wrong kind or size, or that reports a failure. Each call is bounded in total
 * time: about 3 s, an upload in proportion to its size.
 */
#ifndef ZEV_CAMSDK_H
#define ZEV_CAMSDK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calling conventions: exported functions are __cdecl, host callbacks __stdcall. They only mean
 * something on 32-bit x86; elsewhere they expand to nothing. */
#if defined(_MSC_VER) && defined(_M_IX86)
#define ZEV_CDECL __cdecl
#define ZEV_STDCALL __stdcall
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define ZEV_CDECL __attribute__((cdecl))
#define ZEV_STDCALL __attribute__((stdcall))
#else
/** Calling convention of the exported functions (cdecl on 32-bit x86, nothing elsewhere). */
#define ZEV_CDECL
/** Calling convention of the host callbacks (stdcall on 32-bit x86, nothing elsewhere): declare
 *  every callback with it. */
#define ZEV_STDCALL
#endif

/* zev_camsdk.dll exports by its .def file, undecorated: hosts import through zev_camsdk.lib,
 * libzev_camsdk.dll.a or GetProcAddress. */
#if defined(ZEV_CAMSDK_BUILD) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define ZEV_CAMSDK_API __attribute__((visibility("default")))
#else
/** Marks the exported functions (visible from the shared library when it is built). */
#define ZEV_CAMSDK_API
#endif

/* ---- Result codes ------------------------------------------------------------------------ */
/** \name Result codes
 *  Every function returns one of these; 7 is not used.
 *  @{ */
#define ZEV_OK 0                /**< success */
#define ZEV_ERR_HANDLE 1        /**< NULL or unknown handle (for auxiliary functions: NULL camera address) */
#define ZEV_ERR_PARAM 2         /**< a required parameter is NULL or out of its range */
#define ZEV_ERR_NOMEM 3         /**< a memory allocation failed */
#define ZEV_ERR_SEND 4          /**< sending a command frame failed */
#define ZEV_ERR_TIMEOUT 5       /**< no reply arrived within the time-out (3 s) */
#define ZEV_ERR_CAMERA 6        /**< camera error, empty or unexpected reply, auxiliary request failed */
#define ZEV_ERR_NOT_CONNECTED 8 /**< the camera is not connected (not logged in), or connecting failed */
#define ZEV_ERR_PARSE 9         /**< the reply is not valid JSON or lacks a needed field */
#define ZEV_ERR_FILE_MISSING 10 /**< the file to upload does not exist */
#define ZEV_ERR_FILE_OPEN 11    /**< the picture file to upload cannot be opened or read completely */
#define ZEV_ERR_FILE_REFUSED 12 /**< the file is refused: name, extension, size or content */
#define ZEV_ERR_UNSUPPORTED 13  /**< the function is not supported */
/** @} */

/** \name Connection status
 *  The iStatus argument of #CamStatusEventCallback.
 *  @{ */
#define ZEV_STATUS_OFFLINE 0 /**< the connection dropped (the library re-opens it by itself) */
#define ZEV_STATUS_ONLINE 1  /**< connected and logged in (again) */

/* How the handle's last login ended (ZevCamStats::loginRefusal). */
#define ZEV_LOGIN_OK 0                /**< logged in, or no login tried yet */
#define ZEV_LOGIN_BAD_CREDENTIALS 1   /**< the camera refused the user or password ("userOrPasswdError") */
#define ZEV_LOGIN_REFUSED 2           /**< the camera refused the login for another reason */
#define ZEV_LOGIN_NO_ANSWER 3         /**< no login reply came, or it could not be sent */
/** @} */

/* ---- Records ----------------------------------------------------------------------------- */

/** Local time of the camera; also the capture time of a plate result. */
typedef struct CamTime {
    int year;   /**< with century, e.g. 2026; at least 1 for ZEV_CAMSDK_SetTime() */
    int month;  /**< 1 to 12 */
    int day;    /**< 1 to the month's last day (29 February only in leap years) */
    int hour;   /**< 0 to 23 */
    int minute; /**< 0 to 59 */
    int second; /**< 0 to 59 */
} CamTime;

/** The camera's NTP client settings (ZEV_CAMSDK_GetNTP(), ZEV_CAMSDK_SetNTP()). */
typedef struct CamNtp {
    int enable;       /**< 1 on, 0 off */
    int syncPeriod;   /**< time between two synchronisations, 10 to 3600 (the camera's unit) */
    int syncDiff;     /**< clock difference that makes the camera correct its clock, at least 2 */
    int port;         /**< NTP server's UDP port, 0 to 65535 (123 is NTP's own) */
    char server[128]; /**< server name or address; at most 120 characters when set (need not be NUL-terminated) */
} CamNtp;

/** A plate result, handed to #LprEventCallback and #LprInfoEventCallback.
 *
 * 1276 bytes, zero-filled before each report is parsed: a field the camera did not send is 0 or an
 * empty text. Texts are NUL-terminated and cut to their size less one. The record lives only for
 * the callback: copy what you keep. */
typedef struct LprResult {
    /** The plate's characters as the camera read them (UTF-8), e.g. "B7H2Q9"; empty when the camera
     *  read none. */
    char plateNum[128];
    /** The plate's colour as a word, passed through from the camera unchanged (the library does not
     *  check it): "blue", "yellow", "green", "white" or "black". On mainland Chinese plates blue is
     *  an ordinary car, yellow a large vehicle or a learner, green a new-energy vehicle, white a
     *  police or military vehicle, black a foreign-owned or cross-border vehicle. */
    char plateColor[32];
    int isFlasePlate; /**< the camera's fake-plate flag: non-zero when it judges the plate fake */
    float confidence; /**< the camera's confidence in the reading, as sent (0.0 to 1.0, e.g. 0.96) */
    int plateType;    /**< the camera's plate-type code, passed through */
    /** Plate rectangle in the full picture, in pixels, left to bottom: the low 16 bits of the
     *  camera's numbers. */
    unsigned short left;
    unsigned short top;           /**< top edge of the plate rectangle */
    unsigned short right;         /**< right edge of the plate rectangle */
    unsigned short bottom;        /**< bottom edge of the plate rectangle */
    unsigned char reserved1[256]; /**< always zero */
    int vehicleType;              /**< the camera's vehicle-type code, passed through (0 when not sent) */
    int vehicleColor;             /**< the camera's vehicle-colour code, passed through (0 when not sent) */
    int vehicleDir;               /**< the camera's driving-direction code, passed through (0 when not sent) */
    char logName[128];            /**< vehicle make (brand of the logo) as text, when the camera recognises it */
    char subLogName[128];         /**< vehicle model (sub-brand) as text */
    char productYear[32];         /**< model year as text */
    unsigned char reserved2[256]; /**< always zero */
    int triggerType; /**< 0 video, 1 hardware, 2 software trigger (ZEV_CAMSDK_Trigger()), 3 software snapshot
                          (ZEV_CAMSDK_Capture()); an unknown trigger is 0 */
    CamTime capTime; /**< capture time, the camera's local time; fields the camera did not send are 0 */
    unsigned char reserved3[256]; /**< always zero */
} LprResult;

/** Display parameters of the gate screen (ZEV_CAMSDK_SetLcdParam()). All four are checked. */
typedef struct LcdParam {
    unsigned int uiPicSwitchTime;    /**< time between two advertising pictures, 1 to 300 (the camera's unit) */
    unsigned int uiPlateShowTime;    /**< how long a plate stays on the screen, 1 to 100 (the camera's unit) */
    unsigned int uiScreenDisplayDir; /**< 0 upright ("normal"), 1 upside down ("invert") */
    unsigned int uiQRCodeBgColor;    /**< background colour behind the QR code, 0xRRGGBB, at most 0xFFFFFF */
} LcdParam;

/** One text line of an information page (#LcdShowInfo). */
typedef struct LcdLineInfo {
    /** 0 large, 1 medium, 2 small. Longest text in UTF-8 bytes: 64 large, 84 medium, 128 small (a
     *  Chinese character takes 3 bytes). Other values are refused with 2. */
    unsigned int uiFontSize;
    unsigned int uiTextColor; /**< text colour, 0xRRGGBB, at most 0xFFFFFF */
    unsigned int uiReserved;  /**< not read */
    /** The text, NUL-terminated UTF-8 (an empty line is valid). Two-byte UTF-8 sequences (lead bytes
     *  0xC0 to 0xDF, e.g. "é") are refused with 2; ASCII and Chinese text pass. */
    char aucLineText[512];
} LcdLineInfo;

/** One information page of the gate screen (ZEV_CAMSDK_SetLcdShowInfo()). */
typedef struct LcdShowInfo {
    /** 0 a plate line with two text lines (atLineInfo[0] and [1]), 1 four free lines (atLineInfo[0]
     *  to [3]); other values are refused. Entries not used are not read. */
    unsigned int uiTextType;
    unsigned int uiPlateColor; /**< plate text colour, 0xRRGGBB, at most 0xFFFFFF; read only when uiTextType is 0 */
    char aucPlateText[192]; /**< plate text, NUL-terminated UTF-8, at most 18 bytes; read only when uiTextType is 0 */
    LcdLineInfo atLineInfo[4]; /**< the text lines, top to bottom */
} LcdShowInfo;

/** Counters of one handle since its Connect, filled by ZEV_CAMSDK_GetStats().
 *
 * Reports count by kind: plate reports (a together result, an information report or a picture
 * report each count one), GPIO reports and RS485 reports. "Delivered" reports reached a host
 * callback; "dropped" ones found 21 reports waiting for the callbacks (a callback that blocks too
 * long). Reports lost for another reason count by that reason, whatever their kind: malformed ones
 * (JSON that does not parse, picture or data lengths that lie, a picture report without pictures)
 * and messages over 1 MiB. A report that arrives while no callback is set for it counts nowhere.
 * Every counter only grows. */
typedef struct ZevCamStats {
    unsigned long long lprDelivered;     /**< plate reports that reached a callback */
    unsigned long long lprDropped;       /**< plate reports dropped because 21 reports were waiting */
    unsigned long long ioDelivered;      /**< GPIO reports that reached a callback */
    unsigned long long ioDropped;        /**< GPIO reports dropped because 21 reports were waiting */
    unsigned long long serialDelivered;  /**< RS485 reports that reached a callback */
    unsigned long long serialDropped;    /**< RS485 reports dropped because 21 reports were waiting */
    unsigned long long statusChanges;    /**< online and offline reports queued for the host */
    unsigned long long reconnects;       /**< sockets re-opened after a drop */
    unsigned long long loginFailures;    /**< logins refused, unanswered or not sent */
    unsigned long long commandsSent;     /**< command frames written, heartbeats excluded */
    unsigned long long commandsTimedOut; /**< commands whose reply did not come within the time-out */
    unsigned long long bytesReceived;    /**< bytes read from the camera's command socket */
    unsigned long long loginRefusal;     /**< how the handle's last login ended: ZEV_LOGIN_OK, ZEV_LOGIN_BAD_CREDENTIALS,
                                              ZEV_LOGIN_REFUSED or ZEV_LOGIN_NO_ANSWER; a re-login after a
                                              reconnect updates it (a refused one stops the reconnects) */
    unsigned long long reportsMalformed; /**< reports of any kind dropped as malformed (unparsable, lying lengths) */
    unsigned long long reportsTooLarge;  /**< reports of any kind dropped for being over 1 MiB */
    unsigned long long reserved[1];      /**< zero; room for a later counter */
} ZevCamStats;

/* ---- Host callbacks ------------------------------------------------------------------------ */
/** \defgroup zev_callbacks Host callbacks
 *
 * Called on the camera's event thread, one at a time per handle (callbacks of different handles
 * may run at the same time). The first two arguments are the user data registered with the
 * callback and the handle. Pointers passed in live only for the call: copy what you keep.
 *
 * A callback may call any function of the library, for any camera. It may call
 * ZEV_CAMSDK_DisConnect() on its own handle: no further callback of that handle runs, and the
 * handle is freed when the callback returns. A callback that blocks holds up its camera's later
 * reports: at most 21 wait, later ones are dropped and counted (ZEV_CAMSDK_GetStats()); status
 * changes are never dropped.
 *
 * A callback and its user data are always set and read as one pair; set or clear one at any time.
 * A setter (ZEV_CAMSDK_Set...Callback(), ZEV_CAMSDK_RegIOEvent()) returns once no call of the
 * callback it replaces is running: the host may free the old user data as soon as it returns.
 * Called from inside a callback of the same handle it returns at once (the replaced callback is not
 * called again after the running one returns); called from a callback of another handle that the
 * running callback is itself waiting for (it disconnects that handle, or sets one of its
 * callbacks), or while the handle is being disconnected, it does not wait either.
 *
 * An exception a C++ callback throws ends at the library's edge: it is logged (ERROR) and the
 * camera's next report is handled as usual. Do not rely on it: the rest of that callback is skipped.
 * @{ */

/** Connection status changed (set with ZEV_CAMSDK_SetCamStatusCallback()).
 *  \param pUser user data registered with the callback
 *  \param handle the camera's handle
 *  \param iStatus #ZEV_STATUS_ONLINE (1): connected and logged in, also after a reconnect (the time
 *         to subscribe again, see ZEV_CAMSDK_RegLprResultEvent()); #ZEV_STATUS_OFFLINE (0): the
 *         connection dropped, the library re-opens it after 1, 2, 4, 8, 16, then every 32 s
 *  \param iReserved1 always 0
 *  \param iReserved2 always 0 */
typedef void(ZEV_STDCALL *CamStatusEventCallback)(void *pUser, void *handle, int iStatus, int iReserved1,
                                                  int iReserved2);
/** GPIO inputs changed (registered with ZEV_CAMSDK_RegIOEvent()).
 *  \param pUser user data registered with the callback
 *  \param handle the camera's handle
 *  \param iReserved always 0
 *  \param iInputCount number of inputs the camera reports ("gpioCnt", as sent)
 *  \param iIn1 value of input 1, as the camera reports it (0 when not reported)
 *  \param iIn2 value of input 2
 *  \param iIn3 value of input 3
 *  \param iIn4 value of input 4 */
typedef void(ZEV_STDCALL *IOEventCallback)(void *pUser, void *handle, int iReserved, int iInputCount, int iIn1,
                                           int iIn2, int iIn3, int iIn4);
/** Data arrived on an RS485 port (set with ZEV_CAMSDK_SetSerialPortEventCallback(), subscribed
 *  with ZEV_CAMSDK_RegSerialPortEvent()).
 *  \param pUser user data registered with the callback
 *  \param handle the camera's handle
 *  \param iChannel 0 for the port "RS485-1", 1 for "RS485-2"
 *  \param pucData the received bytes, decoded; valid only during the call
 *  \param iDataLen number of bytes (0 when the camera sent them in a form other than hexadecimal text) */
typedef void(ZEV_STDCALL *SerialPortEventCallback)(void *pUser, void *handle, int iChannel, unsigned char *pucData,
                                                   int iDataLen);
/** A plate result with its pictures, delivery "together" (set with ZEV_CAMSDK_SetLprRltEventCallback()).
 *  \param pUser user data registered with the callback
 *  \param handle the camera's handle
 *  \param ptResult the result (#LprResult); valid only during the call
 *  \param pucFullPic full scene picture (JPEG), or NULL when the camera sent none
 *  \param iFullPicLen its length in bytes (0 when absent)
 *  \param pucPlatePic plate close-up (JPEG), or NULL when the camera sent none
 *  \param iPlatePicLen its length in bytes (0 when absent) */
typedef void(ZEV_STDCALL *LprEventCallback)(void *pUser, void *handle, LprResult *ptResult, unsigned char *pucFullPic,
                                            int iFullPicLen, unsigned char *pucPlatePic, int iPlatePicLen);
/** A plate result without pictures, delivery "apart" (set with ZEV_CAMSDK_SetLprInfoEventCallback()).
 *  \param pUser user data registered with the callback
 *  \param handle the camera's handle
 *  \param ptResult the result (#LprResult); valid only during the call
 *  \param iRecordId the camera's record id, which the matching #LprPicEventCallback receives too (0 when not sent) */
typedef void(ZEV_STDCALL *LprInfoEventCallback)(void *pUser, void *handle, LprResult *ptResult, int iRecordId);
/** The pictures of a plate result, delivery "apart" (set with ZEV_CAMSDK_SetLprPicEventCallback()).
 *  A picture report without any picture is not delivered.
 *  \param pUser user data registered with the callback
 *  \param handle the camera's handle
 *  \param pucFullPic full scene picture (JPEG), or NULL when absent
 *  \param iFullPicLen its length in bytes
 *  \param pucPlatePic plate close-up (JPEG), or NULL when absent
 *  \param iPlatePicLen its length in bytes
 *  \param iRecordId the record id of the matching #LprInfoEventCallback (0 when not sent)
 *  \param ptCapTime capture time (camera's local time); valid only during the call */
typedef void(ZEV_STDCALL *LprPicEventCallback)(void *pUser, void *handle, unsigned char *pucFullPic, int iFullPicLen,
                                               unsigned char *pucPlatePic, int iPlatePicLen, int iRecordId,
                                               CamTime *ptCapTime);
/** @} */

/* ---- Lifecycle and connection ------------------------------------------------------------ */
/** \defgroup zev_lifecycle Lifecycle and connection
 *  @{ */

/** Starts the library: configures log4cxx from "log4cxx.properties" in the current directory (every
 *  time it is called; without the file the library logs nothing) and starts the process-wide poll
 *  and reconnect threads (once; a second Init starts no second pair).
 *
 *  log4cxx is configured for the whole process: a host that uses log4cxx itself shares that file.
 *  With the library's own key "zev_camsdk.async=true" in it, one writer thread of the library
 *  writes the library's lines; each shows the thread name, time and diagnostic contexts (NDC, MDC)
 *  of the thread that logged it, whether that thread still runs or not. For that the library sets
 *  log4cxx's clock function (log4cxx::helpers::Date) once for the process; every other line reads
 *  the system clock through it, as log4cxx does by default.
 *
 *  \par Thread
 *  a host thread, not concurrently with ZEV_CAMSDK_Fini() or ZEV_CAMSDK_Connect().
 *  \return 0 always */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Init(void);
/** Stops the library's threads and shuts log4cxx down for the whole process. Disconnect every handle
 *  first: Fini frees no handle. ZEV_CAMSDK_Init() may start the library again afterwards.
 *  A process may also exit without calling Fini: that is safe. In a child made by fork after Init,
 *  Fini does nothing (the threads are the parent's) and the child's exit is safe too.
 *
 *  \par Thread
 *  a host thread, not concurrently with ZEV_CAMSDK_Init() or ZEV_CAMSDK_Connect(); never
 *  from a callback. */
ZEV_CAMSDK_API void ZEV_CDECL ZEV_CAMSDK_Fini(void);
/** Connects to a camera and logs in; blocks until the login is answered, at most about 6 s (up to
 *  3 s for the TCP handshake, which fails at once on a refusal or a missing route, and 3 s for the
 *  login's reply). The handle then stays valid while the connection drops and comes back: the
 *  library reconnects and logs in again by itself (until the camera refuses a login).
 *
 *  \param pcIp the camera's address: a complete dotted IPv4 text ("192.0.2.10"); 0.0.0.0,
 *         255.255.255.255, host names and partial forms are refused with 2
 *  \param pcUserName user name, at most 127 bytes are used
 *  \param pcPassword password, at most 127 bytes are used; only its digest goes on the wire and the
 *         library does not keep it
 *  \param iFullPic 1: the camera attaches the full scene picture to each result; 0: it does not
 *  \param iPlatePic 1: the camera attaches the plate close-up; 0: it does not
 *  \param iResultSendType 0 "together": one report with result and pictures (#LprEventCallback);
 *         any other value "apart": the result (#LprInfoEventCallback) and the pictures
 *         (#LprPicEventCallback) as two reports sharing a record id
 *  \param pRet receives the result code: 0 success; 2 a NULL text or an address that is no
 *         complete IPv4 text; 3 no memory; 8 the camera is unreachable, or the login was refused or
 *         not answered (ZEV_CAMSDK_GetLastLoginRefusal() tells which). When pRet is NULL nothing is
 *         written and NULL is returned.
 *  \return the handle, or NULL on failure (code in *pRet). The host owns the handle until it
 *          passes it to ZEV_CAMSDK_DisConnect().
 *
 *  \par Thread
 *  any host thread or callback, not concurrently with ZEV_CAMSDK_Init() or ZEV_CAMSDK_Fini(). */
ZEV_CAMSDK_API void *ZEV_CDECL ZEV_CAMSDK_Connect(const char *pcIp, const char *pcUserName, const char *pcPassword,
                                                  int iFullPic, int iPlatePic, int iResultSendType, int *pRet);
/** Logs out (waiting at most 500 ms for the camera) and frees the handle. No callback of the handle
 *  runs after it returns, and the status callback is not told about this disconnection.
 *
 *  From inside one of the handle's own callbacks it works too: no further callback runs, and the
 *  handle is freed when that callback returns. The same holds when it is called from a callback
 *  of another handle that this handle's running callback is itself disconnecting (the two would
 *  otherwise wait for each other). Calls in flight on the handle in other threads
 *  return promptly with a failure code. The handle must not be used afterwards (it then gets 1).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 disconnected (also when the camera was offline: nothing is sent then)
 *  \retval 1 NULL or unknown handle (already disconnected, or never returned by Connect)
 *
 *  \par Thread
 *  any host thread or callback. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_DisConnect(void *handle);
/** Reads whether the camera is connected and logged in now.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param piStatus receives 1 when logged in, 0 while offline or reconnecting, and 0 between
 *         ZEV_CAMSDK_Fini() and the next ZEV_CAMSDK_Init() (no thread reads the camera then)
 *  \retval 0 *piStatus written
 *  \retval 1 NULL or unknown handle
 *  \retval 2 piStatus is NULL
 *
 *  \par Thread
 *  any; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStatus(void *handle, int *piStatus);
/** Sets or clears (NULL) the connection-status callback (#CamStatusEventCallback) and its user data.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pfCallback the callback, or NULL to switch status reports off
 *  \param pUser passed back to the callback as its first argument; the host owns it
 *  \retval 0 set
 *  \retval 1 NULL or unknown handle
 *
 *  \par Thread
 *  any, including a callback. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetCamStatusCallback(void *handle, CamStatusEventCallback pfCallback,
                                                             void *pUser);
/** Copies the handle's counters (#ZevCamStats) since its Connect.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptStats receives the counters
 *  \retval 0 copied
 *  \retval 1 NULL or unknown handle
 *  \retval 2 ptStats is NULL
 *
 *  \par Thread
 *  any; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetStats(void *handle, ZevCamStats *ptStats);
/** Tells how the last login to a camera address ended, whichever handle made it: the way to tell a
 *  wrong password from a dead camera after ZEV_CAMSDK_Connect() failed with 8 (no handle is left to
 *  read ZevCamStats::loginRefusal from). A handle's re-logins after reconnects update it as well.
 *  The address is compared as an IPv4 address ("192.0.2.10").
 *
 *  Unlike the other functions it returns no result code but one of the ZEV_LOGIN_* values.
 *  \param pcIp the camera's address, as given to ZEV_CAMSDK_Connect()
 *  \retval ZEV_LOGIN_OK (0) the last login was accepted, none was tried yet, or pcIp is NULL or no
 *          IPv4 text
 *  \retval ZEV_LOGIN_BAD_CREDENTIALS (1) the camera answered that the user or password is wrong
 *  \retval ZEV_LOGIN_REFUSED (2) the camera refused the login for another reason
 *  \retval ZEV_LOGIN_NO_ANSWER (3) the camera could not be reached, or did not answer the login
 *          within 3 s
 *
 *  \par Thread
 *  any; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetLastLoginRefusal(const char *pcIp);
/** Describes a result code in a short English text, for a log line or a message to a person
 *  (the texts of the result-code list: "no reply arrived within the time-out (3 s)" for
 *  #ZEV_ERR_TIMEOUT). The texts are not part of the interface: compare codes, not texts.
 *  \param code a result code (#ZEV_OK, #ZEV_ERR_HANDLE, ...)
 *  \return a text in static storage, never NULL and never to be freed; "unknown result code" for
 *          a value that is no result code
 *
 *  \par Thread
 *  any, also before ZEV_CAMSDK_Init() and after ZEV_CAMSDK_Fini(); sends nothing and does not
 *  block. */
ZEV_CAMSDK_API const char *ZEV_CDECL ZEV_CAMSDK_ResultText(int code);
/** @} */

/* ---- Time, time zone and NTP -------------------------------------------------------------- */
/** \defgroup zev_time Time, time zone and NTP
 *  Commands on the command channel: besides the codes given, each returns the codes of
 *  \ref zev_command_results "a camera command" (1, 4, 5, 6, 8; 9 for the queries). Thread: any.
 *  @{ */

/** Reads the camera's clock (local time).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptTime receives the time; fields the camera does not send keep their value
 *  \retval 0 read
 *  \retval 2 ptTime is NULL
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTime(void *handle, CamTime *ptTime);
/** Sets the camera's clock (local time).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptTime the time: a real calendar date (year at least 1, month 1 to 12, day within the
 *         month, leap years counted), hour 0 to 23, minute and second 0 to 59
 *  \retval 0 set
 *  \retval 2 ptTime is NULL or not a valid time
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTime(void *handle, const CamTime *ptTime);
/** Reads the camera's time zone text.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pcTimeZone a buffer of 512 bytes; receives the NUL-terminated text (empty when the camera
 *         sends none)
 *  \retval 0 read
 *  \retval 2 pcTimeZone is NULL
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetTimeZone(void *handle, char *pcTimeZone);
/** Sets the camera's time zone.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pcTimeZone the zone in the camera's notation, as ZEV_CAMSDK_GetTimeZone() reads it; the
 *         library does not interpret it. A text that does not fit the message (476 bytes after
 *         JSON escaping) is refused, never cut.
 *  \retval 0 set
 *  \retval 2 pcTimeZone is NULL or too long
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTimeZone(void *handle, const char *pcTimeZone);
/** Reads the camera's NTP client settings.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptNtp receives the settings; fields the camera does not send keep their value
 *  \retval 0 read
 *  \retval 2 ptNtp is NULL
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNTP(void *handle, CamNtp *ptNtp);
/** Sets the camera's NTP client.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptNtp enable 0 or 1, syncPeriod 10 to 3600, syncDiff at least 2, port 0 to 65535, server
 *         at most 120 characters (see #CamNtp)
 *  \retval 0 set
 *  \retval 2 ptNtp is NULL or a field is out of range
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNTP(void *handle, const CamNtp *ptNtp);
/** @} */

/* ---- Device control and user data --------------------------------------------------------- */
/** \defgroup zev_device Device control and user data
 *  Commands on the command channel: besides the codes given, each returns the codes of
 *  \ref zev_command_results "a camera command" (1, 4, 5, 6, 8; 9 for the queries). Thread: any.
 *  @{ */

/** Reads one GPIO input.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param iGpioNum the input, 1 to 4
 *  \param piGpioVal receives its value (0 or 1 on the camera)
 *  \retval 0 read
 *  \retval 2 piGpioVal is NULL, iGpioNum outside 1 to 4, or above the number of inputs the camera reports
 *  \retval 9 the reply does not list the input
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetGpioVal(void *handle, int iGpioNum, int *piGpioVal);
/** Sets one GPIO output, e.g. output 1 to 1 to open the gate.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiGpioNum the output, 1 to 4
 *  \param uiGpioVal 1 on, 0 off
 *  \retval 0 set (the camera echoed the output and the value)
 *  \retval 2 uiGpioNum outside 1 to 4 or uiGpioVal above 1
 *  \retval 6 the camera's echo differs, or its reply is empty
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetGpioVal(void *handle, unsigned int uiGpioNum, unsigned int uiGpioVal);
/** Software trigger: the camera recognises the current scene and reports a plate result (triggerType 2).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 the camera accepted the trigger
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Trigger(void *handle);
/** Software snapshot: the camera takes a picture and reports it as a result (triggerType 3).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 the camera accepted the snapshot
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Capture(void *handle);
/** Reboots the camera. The connection then drops (status offline) and the library reconnects when
 *  the camera is back.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 the camera accepted the reboot
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Reboot(void *handle);
/** Writes the camera's block of user data (stored on the camera, read back with ZEV_CAMSDK_ReadUserData()).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pucData the bytes (any values); read only
 *  \param iLen their number, at least 1; a reply holds at most about 700 bytes, so keep the block
 *         below that to read it back whole
 *  \retval 0 written
 *  \retval 2 pucData is NULL or iLen is 0, negative or too large for a message
 *  \retval 3 no memory
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_WriteUserData(void *handle, const unsigned char *pucData, int iLen);
/** Reads the camera's block of user data.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pucBuf receives the bytes (the host's buffer)
 *  \param iCapacity its size in bytes, at least 1; longer data is cut to it
 *  \param piLen receives the number of bytes written (0 when the camera holds none)
 *  \retval 0 read
 *  \retval 2 pucBuf or piLen is NULL, or iCapacity is not positive
 *  \retval 9 the reply is not JSON or gives a negative length
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ReadUserData(void *handle, unsigned char *pucBuf, int iCapacity, int *piLen);
/** @} */

/* ---- Subscriptions and result delivery ----------------------------------------------------- */
/** \defgroup zev_subscriptions Subscriptions and result delivery
 *
 *  Subscriptions live on the camera: after a reconnect (status online again) the library does not
 *  repeat them; a host that wants the reports again subscribes from its status callback when it
 *  reports #ZEV_STATUS_ONLINE. The callback setters only store the callback and send nothing.
 *  The Reg, Unreg, SetLprResultSendType and Broadcast calls are commands: besides the codes
 *  given, each returns the codes of \ref zev_command_results "a camera command". Thread: any.
 *  @{ */

/** Sets or clears (NULL) the callback for plate results with pictures (delivery "together").
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pfCallback the callback (#LprEventCallback), or NULL
 *  \param pUser passed back to the callback; the host owns it
 *  \retval 0 set
 *  \retval 1 NULL or unknown handle
 *
 *  \par Thread
 *  Any thread, callbacks included; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprRltEventCallback(void *handle, LprEventCallback pfCallback, void *pUser);
/** Sets or clears (NULL) the callback for plate results without pictures (delivery "apart").
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pfCallback the callback (#LprInfoEventCallback), or NULL
 *  \param pUser passed back to the callback; the host owns it
 *  \retval 0 set
 *  \retval 1 NULL or unknown handle
 *
 *  \par Thread
 *  Any thread, callbacks included; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprInfoEventCallback(void *handle, LprInfoEventCallback pfCallback,
                                                                void *pUser);
/** Sets or clears (NULL) the callback for the pictures of plate results (delivery "apart").
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pfCallback the callback (#LprPicEventCallback), or NULL
 *  \param pUser passed back to the callback; the host owns it
 *  \retval 0 set
 *  \retval 1 NULL or unknown handle
 *
 *  \par Thread
 *  Any thread, callbacks included; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprPicEventCallback(void *handle, LprPicEventCallback pfCallback,
                                                               void *pUser);
/** Sets or clears (NULL) the callback for RS485 data; subscribe with ZEV_CAMSDK_RegSerialPortEvent().
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pfCallback the callback (#SerialPortEventCallback), or NULL
 *  \param pUser passed back to the callback; the host owns it
 *  \retval 0 set
 *  \retval 1 NULL or unknown handle
 *
 *  \par Thread
 *  Any thread, callbacks included; sends nothing and does not block. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSerialPortEventCallback(void *handle, SerialPortEventCallback pfCallback,
                                                                   void *pUser);
/** Subscribes to plate results; they arrive as the delivery set at Connect or with
 *  ZEV_CAMSDK_SetLprResultSendType() says. Set the callbacks first. Subscribe again after every
 *  reconnect (see above).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 subscribed
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegLprResultEvent(void *handle);
/** Ends the plate-result subscription.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 unsubscribed
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregLprResultEvent(void *handle);
/** Subscribes to GPIO input changes and, when the camera accepts, sets their callback.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param pfCallback the callback (#IOEventCallback); NULL subscribes and clears the callback
 *  \param pUser passed back to the callback; the host owns it
 *  \retval 0 subscribed and the callback set; on any failure the previous callback stays
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegIOEvent(void *handle, IOEventCallback pfCallback, void *pUser);
/** Ends the GPIO subscription. The callback stays set: reports still on their way are delivered.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 unsubscribed
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregIOEvent(void *handle);
/** Subscribes to the data arriving on one RS485 port.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiChannel 0 "RS485-1", 1 "RS485-2"
 *  \retval 0 subscribed
 *  \retval 2 uiChannel above 1
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_RegSerialPortEvent(void *handle, unsigned int uiChannel);
/** Ends the subscription to one RS485 port.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiChannel 0 "RS485-1", 1 "RS485-2"
 *  \retval 0 unsubscribed
 *  \retval 2 uiChannel above 1
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UnregSerialPortEvent(void *handle, unsigned int uiChannel);
/** Changes how plate results travel; kept for the logins after a reconnect too.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiFullPic 1 attach the full scene picture, 0 not
 *  \param uiPlatePic 1 attach the plate close-up, 0 not
 *  \param uiResultSendType 0 together (one report with pictures, #LprEventCallback), 1 apart
 *         (information and pictures, #LprInfoEventCallback and #LprPicEventCallback)
 *  \retval 0 changed
 *  \retval 2 a value above 1
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLprResultSendType(void *handle, unsigned int uiFullPic,
                                                             unsigned int uiPlatePic, unsigned int uiResultSendType);
/** Plays audio files of the camera's audio directory (uploaded with ZEV_CAMSDK_UploadAudioFile()), in order.
 *  \param pcFileList file names separated by ";", ",", blanks, tabs or newlines, e.g.
 *         "welcome.wav;door1.wav"; a name too long for its entry (about 95 bytes) is left out and
 *         the list ends where the message would overflow; read only
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 the camera accepted the list
 *  \retval 2 pcFileList is NULL or too long for a message
 *  \retval 3 no memory
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_Broadcast(void *handle, const char *pcFileList);
/** @} */

/* ---- Auxiliary channel (port 8117): no handle, no login ------------------------------------ */
/** \defgroup zev_aux Auxiliary channel
 *  Port 8117, no handle and no login: the first argument is the camera's IPv4 address text. Each
 *  call opens its own connection, so it works without ZEV_CAMSDK_Connect() and in parallel with
 *  anything; besides the codes given, each returns those of \ref zev_aux_results "the auxiliary
 *  channel" (1 NULL address, 2 an address text that is no dotted IPv4 address, 6, 8), and is bounded in total time (about 3 s; an upload in
 *  proportion to its size). Thread: any.
 *  @{ */

/** Reads the camera's network settings and its device id. The library passes the addresses through
 *  without interpreting them (conventionally the address, the netmask and the gateway). A failure
 *  leaves all four buffers untouched.
 *  \param pcIp the camera's current address
 *  \param pcAddr1 receives the first address (at least 16 bytes)
 *  \param pcAddr2 receives the second address (at least 16 bytes)
 *  \param pcAddr3 receives the third address (at least 16 bytes)
 *  \param pcDevId receives the device id, at most 63 characters and a NUL (at least 64 bytes)
 *  \retval 0 read
 *  \retval 2 a buffer is NULL
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetNetCfg(const char *pcIp, char *pcAddr1, char *pcAddr2, char *pcAddr3,
                                                  char *pcDevId);
/** Writes the camera's network settings, in the order ZEV_CAMSDK_GetNetCfg() reads them.
 *  \param pcIp the camera's current address
 *  \param pcAddr1 first address, dotted IPv4 text
 *  \param pcAddr2 second address, dotted IPv4 text
 *  \param pcAddr3 third address, dotted IPv4 text
 *  \retval 0 the camera accepted them
 *  \retval 2 a text is NULL or not a whole dotted IPv4 address ("a.b.c.d"); nothing is sent
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetNetCfg(const char *pcIp, const char *pcAddr1, const char *pcAddr2,
                                                  const char *pcAddr3);
/** Reads the camera's two DNS servers.
 *  \param pcIp the camera's address
 *  \param pcDns1 receives the first server (at least 16 bytes)
 *  \param pcDns2 receives the second server (at least 16 bytes)
 *  \retval 0 read
 *  \retval 2 a buffer is NULL
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetDNS(const char *pcIp, char *pcDns1, char *pcDns2);
/** Writes the camera's two DNS servers.
 *  \param pcIp the camera's address
 *  \param pcDns1 first server, dotted IPv4 text
 *  \param pcDns2 second server, dotted IPv4 text
 *  \retval 0 the camera accepted them
 *  \retval 2 a text is NULL or not a whole dotted IPv4 address ("a.b.c.d"); nothing is sent
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetDNS(const char *pcIp, const char *pcDns1, const char *pcDns2);
/** Reads the camera's 64-byte unique id.
 *  \param pcIp the camera's address
 *  \param pucUid receives exactly 64 bytes (at least 64 bytes); no NUL is added
 *  \retval 0 read
 *  \retval 2 pucUid is NULL
 *  \retval 6 also when the reply is not 64 bytes long (the buffer may then hold part of it)
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetUID(const char *pcIp, unsigned char *pucUid);
/** Sets the camera's volume values.
 *  \param pcIp the camera's address
 *  \param piVolume six ints: the first two are levels 0 to 10, the other four are passed through
 *         unchecked (read them with ZEV_CAMSDK_GetVolumeParam() first to keep them)
 *  \retval 0 the camera accepted them
 *  \retval 2 piVolume is NULL or one of the first two is outside 0 to 10
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetVolumeParam(const char *pcIp, const int *piVolume);
/** Reads the camera's volume values.
 *  \param pcIp the camera's address
 *  \param piVolume receives six ints, as ZEV_CAMSDK_SetVolumeParam() takes them (not range-checked)
 *  \retval 0 read
 *  \retval 2 piVolume is NULL
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_GetVolumeParam(const char *pcIp, int *piVolume);
/** Empties the camera's audio directory (the files ZEV_CAMSDK_UploadAudioFile() put there).
 *  \param pcIp the camera's address
 *  \retval 0 emptied
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAudioDir(const char *pcIp);
/** Writes raw bytes out of one of the camera's RS485 ports.
 *  \param pcIp the camera's address
 *  \param pucData the bytes, sent unchanged; read only
 *  \param iLen their number, at least 1
 *  \param uiChannel 0 "RS485-1", 1 "RS485-2"
 *  \retval 0 the camera accepted them
 *  \retval 2 pucData is NULL, iLen not positive, or uiChannel above 1
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most about 3 s in all. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_TransSerialPort(const char *pcIp, const unsigned char *pucData, int iLen,
                                                        unsigned int uiChannel);
/** Uploads an audio file into the camera's audio directory, under its file name; play it with
 *  ZEV_CAMSDK_Broadcast().
 *  \param pcIp the camera's address
 *  \param pcPath path of a regular file whose name has only letters and digits before its last "."
 *         and the extension "wav" or "g711a" (lower case), e.g. "/opt/sounds/door1.wav"; the whole
 *         file is sent in one request
 *  \retval 0 uploaded
 *  \retval 2 pcPath is NULL
 *  \retval 3 no memory for the file
 *  \retval 10 the file does not exist
 *  \retval 12 the name or extension is refused, the path is not a regular file, or the file cannot
 *          be opened, measured or read completely
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, for a time in proportion to the file's size. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAudioFile(const char *pcIp, const char *pcPath);
/** @} */

/* ---- Gate screen ------------------------------------------------------------------------- */
/** \defgroup zev_screen Gate screen
 *  Commands on the command channel: besides the codes given, each returns the codes of
 *  \ref zev_command_results "a camera command" (1, 4, 5, 6, 8). There is no value 0 among the
 *  screen settings: control mode, backlight, layout and picture set all start at 1. Thread: any.
 *  @{ */

/** Sets who drives the screen.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiCtrlMode 1 "active", 2 "passive": the camera's two control modes, sent by name (what
 *         each shows is the camera's; information pages come from ZEV_CAMSDK_SetLcdShowInfo())
 *  \retval 0 set
 *  \retval 2 any other value (0 included)
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdCtrlMode(void *handle, unsigned int uiCtrlMode);
/** Sets the screen's backlight.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiLightLevel 1 (darkest) to 10 (brightest)
 *  \retval 0 set
 *  \retval 2 0 or above 10
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdBkLight(void *handle, unsigned int uiLightLevel);
/** Sets the screen's layout.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiSplitScreen 1 "fullScreen": one area over the whole screen, where the "full"
 *         advertising set plays; 2 "halfScreen": the screen in two halves, the "half" set playing
 *         in one beside the information page
 *  \retval 0 set
 *  \retval 2 any other value (0 included)
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetSplitScreen(void *handle, unsigned int uiSplitScreen);
/** Clears the text overlay (the information page) from the screen.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \retval 0 cleared
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearOsd(void *handle);
/** Sets the screen's display parameters.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptLcdParam picture switch time 1 to 300, plate show time 1 to 100, direction 0 or 1, QR
 *         background colour at most 0xFFFFFF (see #LcdParam); read only
 *  \retval 0 set
 *  \retval 2 ptLcdParam is NULL or a field is out of range
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdParam(void *handle, const LcdParam *ptLcdParam);
/** Removes the advertising pictures of one set.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiAdvertPicType 1 the "full" set, 2 the "half" set (the background picture cannot be cleared)
 *  \retval 0 cleared
 *  \retval 2 any other value
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ClearAdvertPic(void *handle, unsigned int uiAdvertPicType);
/** Uploads one advertising picture, or the background picture, in one command. The library reads
 *  the width and height from the JPEG itself; the camera refuses a size it cannot show.
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param uiAdvertPicType 1 a picture of the "full" set, 2 of the "half" set, 3 the background
 *         picture (replaces the previous one); a name uploaded again replaces its picture
 *  \param pcPath a regular file, baseline JPEG, at most 2 MiB (2097152 bytes), the path ending in
 *         ".jpg" or ".JPG"; in the locale's character set (call setlocale(LC_ALL, "") for names
 *         that are not plain ASCII); the file name (after the last "/") is sent as the picture's name
 *  \retval 0 uploaded
 *  \retval 2 pcPath is NULL or uiAdvertPicType is not 1, 2 or 3
 *  \retval 3 no memory for the file
 *  \retval 10 the file does not exist
 *  \retval 11 the file cannot be opened or read completely
 *  \retval 12 wrong extension, larger than 2 MiB, not a regular file, no baseline JPEG (no SOF0
 *          frame), a name that does not convert to UTF-8, or the camera answered "resolutionError"
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks while the picture is sent (within 3 s plus 1 s per 16 KiB:
 *  about 131 s for 2 MiB over a link that slow) and until the reply (3 s after). */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_UploadAdvertPic(void *handle, unsigned int uiAdvertPicType, const char *pcPath);
/** Puts one information page on the screen, optionally with a QR code and a spoken prompt. Every
 *  text is UTF-8 and checked before anything is sent (refusals are logged at ERROR).
 *  \param handle the handle from ZEV_CAMSDK_Connect()
 *  \param ptLcdShowInfo the page (#LcdShowInfo: text type 0 or 1, colours at most 0xFFFFFF, font
 *         sizes 0 to 2, plate text at most 18 bytes, lines at most 64/84/128 bytes); read only
 *  \param uiSetQRCodeUrl 1 show a QR code encoding pucQRCodeUrl, 0 none
 *  \param pucQRCodeUrl the QR code's text (NUL-terminated UTF-8); read only when uiSetQRCodeUrl is 1
 *  \param uiSetVoiceInfo 1 the camera speaks pucVoiceInfo, 0 no prompt
 *  \param pucVoiceInfo the prompt (NUL-terminated UTF-8); read only when uiSetVoiceInfo is 1
 *  \retval 0 shown
 *  \retval 2 ptLcdShowInfo NULL; a flag above 1; a flag 1 with its text NULL; a value out of range;
 *          a text too long or not valid UTF-8 (two-byte sequences such as "é" included)
 *  \retval 3 no memory
 *
 *  \par Thread
 *  Any thread, callbacks included; blocks until the reply, at most 3 s. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetLcdShowInfo(void *handle, const LcdShowInfo *ptLcdShowInfo,
                                                       unsigned int uiSetQRCodeUrl, const unsigned char *pucQRCodeUrl,
                                                       unsigned int uiSetVoiceInfo, const unsigned char *pucVoiceInfo);
/** Not supported by the camera.
 *  \param handle not read (NULL too gives 13)
 *  \retval 13 always; nothing is sent or logged
 *
 *  \par Thread
 *  Any thread; returns at once. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetTextOsd(void *handle);
/** Not supported by the camera.
 *  \param handle not read (NULL too gives 13)
 *  \retval 13 always; nothing is sent or logged
 *
 *  \par Thread
 *  Any thread; returns at once. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetPlateOsd(void *handle);
/** Not supported by the camera: the camera plays the advertising pictures by itself.
 *  \param handle not read (NULL too gives 13)
 *  \retval 13 always; nothing is sent or logged
 *
 *  \par Thread
 *  Any thread; returns at once. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_EnableAdvertPicPlay(void *handle);
/** Not supported by the camera: ZEV_CAMSDK_UploadAdvertPic() sends the picture's own size.
 *  \param handle not read (NULL too gives 13)
 *  \retval 13 always; nothing is sent or logged
 *
 *  \par Thread
 *  Any thread; returns at once. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_SetAdvertPicSize(void *handle);
/** Not supported by the camera: show a QR code with ZEV_CAMSDK_SetLcdShowInfo().
 *  \param handle not read (NULL too gives 13)
 *  \retval 13 always; nothing is sent or logged
 *
 *  \par Thread
 *  Any thread; returns at once. */
ZEV_CAMSDK_API int ZEV_CDECL ZEV_CAMSDK_ShowQRCodePic(void *handle);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ZEV_CAMSDK_H */
