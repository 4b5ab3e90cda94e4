"""`Camera`: one connection to a camera, its commands, its gate screen and its events."""

from __future__ import annotations

import asyncio
import collections
import ctypes
import datetime as _dt
import inspect
import itertools
import logging
import threading
import weakref
from ctypes import byref, c_int
from typing import Any, AsyncIterator, Callable, Deque, Dict, Iterable, Iterator, List, Optional, Set, Tuple, Union

from . import _native as N
from ._util import PathLike, bytes_arg, int_arg, make_datetime, path_arg, text_arg
from .errors import MEANINGS, BadParameter, CameraError, LoginRefused, NotConnected, check, error_for
from .types import (
    FONT_SIZES,
    TRIGGER_TYPES,
    Event,
    IoEvent,
    LoginRefusal,
    Ntp,
    PlatePictures,
    PlateResult,
    Rect,
    ScreenLine,
    ScreenPage,
    SerialEvent,
    Stats,
    StatusChange,
)

log = logging.getLogger("zev_camsdk")

EventCallback = Callable[[Any], None]
_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1
_MAIN_THREAD = threading.main_thread().ident
_FORKED = (
    "this process was made by fork after the library started: its threads and connections stay in the "
    "parent (start the child with multiprocessing's 'spawn' or 'forkserver', or exec it)"
)

# ---- From the library's threads to the Camera --------------------------------------------------
# The C callbacks are module-level objects that never die; the user-data pointer carries a key
# that is looked up here. A Camera that was closed or collected is simply not found, so a late
# report can never call into freed memory or a dead Python object.

_registry_lock = threading.Lock()  # guards _registry
_registry: Dict[int, "weakref.ReferenceType[Camera]"] = {}
_keys = itertools.count(1)
_LOGIN_VALUES = {v.value for v in LoginRefusal}

_tls = threading.local()  # .key: the key of the camera whose callback runs on this thread
_open_cores: Set["_Core"] = set()  # disconnected at exit, before ZEV_CAMSDK_Fini
_open_lock = threading.Lock()  # guards _open_cores and _handoffs
_handoffs: List[Callable[[], object]] = []  # waits for disconnects (and connects) handed to threads of their own


def _lookup(user: Optional[int]) -> Optional["Camera"]:
    with _registry_lock:
        ref = _registry.get(user or 0)
    return ref() if ref is not None else None


def _run(user: Optional[int], kind: str, make: Callable[[], Event]) -> None:
    # Nothing may escape into the library: every failure is logged here.
    try:
        cam = _lookup(user)
        if cam is None:
            return
        cam._core.event_threads.add(threading.get_ident())
        previous = getattr(_tls, "key", None)
        _tls.key = user
        try:
            cam._deliver(kind, make())
        finally:
            cam = None  # a Camera collected here is closed while the key is still set
            _tls.key = previous
    except BaseException:
        try:
            log.exception("zev_camsdk: handling a %s event failed", kind)
        except BaseException:
            pass


def _copy(ptr: Any, length: int) -> bytes:
    return ctypes.string_at(ptr, length) if ptr and length > 0 else b""


def _time_fields(t: N.CamTime) -> Tuple[int, int, int, int, int, int]:
    return (t.year, t.month, t.day, t.hour, t.minute, t.second)


def _plate(r: N.LprResult, full: bytes, plate: bytes, record_id: int) -> PlateResult:
    raw = _time_fields(r.capTime)
    return PlateResult(
        plate=N.decode(r.plateNum),
        color=N.decode(r.plateColor),
        confidence=float(r.confidence),
        time=make_datetime(raw),
        rect=Rect(r.left, r.top, r.right, r.bottom),
        trigger=TRIGGER_TYPES.get(r.triggerType, "video"),
        full_picture=full,
        plate_picture=plate,
        record_id=record_id,
        is_false_plate=bool(r.isFlasePlate),
        plate_type=r.plateType,
        vehicle_type=r.vehicleType,
        vehicle_color=r.vehicleColor,
        vehicle_dir=r.vehicleDir,
        brand=N.decode(r.logName),
        sub_brand=N.decode(r.subLogName),
        product_year=N.decode(r.productYear),
        raw_time=raw,
    )


