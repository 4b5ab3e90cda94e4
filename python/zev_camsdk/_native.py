"""The C library as ctypes sees it: how it is found, its records, its callback types and one table
that declares every export. Nothing here is meant for callers; the rest of the package uses it."""

from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import os
import threading
from ctypes import POINTER, Structure, c_char, c_char_p, c_float, c_int, c_uint, c_ubyte, c_ulonglong, c_ushort
from ctypes import c_void_p
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

LIBRARY_ENV = "ZEV_CAMSDK_LIBRARY"
SONAME = "libzev_camsdk.so.1"


# ---- Records, field for field as include/zev_camsdk.h lays them out ----------------------------


class CamTime(Structure):
    _fields_ = [
        ("year", c_int),
        ("month", c_int),
        ("day", c_int),
        ("hour", c_int),
        ("minute", c_int),
        ("second", c_int),
    ]


class CamNtp(Structure):
    _fields_ = [
        ("enable", c_int),
        ("syncPeriod", c_int),
        ("syncDiff", c_int),
        ("port", c_int),
        ("server", c_char * 128),
    ]


class LprResult(Structure):
    _fields_ = [
        ("plateNum", c_char * 128),
        ("plateColor", c_char * 32),
        ("isFlasePlate", c_int),
        ("confidence", c_float),
        ("plateType", c_int),
        ("left", c_ushort),
        ("top", c_ushort),
        ("right", c_ushort),
        ("bottom", c_ushort),
        ("reserved1", c_ubyte * 256),
        ("vehicleType", c_int),
        ("vehicleColor", c_int),
        ("vehicleDir", c_int),
        ("logName", c_char * 128),
        ("subLogName", c_char * 128),
        ("productYear", c_char * 32),
        ("reserved2", c_ubyte * 256),
        ("triggerType", c_int),
        ("capTime", CamTime),
        ("reserved3", c_ubyte * 256),
    ]


class LcdParam(Structure):
    _fields_ = [
        ("uiPicSwitchTime", c_uint),
        ("uiPlateShowTime", c_uint),
        ("uiScreenDisplayDir", c_uint),
        ("uiQRCodeBgColor", c_uint),
    ]


class LcdLineInfo(Structure):
    _fields_ = [
        ("uiFontSize", c_uint),
        ("uiTextColor", c_uint),
        ("uiReserved", c_uint),
        ("aucLineText", c_char * 512),
    ]


class LcdShowInfo(Structure):
    _fields_ = [
        ("uiTextType", c_uint),
        ("uiPlateColor", c_uint),
        ("aucPlateText", c_char * 192),
        ("atLineInfo", LcdLineInfo * 4),
    ]


class ZevCamStats(Structure):
    _fields_ = [
        ("lprDelivered", c_ulonglong),
        ("lprDropped", c_ulonglong),
        ("ioDelivered", c_ulonglong),
        ("ioDropped", c_ulonglong),
        ("serialDelivered", c_ulonglong),
        ("serialDropped", c_ulonglong),
        ("statusChanges", c_ulonglong),
        ("reconnects", c_ulonglong),
        ("loginFailures", c_ulonglong),
        ("commandsSent", c_ulonglong),
        ("commandsTimedOut", c_ulonglong),
        ("bytesReceived", c_ulonglong),
        ("loginRefusal", c_ulonglong),
        ("reportsMalformed", c_ulonglong),
        ("reportsTooLarge", c_ulonglong),
        ("reserved", c_ulonglong * 1),
    ]


RECORDS: Dict[str, Any] = {
    "CamTime": CamTime,
    "CamNtp": CamNtp,
    "LprResult": LprResult,
    "LcdParam": LcdParam,
    "LcdLineInfo": LcdLineInfo,
    "LcdShowInfo": LcdShowInfo,
    "ZevCamStats": ZevCamStats,
}

# ---- Host callback types (ZEV_STDCALL is empty on x86_64: the C convention) ---------------------

_bytes_p = POINTER(c_ubyte)

CamStatusEventCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_int, c_int, c_int)
IOEventCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_int, c_int, c_int, c_int, c_int, c_int)
SerialPortEventCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_int, _bytes_p, c_int)
LprEventCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, POINTER(LprResult), _bytes_p, c_int, _bytes_p, c_int)
LprInfoEventCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, POINTER(LprResult), c_int)
LprPicEventCallback = ctypes.CFUNCTYPE(
    None, c_void_p, c_void_p, _bytes_p, c_int, _bytes_p, c_int, c_int, POINTER(CamTime)
)

CALLBACK_TYPES: Dict[str, Any] = {
    "CamStatusEventCallback": CamStatusEventCallback,
    "IOEventCallback": IOEventCallback,
    "SerialPortEventCallback": SerialPortEventCallback,
    "LprEventCallback": LprEventCallback,
    "LprInfoEventCallback": LprInfoEventCallback,
    "LprPicEventCallback": LprPicEventCallback,
}

# ---- Every export, declared once: name -> (result type, argument types) ----------------------

_int_p = POINTER(c_int)
_h = c_void_p  # the opaque camera handle: a full pointer, never an int

EXPORTS: Dict[str, Tuple[Any, List[Any]]] = {
    # lifecycle and connection
    "ZEV_CAMSDK_Init": (c_int, []),
    "ZEV_CAMSDK_Fini": (None, []),
    "ZEV_CAMSDK_Connect": (c_void_p, [c_char_p, c_char_p, c_char_p, c_int, c_int, c_int, _int_p]),
    "ZEV_CAMSDK_DisConnect": (c_int, [_h]),
    "ZEV_CAMSDK_GetStatus": (c_int, [_h, _int_p]),
    "ZEV_CAMSDK_SetCamStatusCallback": (c_int, [_h, CamStatusEventCallback, c_void_p]),
    "ZEV_CAMSDK_GetStats": (c_int, [_h, POINTER(ZevCamStats)]),
    "ZEV_CAMSDK_GetLastLoginRefusal": (c_int, [c_char_p]),
    "ZEV_CAMSDK_ResultText": (c_char_p, [c_int]),
    # time, time zone and NTP
    "ZEV_CAMSDK_GetTime": (c_int, [_h, POINTER(CamTime)]),
    "ZEV_CAMSDK_SetTime": (c_int, [_h, POINTER(CamTime)]),
    "ZEV_CAMSDK_GetTimeZone": (c_int, [_h, c_char_p]),
    "ZEV_CAMSDK_SetTimeZone": (c_int, [_h, c_char_p]),
    "ZEV_CAMSDK_GetNTP": (c_int, [_h, POINTER(CamNtp)]),
    "ZEV_CAMSDK_SetNTP": (c_int, [_h, POINTER(CamNtp)]),
    # device control and user data
    "ZEV_CAMSDK_GetGpioVal": (c_int, [_h, c_int, _int_p]),
    "ZEV_CAMSDK_SetGpioVal": (c_int, [_h, c_uint, c_uint]),
    "ZEV_CAMSDK_Trigger": (c_int, [_h]),
    "ZEV_CAMSDK_Capture": (c_int, [_h]),
    "ZEV_CAMSDK_Reboot": (c_int, [_h]),
    "ZEV_CAMSDK_WriteUserData": (c_int, [_h, _bytes_p, c_int]),
    "ZEV_CAMSDK_ReadUserData": (c_int, [_h, _bytes_p, c_int, _int_p]),
    # subscriptions and result delivery
    "ZEV_CAMSDK_SetLprRltEventCallback": (c_int, [_h, LprEventCallback, c_void_p]),
    "ZEV_CAMSDK_SetLprInfoEventCallback": (c_int, [_h, LprInfoEventCallback, c_void_p]),
    "ZEV_CAMSDK_SetLprPicEventCallback": (c_int, [_h, LprPicEventCallback, c_void_p]),
    "ZEV_CAMSDK_SetSerialPortEventCallback": (c_int, [_h, SerialPortEventCallback, c_void_p]),
    "ZEV_CAMSDK_RegLprResultEvent": (c_int, [_h]),
    "ZEV_CAMSDK_UnregLprResultEvent": (c_int, [_h]),
    "ZEV_CAMSDK_RegIOEvent": (c_int, [_h, IOEventCallback, c_void_p]),
    "ZEV_CAMSDK_UnregIOEvent": (c_int, [_h]),
    "ZEV_CAMSDK_RegSerialPortEvent": (c_int, [_h, c_uint]),
    "ZEV_CAMSDK_UnregSerialPortEvent": (c_int, [_h, c_uint]),
    "ZEV_CAMSDK_SetLprResultSendType": (c_int, [_h, c_uint, c_uint, c_uint]),
    "ZEV_CAMSDK_Broadcast": (c_int, [_h, c_char_p]),
    # auxiliary channel
    "ZEV_CAMSDK_GetNetCfg": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p]),
    "ZEV_CAMSDK_SetNetCfg": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p]),
    "ZEV_CAMSDK_GetDNS": (c_int, [c_char_p, c_char_p, c_char_p]),
    "ZEV_CAMSDK_SetDNS": (c_int, [c_char_p, c_char_p, c_char_p]),
    "ZEV_CAMSDK_GetUID": (c_int, [c_char_p, _bytes_p]),
    "ZEV_CAMSDK_SetVolumeParam": (c_int, [c_char_p, _int_p]),
    "ZEV_CAMSDK_GetVolumeParam": (c_int, [c_char_p, _int_p]),
    "ZEV_CAMSDK_ClearAudioDir": (c_int, [c_char_p]),
    "ZEV_CAMSDK_TransSerialPort": (c_int, [c_char_p, _bytes_p, c_int, c_uint]),
    "ZEV_CAMSDK_UploadAudioFile": (c_int, [c_char_p, c_char_p]),
    # gate screen
    "ZEV_CAMSDK_SetLcdCtrlMode": (c_int, [_h, c_uint]),
    "ZEV_CAMSDK_SetLcdBkLight": (c_int, [_h, c_uint]),
    "ZEV_CAMSDK_SetSplitScreen": (c_int, [_h, c_uint]),
    "ZEV_CAMSDK_ClearOsd": (c_int, [_h]),
    "ZEV_CAMSDK_SetLcdParam": (c_int, [_h, POINTER(LcdParam)]),
    "ZEV_CAMSDK_ClearAdvertPic": (c_int, [_h, c_uint]),
    "ZEV_CAMSDK_UploadAdvertPic": (c_int, [_h, c_uint, c_char_p]),
    "ZEV_CAMSDK_SetLcdShowInfo": (c_int, [_h, POINTER(LcdShowInfo), c_uint, _bytes_p, c_uint, _bytes_p]),
    "ZEV_CAMSDK_SetTextOsd": (c_int, [_h]),
    "ZEV_CAMSDK_SetPlateOsd": (c_int, [_h]),
    "ZEV_CAMSDK_EnableAdvertPicPlay": (c_int, [_h]),
    "ZEV_CAMSDK_SetAdvertPicSize": (c_int, [_h]),
    "ZEV_CAMSDK_ShowQRCodePic": (c_int, [_h]),
}


