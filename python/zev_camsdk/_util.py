"""Conversions shared by the camera and the auxiliary functions."""

from __future__ import annotations

import datetime as _dt
import os
import warnings
from typing import Any, Optional, Tuple, Union

from .errors import ZEV_ERR_PARAM, BadParameter

PathLike = Union[str, "os.PathLike[str]"]


def text_arg(value: str, operation: str, what: str, limit: Optional[int] = None) -> bytes:
    """value as UTF-8 for a C text; BadParameter for a non-text, an embedded NUL or more than limit
    bytes (the C field's size less its NUL)."""
    if not isinstance(value, str):
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} must be a str, not {type(value).__name__}")
    try:
        raw = value.encode("utf-8")
    except UnicodeEncodeError:  # a lone surrogate, as os.fsdecode makes of undecodable bytes
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} is no valid text (a lone surrogate)") from None
    if b"\0" in raw:
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} contains a NUL character")
    if limit is not None and len(raw) > limit:
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} is {len(raw)} bytes of UTF-8, at most {limit} fit")
    return raw


def bytes_arg(data: Any, operation: str, what: str) -> bytes:
    """data (bytes, bytearray, memoryview or a sequence of byte values) as bytes; BadParameter for
    an int, which bytes() would silently turn into that many NUL bytes."""
    if isinstance(data, int):
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} must be bytes, not {type(data).__name__}")
    return bytes(data)


def path_arg(path: PathLike, operation: str) -> bytes:
    """A file path in the file system's encoding, as the library opens it."""
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise BadParameter(ZEV_ERR_PARAM, operation, "the path contains a NUL character")
    return raw


def int_arg(value: int, operation: str, what: str, low: int, high: int) -> int:
    """value if it is an int within low..high, else BadParameter. A float is refused, never cut
    (gpio(1.5) would read input 1), and so is a bool (an int to Python, a flag to the caller)."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} {value} is outside {low} to {high}")
    return int(value)


class Renamed:
    """An attribute's old name, for one release: reading it warns (DeprecationWarning) and reads
    the new name, a dotted path ("vehicle.type") or a method to call ("get_time()")."""

    def __init__(self, new: str) -> None:
        self.new = new
        self.old = ""

    def __set_name__(self, owner: type, name: str) -> None:
        self.old = f"{owner.__name__}.{name}"

    def __get__(self, obj: Any, owner: Optional[type] = None) -> Any:
        if obj is None:
            return self
        # stacklevel 2: the line that read the old name
        warnings.warn(f"{self.old} is deprecated and goes in the next release; use {self.new}", DeprecationWarning, 2)
        value = obj
        for part in self.new.rstrip("()").split("."):
            value = getattr(value, part)
        return value() if self.new.endswith("()") else value

    def __set__(self, obj: Any, value: Any) -> None:
        # Read-only, as the properties were: an assignment taken would set nothing on the camera
        # and hide what the old name reads.
        raise AttributeError(f"{self.old} is read-only (and deprecated); use {self.new}")


def make_datetime(fields: Tuple[int, int, int, int, int, int]) -> Optional[_dt.datetime]:
    """An aware datetime from the camera's local (year, month, day, hour, minute, second), read in
    this host's time zone as the bridge and zevcam do; None when they are no valid date."""
    try:
        naive = _dt.datetime(*fields)
    except (ValueError, OverflowError):
        return None
    try:
        return naive.astimezone()
    except (ValueError, OverflowError, OSError):  # beyond what the C library's local time covers
        return naive.replace(tzinfo=_dt.datetime.now().astimezone().tzinfo)