def _status_report(user: Optional[int], handle: Any, status: int, r1: int, r2: int) -> None:
    _run(user, "status", lambda: StatusChange(online=status != 0))


def _io_report(user: Optional[int], handle: Any, reserved: int, count: int, i1: int, i2: int, i3: int, i4: int) -> None:
    _run(user, "io", lambda: IoEvent(inputs=(i1, i2, i3, i4)[: max(0, min(count, 4))]))


def _serial_report(user: Optional[int], handle: Any, channel: int, data: Any, length: int) -> None:
    _run(user, "serial", lambda: SerialEvent(channel=channel, data=_copy(data, length)))


def _lpr_report(user: Optional[int], handle: Any, result: Any, full: Any, full_len: int, plate: Any, plate_len: int) -> None:
    _run(user, "plate", lambda: _plate(result.contents, _copy(full, full_len), _copy(plate, plate_len), 0))


def _lpr_info_report(user: Optional[int], handle: Any, result: Any, record_id: int) -> None:
    _run(user, "plate", lambda: _plate(result.contents, b"", b"", record_id))


def _lpr_pic_report(
    user: Optional[int], handle: Any, full: Any, full_len: int, plate: Any, plate_len: int, record_id: int, t: Any
) -> None:
    def make() -> PlatePictures:
        when = make_datetime(_time_fields(t.contents)) if t else None
        return PlatePictures(record_id, when, _copy(full, full_len), _copy(plate, plate_len))

    _run(user, "pictures", make)


# The C callbacks: module-level, so they live as long as the process.
_on_status = N.CamStatusEventCallback(_status_report)
_on_io = N.IOEventCallback(_io_report)
_on_serial = N.SerialPortEventCallback(_serial_report)
_on_lpr = N.LprEventCallback(_lpr_report)
_on_lpr_info = N.LprInfoEventCallback(_lpr_info_report)
_on_lpr_pic = N.LprPicEventCallback(_lpr_pic_report)


# ---- The handle and the calls in flight on it ------------------------------------------------


class _Core:
    """The C handle. Calls count themselves in and out, so that closing waits for every call in
    flight before the handle is freed."""

    def __init__(self, handle: int, key: int, address: str) -> None:
        self.handle: Optional[int] = handle
        self.key = key
        self.address = address
        self.busy = 0
        self.main_busy = 0  # those of the main thread, where signal handlers run
        self.cond = threading.Condition()  # guards handle, busy and main_busy
        self.event_threads: Set[int] = set()  # threads that ran this camera's callbacks

    def call(self, operation: str, fn: Callable[..., int], *args: Any) -> None:
        main = threading.get_ident() == _MAIN_THREAD
        with self.cond:
            if self.handle is None:
                raise NotConnected(1, operation, "the camera has been closed")
            self.busy += 1
            self.main_busy += main
            handle = self.handle
        try:
            if N.in_forked_child:
                raise NotConnected(8, operation, _FORKED)
            code = fn(handle, *args)
        finally:
            with self.cond:
                self.busy -= 1
                self.main_busy -= main
                if self.handle is None:
                    self.cond.notify_all()  # a disconnect waits
        check(code, operation)

    def call_export(self, operation: str, *args: Any) -> None:
        self.call(operation, getattr(N.library(), "ZEV_CAMSDK_" + operation), *args)

    def release(self, collected: bool = False) -> None:
        """Frees the handle once the calls in flight have returned. collected: the Camera was
        garbage-collected, perhaps in the middle of a call on this very thread (through its
        screen), which must not wait for itself."""
        with self.cond:
            handle, self.handle = self.handle, None
            in_flight = self.busy > 0
        if handle is None:
            return
        with _registry_lock:
            _registry.pop(self.key, None)
        with _open_lock:
            _open_cores.discard(self)
        if N.forked_child():
            return  # the parent's connection: the parent disconnects it
        own_thread = getattr(_tls, "key", None) == self.key or threading.get_ident() in self.event_threads
        if own_thread or (collected and in_flight):
            # On this camera's own event thread (a callback closed it, or the garbage collector
            # ran there) the disconnect would wait for that very thread: it runs on another one.
            # (Callbacks of two cameras that close each other's are the library's to untangle.)
            self._hand_off(handle)
        else:
            self._disconnect(handle)

    def _disconnect(self, handle: int) -> None:
        # Not the calls of this very thread: a signal handler (they run on the main thread) that
        # closes the camera interrupted them between the library's return and the count going
        # down, and they wait for it.
        own = threading.get_ident() == _MAIN_THREAD
        try:
            with self.cond:
                while self.busy > (self.main_busy if own else 0):
                    self.cond.wait()
        except BaseException:
            # Interrupted (Ctrl-C) while calls were in flight: the handle is already forgotten,
            # so the disconnect completes on another thread.
            self._hand_off(handle)
            raise
        N.library().ZEV_CAMSDK_DisConnect(handle)

    def _hand_off(self, handle: int) -> None:
        """Disconnects on a thread of its own (joined at exit, before the library finishes)."""
        t = threading.Thread(target=self._disconnect, args=(handle,), daemon=True)
        with _open_lock:
            _handoffs.append(t.join)
        t.start()