def byte_buffer(data: bytes) -> Any:
    """A C array holding a copy of data, for an `unsigned char *` parameter."""
    return (c_ubyte * max(len(data), 1)).from_buffer_copy(data if data else b"\0")


def text_buffer(text: bytes) -> Any:
    """A NUL-terminated C array holding text, for a `const unsigned char *` text parameter."""
    return (c_ubyte * (len(text) + 1)).from_buffer_copy(text + b"\0")


# ---- Finding and loading the library ----------------------------------------------------------


class LibraryNotFound(OSError):
    """The shared library could be found neither through ZEV_CAMSDK_LIBRARY nor installed."""


_load_lock = threading.Lock()  # guards _lib and _initialised
_lib: Optional[ctypes.CDLL] = None
_initialised = False
in_forked_child = False  # see forked_child()
_shutdown_hooks: List[Callable[[], None]] = []


def _open() -> ctypes.CDLL:
    path = os.environ.get(LIBRARY_ENV)
    if path:
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            raise LibraryNotFound(f"{LIBRARY_ENV}={path!r} cannot be loaded: {e}") from None
    tried: List[str] = []
    found = ctypes.util.find_library("zev_camsdk")
    for candidate in ([found] if found else []) + [SONAME]:
        try:
            return ctypes.CDLL(candidate)
        except OSError as e:
            tried.append(f"{candidate}: {e}")
    raise LibraryNotFound(
        f"libzev_camsdk not found: set {LIBRARY_ENV} to the library's path, or install {SONAME} "
        f"(tried {'; '.join(tried)})"
    )


