"""The C callbacks the library calls on its event threads: each finds its Camera by the key in
the user-data pointer, copies what the library lends it for the call into an event record, and
hands that to the Camera. Nothing raised here reaches the library: every failure is logged."""

from __future__ import annotations

import ctypes
import logging
import time
from threading import get_ident
from typing import Any, Callable, Optional, Tuple

from . import _native as N
from ._lifecycle import lookup
from ._util import make_datetime
from .types import Event, IoEvent, PlatePictures, PlateResult, Rect, SerialEvent, StatusChange, Vehicle

log = logging.getLogger("zev_camsdk")

_received = time.time  # the record makes its datetime when asked for


def _run(user: Optional[int], kind: str, make: Callable[..., Event], *args: Any) -> None:
    # Every report of every camera passes here, on the library's event thread: one lookup, the
    # record made by a module-level function (no closure per event), straight to the queue's
    # delivery.
    try:
        cam = lookup(user)
        if cam is None:
            return
        # A close on this thread (by the callback, or the collector's) must not wait for it.
        cam._core.event_threads.add(get_ident())
        event = make(cam.address, *args)
        cam._events.deliver(getattr(cam, _CALLBACKS[kind]), kind, event)
    except BaseException:
        try:
            log.exception("zev_camsdk: handling a %s event failed", kind)
        except BaseException:
            pass


_CALLBACKS = {kind: "on_" + kind for kind in ("status", "io", "serial", "plate", "pictures")}


def _copy(ptr: Any, length: int) -> bytes:
    return ctypes.string_at(ptr, length) if ptr and length > 0 else b""


def _time_fields(t: N.CamTime) -> Tuple[int, int, int, int, int, int]:
    return (t.year, t.month, t.day, t.hour, t.minute, t.second)


def _plate(
    camera: str, result: Any, full: Any, full_len: int, plate: Any, plate_len: int, record_id: Optional[int]
) -> PlateResult:
    r = result.contents
    raw = _time_fields(r.capTime)
    return PlateResult(
        plate=N.decode(r.plateNum),
        color=N.decode(r.plateColor),
        confidence=float(r.confidence),
        time=make_datetime(raw),
        rect=Rect(r.left, r.top, r.right, r.bottom),
        trigger=r.triggerType,
        full_picture=_copy(full, full_len),
        plate_picture=_copy(plate, plate_len),
        record_id=record_id,
        false_plate=bool(r.isFlasePlate),
        plate_type=r.plateType,
        vehicle=Vehicle(
            r.vehicleType, r.vehicleColor, r.vehicleDir, N.decode(r.logName), N.decode(r.subLogName),
            N.decode(r.productYear),
        ),
        received_at=_received(),
        camera=camera,
        raw_time=raw,
    )


def _status(camera: str, status: int) -> StatusChange:
    return StatusChange(status != 0, _received(), camera)


def _io(camera: str, count: int, i1: int, i2: int, i3: int, i4: int) -> IoEvent:
    return IoEvent((i1, i2, i3, i4)[: max(0, min(count, 4))], max(0, count), _received(), camera)


def _serial(camera: str, channel: int, data: Any, length: int) -> SerialEvent:
    return SerialEvent(channel, _copy(data, length), _received(), camera)


def _pictures(camera: str, full: Any, full_len: int, plate: Any, plate_len: int, record_id: int, t: Any) -> PlatePictures:
    when = make_datetime(_time_fields(t.contents)) if t else None
    return PlatePictures(record_id, when, _copy(full, full_len), _copy(plate, plate_len), _received(), camera)


def _status_report(user: Optional[int], handle: Any, status: int, r1: int, r2: int) -> None:
    _run(user, "status", _status, status)


def _io_report(user: Optional[int], handle: Any, reserved: int, count: int, i1: int, i2: int, i3: int, i4: int) -> None:
    _run(user, "io", _io, count, i1, i2, i3, i4)


def _serial_report(user: Optional[int], handle: Any, channel: int, data: Any, length: int) -> None:
    _run(user, "serial", _serial, channel, data, length)


def _lpr_report(user: Optional[int], handle: Any, result: Any, full: Any, full_len: int, plate: Any, plate_len: int) -> None:
    _run(user, "plate", _plate, result, full, full_len, plate, plate_len, None)


def _lpr_info_report(user: Optional[int], handle: Any, result: Any, record_id: int) -> None:
    _run(user, "plate", _plate, result, None, 0, None, 0, record_id)


def _lpr_pic_report(
    user: Optional[int], handle: Any, full: Any, full_len: int, plate: Any, plate_len: int, record_id: int, t: Any
) -> None:
    _run(user, "pictures", _pictures, full, full_len, plate, plate_len, record_id, t)


# The C callbacks: module-level, so they live as long as the process.
on_status = N.CamStatusEventCallback(_status_report)
on_io = N.IOEventCallback(_io_report)
on_serial = N.SerialPortEventCallback(_serial_report)
on_lpr = N.LprEventCallback(_lpr_report)
on_lpr_info = N.LprInfoEventCallback(_lpr_info_report)
on_lpr_pic = N.LprPicEventCallback(_lpr_pic_report)
