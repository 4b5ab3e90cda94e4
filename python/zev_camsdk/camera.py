"""`Camera`: one connection to a camera, its commands, its gate screen and its events.

Calls that ask the camera are methods (`get_time()`); what the library knows locally is a
property (`online`, `stats`). The library's callbacks, the handle's lifetime and the event queue
live in `_callbacks`, `_lifecycle` and `_events`; the screen in `screen`."""

from __future__ import annotations

import ctypes
import datetime as _dt
import weakref
from ctypes import byref, c_int
from typing import Any, AsyncIterator, Callable, Iterable, Iterator, Optional, Union

from . import _callbacks as C
from . import _native as N
from ._events import EventQueue
from ._lifecycle import FORKED, Connecting, Core, connects, exit_state, keys, open_cores, open_lock, registry
from ._lifecycle import registry_lock
from ._util import Renamed, bytes_arg, int_arg, make_datetime, text_arg
from .errors import (
    ZEV_ERR_HANDLE,
    ZEV_ERR_NOT_CONNECTED,
    ZEV_ERR_PARAM,
    ZEV_ERR_PARSE,
    BadParameter,
    CameraError,
    LoginRefused,
    NotConnected,
    error_for,
)
from .screen import Screen
from .types import (
    Event,
    IoEvent,
    LoginRefusal,
    Ntp,
    PlatePictures,
    PlateResult,
    SerialEvent,
    Stats,
    StatusChange,
)

