"""The package's records: settings passed to and read from the camera, and the events it pushes.
Events are plain copies, made before the library's callback returns: keep them as long as you like."""

from __future__ import annotations

import datetime as _dt
import enum
import math
from dataclasses import dataclass, field
from typing import Any, Dict, Optional, Sequence, Tuple, Union

from ._util import Renamed

#: trigger numbers of plate results and their names ("unknown" for any other number)
TRIGGER_NAMES = {0: "video", 1: "hardware", 2: "software", 3: "snapshot"}

def trigger_name(trigger: int) -> str:
    return TRIGGER_NAMES.get(trigger, "unknown")


def iso_time(when: Optional[_dt.datetime]) -> Optional[str]:
    """A camera's time as "2026-12-25T08:30:05+08:00" (None stays None)."""
    return when.isoformat() if when is not None else None


def iso_received(when: Optional[_dt.datetime]) -> Optional[str]:
    """A time this host took as "2026-12-25T08:30:05.123+08:00"."""
    return when.isoformat(timespec="milliseconds") if when is not None else None


@dataclass
class Ntp:
    """NTP settings. `sync_period` 10 to 3600, `sync_diff` at least 2, `port` 0 to 65535, `server`
    at most 120 characters."""

    enabled: bool = False
    sync_period: int = 600
    sync_diff: int = 2
    port: int = 123
    server: str = ""


@dataclass(frozen=True)
class Rect:
    """The plate's rectangle in the full picture (pixels; the low 16 bits of the camera's numbers)."""

    left: int
    top: int
    right: int
    bottom: int

    def to_dict(self) -> Dict[str, int]:
        return {"left": self.left, "top": self.top, "right": self.right, "bottom": self.bottom}


@dataclass(frozen=True)
class Vehicle:
    """What the camera says of the vehicle: its type, colour and direction numbers, and its brand,
    model and year texts (empty when the camera does not tell)."""

    type: int = 0
    color: int = 0
    direction: int = 0
    brand: str = ""
    model: str = ""
    year: str = ""

    def to_dict(self) -> Dict[str, Any]:
        return {
            "type": self.type,
            "color": self.color,
            "direction": self.direction,
            "brand": self.brand,
            "model": self.model,
            "year": self.year,
        }


class _Received:
    """A record this host received: `received`, an aware datetime of this host's local time, made
    when asked for (the event thread only takes the clock); None when `received_at` is 0 or no
    time a datetime can hold."""

    received_at: float

    @property
    def received(self) -> Optional[_dt.datetime]:
        if not self.received_at:
            return None
        try:
            return _dt.datetime.fromtimestamp(self.received_at, _dt.timezone.utc).astimezone()
        except (ValueError, OverflowError, OSError):  # NaN, or beyond the years a datetime holds
            return None


class _WithPictures(_Received):
    """A record carrying a recognition's pictures: their sizes, and a repr that shows the sizes in
    their place (a printed event is a line, not 70 KB of bytes)."""

    full_picture: bytes
    plate_picture: bytes
    _shown: Tuple[str, ...] = ()

    @property
    def full_size(self) -> int:
        return len(self.full_picture)

    @property
    def crop_size(self) -> int:
        return len(self.plate_picture)

    def __repr__(self) -> str:
        parts = [f"{f}={getattr(self, f)!r}" for f in self._shown]
        parts += [f"full_size={self.full_size}", f"crop_size={self.crop_size}"]
        return f"{type(self).__name__}({', '.join(parts)})"


@dataclass(frozen=True, repr=False)
class PlateResult(_WithPictures):
    """One recognition.

    In "together" delivery (the default) it carries both pictures (empty bytes when that picture
    is switched off): `full_picture` the scene, `plate_picture` the plate close-up, their sizes
    `full_size` and `crop_size`. In "apart" delivery it comes without pictures; they follow as a
    `PlatePictures` event with the same `record_id`, which is None in "together" delivery.
    `time` is the capture time, the camera's local time read in this host's time zone (an aware
    datetime), or None when the camera sent no valid date (`raw_time` then holds the six numbers
    as sent); `received` is when this host received it. `trigger` is the camera's number, and
    `trigger_name` one of "video", "hardware", "software", "snapshot" or "unknown". `camera` is
    the address of the camera that sent it. `to_dict()` gives the form of zevcam --json and of
    the bridge's MQTT payload."""

    plate: str
    color: str
    confidence: float
    time: Optional[_dt.datetime]
    rect: Rect
    trigger: int
    full_picture: bytes = b""
    plate_picture: bytes = b""
    record_id: Optional[int] = None
    false_plate: bool = False
    plate_type: int = 0
    vehicle: Vehicle = Vehicle()
    received_at: float = 0.0  #: when this host received it, POSIX seconds (0: not received)
    camera: str = ""
    raw_time: Tuple[int, int, int, int, int, int] = (0, 0, 0, 0, 0, 0)

    _shown = (
        "camera", "record_id", "plate", "color", "confidence", "false_plate", "plate_type", "time", "received",
        "rect", "vehicle", "trigger",
    )

    @property
    def trigger_name(self) -> str:
        return trigger_name(self.trigger)

    def to_dict(self) -> Dict[str, Any]:
        """The JSON form (pictures as their sizes, times as ISO 8601 texts)."""
        return {
            "camera": self.camera,
            "record_id": self.record_id,
            "plate": self.plate,
            "color": self.color,
            # two decimals as the camera reports them; a number JSON cannot hold is null
            "confidence": round(self.confidence, 2) if math.isfinite(self.confidence) else None,
            "false_plate": self.false_plate,
            "plate_type": self.plate_type,
            "time": iso_time(self.time),
            "received": iso_received(self.received),
            "rect": self.rect.to_dict(),
            "vehicle": self.vehicle.to_dict(),
            "trigger": self.trigger,
            "trigger_name": self.trigger_name,
            "full_size": self.full_size,
            "crop_size": self.crop_size,
        }

    # The old names, for one release.
    is_false_plate = Renamed("false_plate")
    vehicle_type = Renamed("vehicle.type")
    vehicle_color = Renamed("vehicle.color")
    vehicle_dir = Renamed("vehicle.direction")
    brand = Renamed("vehicle.brand")
    sub_brand = Renamed("vehicle.model")
    product_year = Renamed("vehicle.year")