class _Connecting:
    """One connect: its result once the library returned it, until a Camera holds the handle.
    From the main thread the connect runs on a thread of its own: a KeyboardInterrupt (Ctrl-C
    while the login is under way, or a signal that another thread took) is raised as the call
    returns, or as soon after as the main thread runs Python, and lost the handle with the
    connection, which stayed logged in. A connect given up disconnects what it gets, now or when
    it returns; the exit waits for it."""

    def __init__(self) -> None:
        self.lock = threading.Lock()  # guards result and abandoned
        self.result: Optional[Tuple[Optional[int], int]] = None
        self.abandoned = False
        self.done = threading.Event()  # waited for instead of a join: an interrupted join forgets the thread

    def run(self, lib: Any, *args: Any) -> Tuple[Optional[int], int]:
        """ZEV_CAMSDK_Connect: the handle (None on failure) and the result code."""
        if threading.current_thread() is not threading.main_thread():
            self._call(lib, args)
        else:
            t = threading.Thread(target=self._call, args=(lib, args), name="zev_camsdk connect", daemon=True)
            try:
                t.start()
            except RuntimeError:  # no new thread at interpreter shutdown
                self._call(lib, args)
            self.done.wait()
        return self.result or (None, 8)

    def _call(self, lib: Any, args: Any) -> None:
        try:
            ret = c_int(0)
            handle = lib.ZEV_CAMSDK_Connect(*args, byref(ret))
            with self.lock:
                if not self.abandoned:
                    self.result = (handle, ret.value)
                    return
            if handle:
                lib.ZEV_CAMSDK_DisConnect(handle)
        finally:
            self.done.set()

    def give_up(self, lib: Any) -> None:
        """The Camera will not hold the handle: disconnected now, or when the connect returns."""
        with self.lock:
            self.abandoned = True
            result, self.result = self.result, None
        if result is not None and result[0]:
            lib.ZEV_CAMSDK_DisConnect(result[0])
        elif not self.done.is_set():
            with _open_lock:
                _handoffs.append(self.done.wait)  # the library never finishes under a connect


# The exit hook refuses new connects and waits for those in flight (at most their login's
# time-out): the library must not finish under a connect, and what it makes is closed with the rest.
_connects = threading.Condition()  # guards _exit_state
_exit_state = {"exiting": False, "connecting": 0}


def _close_all_at_exit() -> None:
    with _connects:
        _exit_state["exiting"] = True
        _connects.wait_for(lambda: _exit_state["connecting"] == 0)
    with _open_lock:
        cores = list(_open_cores)
    # Every iterator ends before the first disconnect: a callback waiting in one, of its own
    # camera or another's, would hold that disconnect for ever.
    for core in cores:
        cam = _lookup(core.key)
        if cam is not None:
            cam._end_iterators()
        cam = None
    for core in cores:
        core.release()
    with _open_lock:
        handoffs = list(_handoffs)
    for wait in handoffs:
        wait()


N.on_shutdown(_close_all_at_exit)