EventCallback = Callable[[Any], None]
_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1
_LOGIN_VALUES = {v.value for v in LoginRefusal}
_STATUS_ONLINE = 1  # ZEV_STATUS_ONLINE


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
        self._events = EventQueue(address, int_arg(queue_size, "Camera", "queue_size", 1, 10**7))

        addr = text_arg(address, "Connect", "address")
        name = text_arg(user, "Connect", "user")
        secret = text_arg(password, "Connect", "password")
        lib = N.library()
        if N.forked_child():
            self._events.end()
            raise NotConnected(ZEV_ERR_NOT_CONNECTED, "Connect", FORKED)
        with connects:
            if exit_state["exiting"]:
                self._events.end()
                raise NotConnected(ZEV_ERR_NOT_CONNECTED, "Connect", "the interpreter is exiting")
            exit_state["connecting"] += 1
        try:
            self._open(lib, addr, name, secret, full_picture, plate_picture, together)
        finally:
            with connects:
                exit_state["connecting"] -= 1
                connects.notify_all()

    def _open(
        self, lib: Any, addr: bytes, name: bytes, secret: bytes, full_picture: bool, plate_picture: bool, together: bool
    ) -> None:
        address = self.address
        key = next(keys)
        with registry_lock:
            registry[key] = weakref.ref(self)
        connecting = Connecting()
        core: Optional[Core] = None
        try:
            handle, code = connecting.run(
                lib, addr, name, secret, int(bool(full_picture)), int(bool(plate_picture)), 0 if together else 1
            )
            if handle:
                core = Core(handle, key, address)
                with open_lock:
                    open_cores.add(core)
                self._core = core
                #: the gate screen
                self.screen = Screen(core)
                self._finalizer = weakref.finalize(self, core.release, True)
                self._finalizer.atexit = False  # the exit hook closes it, before Fini
                user_data = ctypes.c_void_p(key)
                lib.ZEV_CAMSDK_SetCamStatusCallback(handle, C.on_status, user_data)
                lib.ZEV_CAMSDK_SetLprRltEventCallback(handle, C.on_lpr, user_data)
                lib.ZEV_CAMSDK_SetLprInfoEventCallback(handle, C.on_lpr_info, user_data)
                lib.ZEV_CAMSDK_SetLprPicEventCallback(handle, C.on_lpr_pic, user_data)
                lib.ZEV_CAMSDK_SetSerialPortEventCallback(handle, C.on_serial, user_data)
        except BaseException:  # a KeyboardInterrupt: what was made is disconnected
            with registry_lock:
                registry.pop(key, None)
            self._events.end()
            if core is not None:
                core.release()
            else:
                connecting.give_up(lib)
            raise
        if not handle:
            with registry_lock:
                registry.pop(key, None)
            self._events.end()
            code = code or ZEV_ERR_NOT_CONNECTED
            refusal = lib.ZEV_CAMSDK_GetLastLoginRefusal(addr) if code == ZEV_ERR_NOT_CONNECTED else LoginRefusal.OK
            if refusal in (LoginRefusal.BAD_CREDENTIALS, LoginRefusal.REFUSED):
                bad = refusal == LoginRefusal.BAD_CREDENTIALS
                why = "wrong user or password" if bad else "refused by the camera"
                raise LoginRefused(code, "Connect", f"{address}: login refused: {why} ({code})", bad)
            raise error_for(code, "Connect", f"{address}: {N.result_text(code)} ({code})")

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
        self._events.discard()  # until here, events still arrive and are read

    def _end_iterators(self) -> None:
        self._events.end()

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._events.closed else "open"
        return f"<zev_camsdk.Camera {self.address} {state}>"

    @property
    def handle(self) -> int:
        """The C handle, for calling exports of the library directly (see `zev_camsdk.library`)."""
        h = self._core.handle
        if h is None:
            raise NotConnected(ZEV_ERR_HANDLE, "handle", "the camera has been closed")
        return h

    @property
    def online(self) -> bool:
        """True while the connection is open and logged in."""
        status = c_int(0)
        self._core.call("GetStatus", byref(status))
        return status.value == _STATUS_ONLINE

    @property
    def stats(self) -> Stats:
        """The connection's counters (see `Stats`)."""
        s = N.ZevCamStats()
        self._core.call("GetStats", byref(s))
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
            s.reportsMalformed,
            s.reportsTooLarge,
        )

    # ---- time, time zone, NTP ----

    def get_time(self) -> _dt.datetime:
        """The camera's clock: its local time, read in this host's time zone (an aware datetime,
        as plate results' times are); CameraError when it reads no valid date."""
        t = N.CamTime()
        self._core.call("GetTime", byref(t))
        when = make_datetime(C._time_fields(t))
        if when is None:
            raise CameraError(ZEV_ERR_PARSE, "GetTime", f"the camera's clock reads no valid date: {C._time_fields(t)}")
        return when

    def set_time(self, when: _dt.datetime) -> None:
        """Sets the camera's clock to when, to the second. An aware datetime is converted to this
        host's local time first; a naive one is taken as the camera's local time."""
        if not isinstance(when, _dt.datetime):
            raise BadParameter(ZEV_ERR_PARAM, "SetTime", "set_time takes a datetime")
        if when.tzinfo is not None:
            when = when.astimezone().replace(tzinfo=None)
        t = N.CamTime(when.year, when.month, when.day, when.hour, when.minute, when.second)
        self._core.call("SetTime", byref(t))

    def get_timezone(self) -> str:
        """The camera's time zone text (such as "Asia/Shanghai")."""
        buf = ctypes.create_string_buffer(512)
        self._core.call("GetTimeZone", buf)
        return N.decode(buf.raw)

    def set_timezone(self, zone: str) -> None:
        """Sets the camera's time zone text."""
        self._core.call("SetTimeZone", text_arg(zone, "SetTimeZone", "zone", 511))

    def get_ntp(self) -> Ntp:
        """The camera's NTP settings."""
        n = N.CamNtp()
        self._core.call("GetNTP", byref(n))
        return Ntp(bool(n.enable), n.syncPeriod, n.syncDiff, n.port, N.decode(n.server))

    def set_ntp(self, ntp: Ntp) -> None:
        """Sets the NTP settings: sync_period 10 to 3600, sync_diff at least 2, port 0 to 65535,
        server at most 120 characters."""
        op = "SetNTP"
        server = text_arg(ntp.server, op, "server", 127)
        # The library checks the ranges; a C int must hold the numbers (ctypes would wrap them).
        numbers = [int_arg(getattr(ntp, f), op, f, _INT_MIN, _INT_MAX) for f in ("sync_period", "sync_diff", "port")]
        n = N.CamNtp(int(bool(ntp.enabled)), *numbers, server)
        self._core.call("SetNTP", byref(n))

    # ---- device control and user data ----

    def gpio(self, number: int) -> bool:
        """The level of GPIO input number (1 to 4)."""
        value = c_int(0)
        self._core.call("GetGpioVal", int_arg(number, "GetGpioVal", "number", 1, 4), byref(value))
        return value.value != 0

    def set_gpio(self, number: int, on: bool) -> None:
        """Switches GPIO output number (1 to 4) on or off (output 1 usually opens the barrier)."""
        self._core.call("SetGpioVal", int_arg(number, "SetGpioVal", "number", 1, 4), 1 if on else 0)

    def trigger(self) -> None:
        """Software trigger: the camera recognises what it sees now and pushes a plate result."""
        self._core.call("Trigger")

    def capture(self) -> None:
        """Software snapshot: the camera pushes a plate result with its pictures."""
        self._core.call("Capture")

    def reboot(self) -> None:
        """Reboots the camera; the connection drops and comes back by itself."""
        self._core.call("Reboot")

    def get_user_data(self) -> bytes:
        """The camera's block of user data (at most about 700 bytes come back)."""
        buf = (ctypes.c_ubyte * 4096)()
        length = c_int(0)
        self._core.call("ReadUserData", buf, len(buf), byref(length))
        return bytes(buf[: max(0, min(length.value, len(buf)))])

    def set_user_data(self, data: bytes) -> None:
        """Writes the camera's block of user data (1 byte or more)."""
        data = bytes_arg(data, "WriteUserData", "user data")
        if not data:
            raise BadParameter(ZEV_ERR_PARAM, "WriteUserData", "user data needs at least one byte")
        self._core.call("WriteUserData", N.byte_buffer(data), len(data))

    # The properties that asked the camera before they were methods, for one release.
    time = Renamed("get_time()")
    timezone = Renamed("get_timezone()")
    ntp = Renamed("get_ntp()")
    user_data = Renamed("get_user_data()")

    # ---- subscriptions and result delivery ----

    def subscribe(self, plates: bool = True, io: bool = True, serial: Union[bool, Iterable[int]] = True) -> None:
        """Asks the camera to push plate results, GPIO input changes and RS485 data (serial: True
        for both ports, or the channels, 0 "RS485-1" and 1 "RS485-2"). The camera keeps the
        subscriptions; the library does not repeat them after a reconnect."""
        if plates:
            self._core.call("RegLprResultEvent")
        if io:
            self._core.call("RegIOEvent", C.on_io, ctypes.c_void_p(self._core.key))
        for channel in _channels(serial):
            self._core.call("RegSerialPortEvent", channel)

    def unsubscribe(self, plates: bool = True, io: bool = True, serial: Union[bool, Iterable[int]] = True) -> None:
        """Cancels the subscriptions named (as `subscribe`)."""
        if plates:
            self._core.call("UnregLprResultEvent")
        if io:
            self._core.call("UnregIOEvent")
        for channel in _channels(serial):
            self._core.call("UnregSerialPortEvent", channel)

    def set_result_delivery(self, full: bool = True, plate: bool = True, together: bool = True) -> None:
        """Chooses the pictures sent with plate results and the delivery: together (one
        `PlateResult` with its pictures) or apart (a `PlateResult` without pictures, then a
        `PlatePictures` with the same record_id). Kept across reconnects."""
        self._core.call("SetLprResultSendType", int(bool(full)), int(bool(plate)), 0 if together else 1)

    def broadcast(self, files: Iterable[str]) -> None:
        """Plays audio files of the camera's audio directory, in order (names without ";", ",",
        blanks, tabs or newlines)."""
        names = [files] if isinstance(files, str) else list(files)
        for name in names:
            if not isinstance(name, str) or not name or any(c in name for c in ";, \t\n\r"):
                raise BadParameter(ZEV_ERR_PARAM, "Broadcast", f"not a file name: {name!r}")
        self._core.call("Broadcast", text_arg(";".join(names), "Broadcast", "files"))

    # ---- events ----

    @property
    def events_dropped(self) -> int:
        """Events dropped from the queue because it was full."""
        return self._events.dropped

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Iterates over the queued events (those without a callback) as they arrive; it ends when
        no event came for timeout seconds (None: never) or when the camera is closed.
        ``for ev in cam.events(timeout=5): ...``. Safe from any thread."""
        return self._events.events(timeout)

    def aevents(self, timeout: Optional[float] = None) -> AsyncIterator[Event]:
        """The asyncio form of `events()`: ``async for ev in cam.aevents(timeout=5): ...``. It
        reads the same queue; the running loop is woken through `call_soon_threadsafe`. One
        asyncio reader at a time."""
        return self._events.aevents(timeout)


def _channels(serial: Union[bool, Iterable[int]]) -> Iterable[int]:
    if serial is True:
        return (0, 1)
    if serial is False or serial is None:
        return ()
    return [int_arg(c, "RegSerialPortEvent", "channel", 0, 1) for c in serial]


