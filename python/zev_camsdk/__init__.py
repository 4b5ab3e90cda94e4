"""zev_camsdk: the ZEV licence-plate camera from Python, over the C library libzev_camsdk.

    import zev_camsdk
    with zev_camsdk.Camera("192.0.2.10", user="admin", password=secret) as cam:
        cam.subscribe(plates=True, io=False, serial=False)
        for ev in cam.events(timeout=60):
            if isinstance(ev, zev_camsdk.PlateResult):
                print(ev.plate, ev.confidence, ev.full_size)

The library is `ZEV_CAMSDK_LIBRARY` (a path) when set, else the installed libzev_camsdk.so.1. It
is initialised on first use and finished at exit; cameras still open then are closed first."""

from __future__ import annotations

import ctypes

from . import aux
from ._native import EXPORTS, LibraryNotFound
from .camera import Camera
from .errors import (
    BadParameter,
    CameraError,
    FileMissing,
    FileRefused,
    LoginRefused,
    NoMemory,
    NotConnected,
    Refused,
    ResultCode,
    SendFailed,
    Timeout,
    Unsupported,
    check,
)
from .screen import Screen
from .types import (
    Event,
    IoEvent,
    LoginRefusal,
    NetConfig,
    Ntp,
    PlatePictures,
    PlateResult,
    Rect,
    ScreenLine,
    ScreenPage,
    SerialEvent,
    Stats,
    StatusChange,
    Vehicle,
)

__version__ = "1.0.0"


def library() -> ctypes.CDLL:
    """The loaded C library with every export declared (argument and result types), initialised:
    for calling an export this package does not wrap. Raises LibraryNotFound. A ctypes callback
    passed to it must be kept referenced for as long as the library may call it (until the
    camera is closed): a collected one is freed memory the library would jump into."""
    from ._native import library as _library

    return _library()


__all__ = [
    "Camera",
    "Screen",
    "aux",
    "library",
    "check",
    "EXPORTS",
    "LibraryNotFound",
    "ResultCode",
    "CameraError",
    "NotConnected",
    "LoginRefused",
    "LoginRefusal",
    "Timeout",
    "Refused",
    "BadParameter",
    "Unsupported",
    "FileRefused",
    "FileMissing",
    "NoMemory",
    "SendFailed",
    "Event",
    "PlateResult",
    "PlatePictures",
    "Rect",
    "Vehicle",
    "IoEvent",
    "SerialEvent",
    "StatusChange",
    "Ntp",
    "Stats",
    "NetConfig",
    "ScreenPage",
    "ScreenLine",
]