@dataclass(frozen=True, repr=False)
class PlatePictures(_WithPictures):
    """The pictures of a recognition in "apart" delivery; `record_id` pairs them with their
    `PlateResult`. Either picture may be empty when it is switched off."""

    record_id: int
    time: Optional[_dt.datetime]
    full_picture: bytes
    plate_picture: bytes
    received_at: float = 0.0  #: when this host received it, POSIX seconds (0: not received)
    camera: str = ""

    _shown = ("camera", "record_id", "time", "received")

    def to_dict(self) -> Dict[str, Any]:
        return {
            "camera": self.camera,
            "record_id": self.record_id,
            "time": iso_time(self.time),
            "received": iso_received(self.received),
            "full_size": self.full_size,
            "crop_size": self.crop_size,
        }


@dataclass(frozen=True)
class IoEvent(_Received):
    """A GPIO input changed: `count` inputs reported, their levels (0 or 1) in `inputs`, input 1
    first (at most four)."""

    inputs: Tuple[int, ...]
    count: int = 0
    received_at: float = 0.0  #: when this host received it, POSIX seconds (0: not received)
    camera: str = ""

    def to_dict(self) -> Dict[str, Any]:
        return {
            "camera": self.camera,
            "count": self.count,
            "inputs": list(self.inputs),
            "received": iso_received(self.received),
        }


@dataclass(frozen=True)
class SerialEvent(_Received):
    """Bytes received on an RS485 port: `channel` 0 is `port` "RS485-1", 1 is "RS485-2"."""

    channel: int
    data: bytes
    received_at: float = 0.0  #: when this host received it, POSIX seconds (0: not received)
    camera: str = ""

    @property
    def port(self) -> str:
        return "RS485-1" if self.channel == 0 else "RS485-2"

    @property
    def length(self) -> int:
        return len(self.data)

    def to_dict(self) -> Dict[str, Any]:
        """The JSON form: data as upper-case hexadecimal text."""
        return {
            "camera": self.camera,
            "channel": self.channel,
            "port": self.port,
            "data": self.data.hex().upper(),
            "length": self.length,
            "received": iso_received(self.received),
        }


@dataclass(frozen=True)
class StatusChange(_Received):
    """The connection went offline (dropped) or online again (re-opened and logged in); `state` is
    "online" or "offline". Not sent for the Camera's own connect and close."""

    online: bool
    received_at: float = 0.0  #: when this host received it, POSIX seconds (0: not received)
    camera: str = ""

    @property
    def state(self) -> str:
        return "online" if self.online else "offline"

    def to_dict(self) -> Dict[str, Any]:
        return {"camera": self.camera, "state": self.state, "received": iso_received(self.received)}


Event = Union[PlateResult, PlatePictures, IoEvent, SerialEvent, StatusChange]


class LoginRefusal(enum.IntEnum):
    """How a login ended (ZevCamStats.loginRefusal, ZEV_LOGIN_* in the C header)."""

    OK = 0  #: logged in, or no login tried yet
    BAD_CREDENTIALS = 1  #: the camera refused the user or password
    REFUSED = 2  #: the camera refused the login for another reason
    NO_ANSWER = 3  #: no login reply came, or it could not be sent


@dataclass(frozen=True)
class Stats:
    """Counters of one connection since it was opened (see ZevCamStats in the C header): reports
    that reached a callback and reports lost, by kind for a full queue (`*_dropped`) and by reason
    otherwise."""

    lpr_delivered: int
    lpr_dropped: int
    io_delivered: int
    io_dropped: int
    serial_delivered: int
    serial_dropped: int
    status_changes: int
    reconnects: int
    login_failures: int
    commands_sent: int
    commands_timed_out: int
    bytes_received: int
    #: how the last login ended, a re-login after a reconnect included (a `LoginRefusal`)
    login_refusal: int = 0
    #: reports of any kind dropped as malformed (unparsable, lying lengths)
    reports_malformed: int = 0
    #: reports of any kind dropped for being over 1 MiB
    reports_too_large: int = 0


@dataclass(frozen=True)
class NetConfig:
    """The camera's network settings as read on the auxiliary channel."""

    address: str
    netmask: str
    gateway: str
    device_id: str


FONT_SIZES = {"large": 0, "medium": 1, "small": 2}


@dataclass
class ScreenLine:
    """One text line of a screen page: UTF-8 `text` of at most 64 bytes in "large", 84 in
    "medium", 128 in "small" (a Chinese character takes 3; two-byte characters such as "é" are
    refused by the camera); `color` 0xRRGGBB."""

    text: str = ""
    size: str = "large"
    color: int = 0xFFFFFF


@dataclass
class ScreenPage:
    """A page for the gate screen.

    With `plate` set (at most 18 bytes of UTF-8) the page shows the plate in `plate_color` and at
    most two `lines`; without it, at most four free lines. A line may be given as a plain text
    (large, white). `qr_code` is a text (an URL) shown as a QR code, `voice` a text the camera
    speaks."""

    lines: Sequence[Union[ScreenLine, str]] = field(default_factory=list)
    plate: Optional[str] = None
    plate_color: int = 0x00FF00
    qr_code: Optional[str] = None
    voice: Optional[str] = None