class Camera:
    """A connection to one camera, logged in; reconnected by the library after a drop.

    ``with Camera("192.0.2.10", user="admin", password=secret) as cam:`` connects (blocking up to
    about 3 s) and closes at the end of the block. `full_picture` and `plate_picture` choose the
    pictures sent with plate results; `together` False asks for "apart" delivery (results and
    pictures as separate events sharing a record id, see `PlatePictures`).

    Events reach the callbacks `on_plate` (`PlateResult`), `on_pictures` (`PlatePictures`),
    `on_io` (`IoEvent`), `on_serial` (`SerialEvent`) and `on_status` (`StatusChange`). They run on
    the library's event thread of this camera, one at a time; an exception they raise is logged
    through `logging` (logger "zev_camsdk") and goes no further. A callback that blocks holds up
    this camera's later events (the library keeps 21 waiting, then drops reports). An event whose callback is None
    goes to a queue of `queue_size` events (the oldest is dropped when it is full), read by
    `events()` or `aevents()`. Subscribe with `subscribe()` before results arrive.

    Raises NotConnected when the camera cannot be reached, LoginRefused (a NotConnected) when it
    refuses the login (`bad_credentials` tells a wrong user or password), BadParameter for
    arguments out of range."""

    def __init__(
        self,
        address: str,
        *,
        user: str,
        password: str,
        full_picture: bool = True,
        plate_picture: bool = True,
        together: bool = True,
        queue_size: int = 1000,
    ) -> None:
        self.address = address
        self.on_plate: Optional[Callable[[PlateResult], None]] = None
        self.on_pictures: Optional[Callable[[PlatePictures], None]] = None
        self.on_io: Optional[Callable[[IoEvent], None]] = None
        self.on_serial: Optional[Callable[[SerialEvent], None]] = None
        self.on_status: Optional[Callable[[StatusChange], None]] = None
        #: events dropped from the queue because it was full
        self.events_dropped = 0
        self._queue: Deque[Any] = collections.deque()
        self._queue_size = int_arg(queue_size, "Camera", "queue_size", 1, 10**7)
        self._cond = threading.Condition()  # guards _queue, _async_sink, _wake_pending, _closed, _discard, events_dropped
        self._async_sink: Optional[Tuple[asyncio.AbstractEventLoop, asyncio.Event]] = None
        self._wake_pending = False
        self._closed = False  # the iterators end once the queue is empty
        self._discard = False  # the disconnect is done: later events are dropped

        addr = text_arg(address, "Connect", "address")
        name = text_arg(user, "Connect", "user")
        secret = text_arg(password, "Connect", "password")
        lib = N.library()
        if N.forked_child():
            self._closed = True
            raise NotConnected(8, "Connect", _FORKED)
        with _connects:
            if _exit_state["exiting"]:
                self._closed = True
                raise NotConnected(8, "Connect", "the interpreter is exiting")
            _exit_state["connecting"] += 1
        try:
            self._open(lib, addr, name, secret, full_picture, plate_picture, together)
        finally:
            with _connects:
                _exit_state["connecting"] -= 1
                _connects.notify_all()

    def _open(
        self, lib: Any, addr: bytes, name: bytes, secret: bytes, full_picture: bool, plate_picture: bool, together: bool
    ) -> None:
        address = self.address
        key = next(_keys)
        with _registry_lock:
            _registry[key] = weakref.ref(self)
        connecting = _Connecting()
        core: Optional[_Core] = None
        try:
            handle, code = connecting.run(
                lib, addr, name, secret, int(bool(full_picture)), int(bool(plate_picture)), 0 if together else 1
            )
            if handle:
                core = _Core(handle, key, address)
                with _open_lock:
                    _open_cores.add(core)
                self._core = core
                #: the gate screen
                self.screen = Screen(core)
                self._finalizer = weakref.finalize(self, core.release, True)
                self._finalizer.atexit = False  # the exit hook closes it, before Fini
                user_data = ctypes.c_void_p(key)
                lib.ZEV_CAMSDK_SetCamStatusCallback(handle, _on_status, user_data)
                lib.ZEV_CAMSDK_SetLprRltEventCallback(handle, _on_lpr, user_data)
                lib.ZEV_CAMSDK_SetLprInfoEventCallback(handle, _on_lpr_info, user_data)
                lib.ZEV_CAMSDK_SetLprPicEventCallback(handle, _on_lpr_pic, user_data)
                lib.ZEV_CAMSDK_SetSerialPortEventCallback(handle, _on_serial, user_data)
        except BaseException:  # a KeyboardInterrupt: what was made is disconnected
            with _registry_lock:
                _registry.pop(key, None)
            self._closed = True
            if core is not None:
                core.release()
            else:
                connecting.give_up(lib)
            raise
        if not handle:
            with _registry_lock:
                _registry.pop(key, None)
            self._closed = True
            code = code or 8
            refusal = lib.ZEV_CAMSDK_GetLastLoginRefusal(addr) if code == 8 else 0
            if refusal in (1, 2):
                why = "wrong user or password" if refusal == 1 else "refused by the camera"
                raise LoginRefused(code, "Connect", f"{address}: login refused: {why} ({code})", refusal == 1)
            raise error_for(code, "Connect", f"{address}: {MEANINGS.get(code, code)} ({code})")

    # ---- lifecycle ----

    def close(self) -> None:
        """Logs out and disconnects (at most about 0.5 s); no callback runs after it returns
        (from within a callback of this camera, the disconnect completes on another thread).
        Iterators over `events()` end. Closing twice is harmless."""
        # The iterators end first: a callback of this camera that waits in one would otherwise
        # hold the disconnect, which waits for that callback, for ever.
        self._end_iterators()
        core = getattr(self, "_core", None)
        if core is not None:
            self._finalizer.detach()
            core.release()
        with self._cond:
            self._discard = True  # until here, events still arrive and are read

    def _end_iterators(self) -> None:
        with self._cond:
            self._closed = True
            self._cond.notify_all()
            self._wake_pending = False
            self._wake_async()

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<zev_camsdk.Camera {self.address} {state}>"

    @property
    def handle(self) -> int:
        """The C handle, for calling exports of the library directly (see `zev_camsdk.library`)."""
        h = self._core.handle
        if h is None:
            raise NotConnected(1, "handle", "the camera has been closed")
        return h

    def _call(self, operation: str, *args: Any) -> None:
        self._core.call_export(operation, *args)

    @property
    def online(self) -> bool:
        """True while the connection is open and logged in."""
        status = c_int(0)
        self._call("GetStatus", byref(status))
        return status.value == 1

    @property
    def stats(self) -> Stats:
        """The connection's counters (see `Stats`)."""
        s = N.ZevCamStats()
        self._call("GetStats", byref(s))
        return Stats(
            s.lprDelivered,
            s.lprDropped,
            s.ioDelivered,
            s.ioDropped,
            s.serialDelivered,
            s.serialDropped,
            s.statusChanges,
            s.reconnects,
            s.loginFailures,
            s.commandsSent,
            s.commandsTimedOut,
            s.bytesReceived,
            LoginRefusal(s.loginRefusal) if s.loginRefusal in _LOGIN_VALUES else LoginRefusal.OK,
        )

    # ---- time, time zone, NTP ----

    @property
    def time(self) -> _dt.datetime:
        """The camera's clock, its local time (a naive datetime)."""
        t = N.CamTime()
        self._call("GetTime", byref(t))
        when = make_datetime(_time_fields(t))
        if when is None:
            raise CameraError(9, "GetTime", f"the camera's clock reads no valid date: {_time_fields(t)}")
        return when

    def set_time(self, when: _dt.datetime) -> None:
        """Sets the camera's clock to when, to the second. An aware datetime is converted to this
        host's local time first; a naive one is taken as the camera's local time."""
        if not isinstance(when, _dt.datetime):
            raise BadParameter(2, "SetTime", "set_time takes a datetime")
        if when.tzinfo is not None:
            when = when.astimezone().replace(tzinfo=None)
        t = N.CamTime(when.year, when.month, when.day, when.hour, when.minute, when.second)
        self._call("SetTime", byref(t))

    @property
    def timezone(self) -> str:
        """The camera's time zone text (such as "Asia/Shanghai")."""
        buf = ctypes.create_string_buffer(512)
        self._call("GetTimeZone", buf)
        return N.decode(buf.raw)

    def set_timezone(self, zone: str) -> None:
        """Sets the camera's time zone text."""
        self._call("SetTimeZone", text_arg(zone, "SetTimeZone", "zone", 511))

    @property
    def ntp(self) -> Ntp:
        """The camera's NTP settings."""
        n = N.CamNtp()
        self._call("GetNTP", byref(n))
        return Ntp(bool(n.enable), n.syncPeriod, n.syncDiff, n.port, N.decode(n.server))

    def set_ntp(self, ntp: Ntp) -> None:
        """Sets the NTP settings: sync_period 10 to 3600, sync_diff at least 2, port 0 to 65535,
        server at most 120 characters."""
        op = "SetNTP"
        server = text_arg(ntp.server, op, "server", 127)
        # The library checks the ranges; a C int must hold the numbers (ctypes would wrap them).
        numbers = [int_arg(getattr(ntp, f), op, f, _INT_MIN, _INT_MAX) for f in ("sync_period", "sync_diff", "port")]
        n = N.CamNtp(int(bool(ntp.enabled)), *numbers, server)
        self._call("SetNTP", byref(n))

    # ---- device control and user data ----

    def gpio(self, number: int) -> bool:
        """The level of GPIO input number (1 to 4)."""
        value = c_int(0)
        self._call("GetGpioVal", int_arg(number, "GetGpioVal", "number", 1, 4), byref(value))
        return value.value != 0

    def set_gpio(self, number: int, on: bool) -> None:
        """Switches GPIO output number (1 to 4) on or off (output 1 usually opens the barrier)."""
        self._call("SetGpioVal", int_arg(number, "SetGpioVal", "number", 1, 4), 1 if on else 0)

    def trigger(self) -> None:
        """Software trigger: the camera recognises what it sees now and pushes a plate result."""
        self._call("Trigger")

    def capture(self) -> None:
        """Software snapshot: the camera pushes a plate result with its pictures."""
        self._call("Capture")

    def reboot(self) -> None:
        """Reboots the camera; the connection drops and comes back by itself."""
        self._call("Reboot")

    @property
    def user_data(self) -> bytes:
        """The camera's block of user data (at most about 700 bytes come back)."""
        buf = (ctypes.c_ubyte * 4096)()
        length = c_int(0)
        self._call("ReadUserData", buf, len(buf), byref(length))
        return bytes(buf[: max(0, min(length.value, len(buf)))])

    def set_user_data(self, data: bytes) -> None:
        """Writes the camera's block of user data (1 byte or more)."""
        data = bytes_arg(data, "WriteUserData", "user data")
        if not data:
            raise BadParameter(2, "WriteUserData", "user data needs at least one byte")
        self._call("WriteUserData", N.byte_buffer(data), len(data))

    # ---- subscriptions and result delivery ----

    def subscribe(self, plates: bool = True, io: bool = True, serial: Union[bool, Iterable[int]] = True) -> None:
        """Asks the camera to push plate results, GPIO input changes and RS485 data (serial: True
        for both ports, or the channels, 0 "RS485-1" and 1 "RS485-2"). The camera keeps the
        subscriptions; the library does not repeat them after a reconnect."""
        if plates:
            self._call("RegLprResultEvent")
        if io:
            self._core.call(
                "RegIOEvent", N.library().ZEV_CAMSDK_RegIOEvent, _on_io, ctypes.c_void_p(self._core.key)
            )
        for channel in _channels(serial):
            self._call("RegSerialPortEvent", channel)

    def unsubscribe(self, plates: bool = True, io: bool = True, serial: Union[bool, Iterable[int]] = True) -> None:
        """Cancels the subscriptions named (as `subscribe`)."""
        if plates:
            self._call("UnregLprResultEvent")
        if io:
            self._call("UnregIOEvent")
        for channel in _channels(serial):
            self._call("UnregSerialPortEvent", channel)

    def set_result_delivery(self, full: bool = True, plate: bool = True, together: bool = True) -> None:
        """Chooses the pictures sent with plate results and the delivery: together (one
        `PlateResult` with its pictures) or apart (a `PlateResult` without pictures, then a
        `PlatePictures` with the same record_id). Kept across reconnects."""
        self._call("SetLprResultSendType", int(bool(full)), int(bool(plate)), 0 if together else 1)

    def broadcast(self, files: Iterable[str]) -> None:
        """Plays audio files of the camera's audio directory, in order (names without ";", ",",
        blanks, tabs or newlines)."""
        names = [files] if isinstance(files, str) else list(files)
        for name in names:
            if not isinstance(name, str) or not name or any(c in name for c in ";, \t\n\r"):
                raise BadParameter(2, "Broadcast", f"not a file name: {name!r}")
        self._call("Broadcast", text_arg(";".join(names), "Broadcast", "files"))

    # ---- events ----

    def _deliver(self, kind: str, event: Event) -> None:
        callback = getattr(self, "on_" + kind, None)
        if callback is not None:
            try:
                result = callback(event)
            except Exception:
                log.exception("zev_camsdk: the on_%s callback of %s raised", kind, self.address)
                return
            if not inspect.isawaitable(result):
                return
            # A coroutine function: nothing would ever await what it made, and the event would be
            # lost. The event goes to the queue instead.
            close = getattr(result, "close", None)
            if close is not None:
                close()
            log.error(
                "zev_camsdk: the on_%s callback of %s is a coroutine function; callbacks run on the library's "
                "thread: the event goes to the queue instead (read it with aevents())",
                kind,
                self.address,
            )
        self._enqueue(event)

    def _enqueue(self, event: Any) -> None:
        with self._cond:
            if self._discard:
                return
            if len(self._queue) >= self._queue_size:
                self._queue.popleft()
                self._dropped_one()
            self._queue.append(event)
            self._cond.notify()
            self._wake_async()

    def _wake_async(self) -> None:
        # Under _cond. One wake-up is in flight at a time: the reader drains the whole queue
        # before it waits again.
        sink = self._async_sink
        if sink is None or self._wake_pending:
            return
        try:
            sink[0].call_soon_threadsafe(sink[1].set)
            self._wake_pending = True
        except RuntimeError:  # its loop is closed
            self._async_sink = None

    def _dropped_one(self) -> None:
        self.events_dropped += 1
        if self.events_dropped in (1, 10, 100) or self.events_dropped % 1000 == 0:
            log.warning("zev_camsdk: %s: event queue full, %d events dropped", self.address, self.events_dropped)

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Iterates over the queued events (those without a callback) as they arrive; it ends when
        no event came for timeout seconds (None: never) or when the camera is closed.
        ``for ev in cam.events(timeout=5): ...``. Safe from any thread."""
        while True:
            with self._cond:
                if not self._cond.wait_for(lambda: self._queue or self._closed, timeout):
                    return
                if not self._queue:
                    return
                event = self._queue.popleft()
            yield event

    async def aevents(self, timeout: Optional[float] = None) -> AsyncIterator[Event]:
        """The asyncio form of `events()`: ``async for ev in cam.aevents(timeout=5): ...``. It
        reads the same queue; the running loop is woken through `call_soon_threadsafe`. One
        asyncio reader at a time."""
        loop = asyncio.get_running_loop()
        wake = asyncio.Event()
        with self._cond:
            # A reader whose loop was closed under it (never finished) reads nothing any more.
            if self._async_sink is not None and not self._async_sink[0].is_closed():
                raise RuntimeError("another aevents() reads this camera's events")
            self._async_sink = (loop, wake)
            self._wake_pending = False
        try:
            while True:
                with self._cond:
                    if self._queue:
                        event = self._queue.popleft()
                    elif self._closed:
                        return
                    else:
                        event = None
                        wake.clear()
                        self._wake_pending = False
                if event is None:
                    try:
                        await asyncio.wait_for(wake.wait(), timeout)
                    except asyncio.TimeoutError:
                        return
                    continue
                yield event
        finally:
            with self._cond:
                if self._async_sink is not None and self._async_sink[1] is wake:
                    self._async_sink = None


def _channels(serial: Union[bool, Iterable[int]]) -> Iterable[int]:
    if serial is True:
        return (0, 1)
    if serial is False or serial is None:
        return ()
    return [int_arg(c, "RegSerialPortEvent", "channel", 0, 1) for c in serial]


# ---- The gate screen --------------------------------------------------------------------------

_MODES = {"active": 1, "passive": 2}
_SPLITS = {"full": 1, "half": 2}
_ADVERT_SETS = {"full": 1, "half": 2, "background": 3}
_LINE_LIMITS = {0: 64, 1: 84, 2: 128}


def _choice(value: str, table: Dict[str, int], operation: str, what: str) -> int:
    if value not in table:
        raise BadParameter(2, operation, f"{what} must be one of {', '.join(table)}, not {value!r}")
    return table[value]


class Screen:
    """The camera's gate screen (`cam.screen`). Texts are UTF-8."""

    def __init__(self, core: _Core) -> None:
        self._core = core

    def show(self, page: ScreenPage) -> None:
        """Shows page (see `ScreenPage` for the limits); BadParameter when a text is too long,
        a colour is above 0xFFFFFF or there are too many lines."""
        op = "SetLcdShowInfo"
        info = N.LcdShowInfo()
        lines = [ScreenLine(line) if isinstance(line, str) else line for line in page.lines]
        most = 2 if page.plate is not None else 4
        if len(lines) > most:
            raise BadParameter(2, op, f"a page {'with a plate ' if most == 2 else ''}has at most {most} lines")
        if page.plate is not None:
            info.uiTextType = 0
            info.uiPlateColor = int_arg(page.plate_color, op, "plate_color", 0, 0xFFFFFF)
            info.aucPlateText = text_arg(page.plate, op, "plate", 18)
        else:
            info.uiTextType = 1
        for i, line in enumerate(lines):
            size = _choice(line.size, FONT_SIZES, op, "size")
            entry = info.atLineInfo[i]
            entry.uiFontSize = size
            entry.uiTextColor = int_arg(line.color, op, "color", 0, 0xFFFFFF)
            entry.aucLineText = text_arg(line.text, op, f"line {i + 1}", _LINE_LIMITS[size])
        qr = N.text_buffer(text_arg(page.qr_code, op, "qr_code")) if page.qr_code is not None else None
        voice = N.text_buffer(text_arg(page.voice, op, "voice")) if page.voice is not None else None
        self._core.call_export(op, byref(info), int(qr is not None), qr, int(voice is not None), voice)

    def clear(self) -> None:
        """Clears the text overlay (the page shown)."""
        self._core.call_export("ClearOsd")

    def set_backlight(self, level: int) -> None:
        """Backlight level 1 (dim) to 10 (bright)."""
        self._core.call_export("SetLcdBkLight", int_arg(level, "SetLcdBkLight", "level", 1, 10))

    def set_mode(self, mode: str) -> None:
        """Control mode: "active" or "passive"."""
        self._core.call_export("SetLcdCtrlMode", _choice(mode, _MODES, "SetLcdCtrlMode", "mode"))

    def set_split(self, split: str) -> None:
        """Layout: "full" or "half" screen."""
        self._core.call_export("SetSplitScreen", _choice(split, _SPLITS, "SetSplitScreen", "split"))

    def set_params(
        self, picture_switch_time: int, plate_show_time: int, inverted: bool = False, qr_background: int = 0xFFFFFF
    ) -> None:
        """Display parameters: time between advertising pictures 1 to 300, time a plate stays
        1 to 100 (the camera's units), upside down or not, QR code background 0xRRGGBB."""
        op = "SetLcdParam"
        p = N.LcdParam(
            int_arg(picture_switch_time, op, "picture_switch_time", 1, 300),
            int_arg(plate_show_time, op, "plate_show_time", 1, 100),
            1 if inverted else 0,
            int_arg(qr_background, op, "qr_background", 0, 0xFFFFFF),
        )
        self._core.call_export(op, byref(p))

    def clear_adverts(self, kind: str = "full") -> None:
        """Removes the advertising pictures of the set "full" or "half"."""
        self._core.call_export("ClearAdvertPic", _choice(kind, {"full": 1, "half": 2}, "ClearAdvertPic", "kind"))

    def upload_advert(self, path: PathLike, kind: str = "full") -> None:
        """Uploads an advertising picture: a baseline JPEG file ending in ".jpg", at most 2 MiB;
        kind "full", "half" or "background". FileRefused when the file is missing, unreadable or
        not accepted."""
        op = "UploadAdvertPic"
        self._core.call_export(op, _choice(kind, _ADVERT_SETS, op, "kind"), path_arg(path, op))
