"""Conversions shared by the camera and the auxiliary functions."""

from __future__ import annotations

import datetime as _dt
import os
from typing import Any, Optional, Tuple, Union

from .errors import BadParameter

PathLike = Union[str, "os.PathLike[str]"]


def text_arg(value: str, operation: str, what: str, limit: Optional[int] = None) -> bytes:
    """value as UTF-8 for a C text; BadParameter for a non-text, an embedded NUL or more than limit
    bytes (the C field's size less its NUL)."""
    if not isinstance(value, str):
        raise BadParameter(2, operation, f"{what} must be a str, not {type(value).__name__}")
    try:
        raw = value.encode("utf-8")
    except UnicodeEncodeError:  # a lone surrogate, as os.fsdecode makes of undecodable bytes
        raise BadParameter(2, operation, f"{what} is no valid text (a lone surrogate)") from None
    if b"\0" in raw:
        raise BadParameter(2, operation, f"{what} contains a NUL character")
    if limit is not None and len(raw) > limit:
        raise BadParameter(2, operation, f"{what} is {len(raw)} bytes of UTF-8, at most {limit} fit")
    return raw


def bytes_arg(data: Any, operation: str, what: str) -> bytes:
    """data (bytes, bytearray, memoryview or a sequence of byte values) as bytes; BadParameter for
    an int, which bytes() would silently turn into that many NUL bytes."""
    if isinstance(data, int):
        raise BadParameter(2, operation, f"{what} must be bytes, not {type(data).__name__}")
    return bytes(data)


def path_arg(path: PathLike, operation: str) -> bytes:
    """A file path in the file system's encoding, as the library opens it."""
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise BadParameter(2, operation, "the path contains a NUL character")
    return raw


def int_arg(value: int, operation: str, what: str, low: int, high: int) -> int:
    """value if it is an int within low..high, else BadParameter. A float is refused, never cut
    (gpio(1.5) would read input 1), and so is a bool (an int to Python, a flag to the caller)."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise BadParameter(2, operation, f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise BadParameter(2, operation, f"{what} {value} is outside {low} to {high}")
    return int(value)


def make_datetime(fields: Tuple[int, int, int, int, int, int]) -> Optional[_dt.datetime]:
    """A naive datetime from (year, month, day, hour, minute, second), or None when they are no
    valid date."""
    try:
        return _dt.datetime(*fields)
    except (ValueError, OverflowError):
        return None
