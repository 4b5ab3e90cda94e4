"""The package's records: settings passed to and read from the camera, and the events it pushes.
Events are plain copies, made before the library's callback returns: keep them as long as you like."""

from __future__ import annotations

import datetime as _dt
import enum
from dataclasses import dataclass, field
from typing import Optional, Sequence, Tuple, Union

TRIGGER_TYPES = {0: "video", 1: "hardware", 2: "software", 3: "snapshot"}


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


@dataclass(frozen=True)
class PlateResult:
    """One recognition.

    In "together" delivery (the default) it carries both pictures (empty bytes when that picture
    is switched off). In "apart" delivery it comes without pictures; they follow as a
    `PlatePictures` event with the same `record_id`, which is 0 in "together" delivery.
    `time` is the capture time in the camera's local time (naive), or None when the camera sent
    no valid date (`raw_time` then holds the six numbers as sent). `trigger` is one of "video",
    "hardware", "software", "snapshot"."""

    plate: str
    color: str
    confidence: float
    time: Optional[_dt.datetime]
    rect: Rect
    trigger: str
    full_picture: bytes = b""
    plate_picture: bytes = b""
    record_id: int = 0
    is_false_plate: bool = False
    plate_type: int = 0
    vehicle_type: int = 0
    vehicle_color: int = 0
    vehicle_dir: int = 0
    brand: str = ""
    sub_brand: str = ""
    product_year: str = ""
    raw_time: Tuple[int, int, int, int, int, int] = (0, 0, 0, 0, 0, 0)


@dataclass(frozen=True)
class PlatePictures:
    """The pictures of a recognition in "apart" delivery; `record_id` pairs them with their
    `PlateResult`. Either picture may be empty when it is switched off."""

    record_id: int
    time: Optional[_dt.datetime]
    full_picture: bytes
    plate_picture: bytes


@dataclass(frozen=True)
class IoEvent:
    """A GPIO input changed: the levels (0 or 1) of the inputs the camera reported, input 1 first."""

    inputs: Tuple[int, ...]


@dataclass(frozen=True)
class SerialEvent:
    """Bytes received on an RS485 port: `channel` 0 is "RS485-1", 1 is "RS485-2"."""

    channel: int
    data: bytes


@dataclass(frozen=True)
class StatusChange:
    """The connection went offline (dropped) or online again (re-opened and logged in). Not sent
    for the Camera's own connect and close."""

    online: bool


Event = Union[PlateResult, PlatePictures, IoEvent, SerialEvent, StatusChange]


class LoginRefusal(enum.IntEnum):
    """How a login ended (ZevCamStats.loginRefusal, ZEV_LOGIN_* in the C header)."""

    OK = 0  #: logged in, or no login tried yet
    BAD_CREDENTIALS = 1  #: the camera refused the user or password
    REFUSED = 2  #: the camera refused the login for another reason
    NO_ANSWER = 3  #: no login reply came, or it could not be sent


@dataclass(frozen=True)
class Stats:
    """Counters of one connection since it was opened (see ZevCamStats in the C header)."""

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