#: the declared exports by their short names ("GetStatus"), filled once the library is loaded: a
#: call finds its function here, not through the CDLL's attribute lookup
functions: Dict[str, Any] = {}


def _declare(lib: ctypes.CDLL) -> None:
    for name, (restype, argtypes) in EXPORTS.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
        functions[name[len("ZEV_CAMSDK_"):]] = fn


def loaded() -> ctypes.CDLL:
    """The loaded library with every export declared, not necessarily initialised: for the calls
    the library answers before ZEV_CAMSDK_Init (ZEV_CAMSDK_ResultText)."""
    global _lib
    lib = _lib
    if lib is not None:
        return lib
    with _load_lock:
        if _lib is None:
            lib = _open()
            _declare(lib)
            _lib = lib
        return _lib


def library() -> ctypes.CDLL:
    """The loaded library with every export declared, initialised once for the process; Fini runs
    at interpreter exit after every camera still open has been disconnected."""
    global _initialised
    if _initialised:  # the common case, without the lock: it is set once, after Init returned
        return _lib  # type: ignore[return-value]
    loaded()
    with _load_lock:
        if not _initialised:
            _lib.ZEV_CAMSDK_Init()  # type: ignore[union-attr]
            _initialised = True
            atexit.register(_finish)
        return _lib  # type: ignore[return-value]


def forked_child() -> bool:
    """True in a child made by fork after the library was started. The library's threads stayed in
    the parent, which still owns every connection: the child may neither use nor disconnect them,
    nor finish the library (its locks and threads are the parent's)."""
    return in_forked_child


def _after_fork_in_child() -> None:
    global in_forked_child
    if _initialised:
        in_forked_child = True


os.register_at_fork(after_in_child=_after_fork_in_child)


def on_shutdown(hook: Callable[[], None]) -> None:
    """Runs hook at exit before ZEV_CAMSDK_Fini (the cameras register their disconnect)."""
    _shutdown_hooks.append(hook)


def _finish() -> None:
    global _initialised
    if forked_child():
        return
    for hook in list(_shutdown_hooks):
        try:
            hook()
        except Exception:  # pragma: no cover - exit path
            pass
    with _load_lock:
        if _lib is not None and _initialised:
            _lib.ZEV_CAMSDK_Fini()
            _initialised = False


def result_text(code: int) -> str:
    """The library's text for a result code ("unknown result code" for one it does not know)."""
    try:
        text: Optional[bytes] = loaded().ZEV_CAMSDK_ResultText(code)
    except (LibraryNotFound, ctypes.ArgumentError):
        return f"result code {code}"
    return text.decode("utf-8", "replace") if text else f"result code {code}"


def decode(raw: bytes) -> str:
    """A fixed-size text from the library: UTF-8, cut at the first NUL; bytes that are not UTF-8
    (a text cut inside a character) are replaced, never raised."""
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def export_names() -> Sequence[str]:
    return list(EXPORTS)


__all__ = ["library", "EXPORTS", "RECORDS", "CALLBACK_TYPES", "LibraryNotFound", "decode", "c_char"]
