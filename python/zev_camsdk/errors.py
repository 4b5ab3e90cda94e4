"""The library's result codes as exceptions: one `CameraError` with `.code` and `.meaning`, and a
subclass for each kind of failure a caller acts on."""

from __future__ import annotations

from typing import Dict, Type

MEANINGS: Dict[int, str] = {
    0: "success",
    1: "NULL handle (auxiliary functions: NULL camera address)",
    2: "a parameter is NULL or out of range",
    3: "out of memory",
    4: "sending the command failed",
    5: "no reply within the time-out (3 s)",
    6: "the camera answered with an error, or an unexpected or empty reply",
    8: "not connected (not logged in), or connecting failed",
    9: "the reply is not JSON or lacks a needed field",
    10: "the file to upload does not exist",
    11: "the picture file cannot be opened",
    12: "the file is refused (name, extension, size or content)",
    13: "not supported",
}


class CameraError(Exception):
    """A call of the library failed. `code` is the library's result code, `meaning` its text and
    `operation` the call that failed (such as "GetTime")."""

    def __init__(self, code: int, operation: str = "", detail: str = "") -> None:
        self.code = code
        self.meaning = MEANINGS.get(code, f"unknown result code {code}")
        self.operation = operation
        text = f"{operation}: " if operation else ""
        text += detail if detail else f"{self.meaning} ({code})"
        super().__init__(text)


class NotConnected(CameraError):
    """Codes 8 and 1: the camera is not logged in (offline, unreachable, login refused), or the
    Camera has been closed."""


class LoginRefused(NotConnected):
    """Code 8 from a connect that the camera answered with a refusal: `bad_credentials` is True
    when it named the user or password wrong, False when it refused for another reason. A camera
    that does not answer at all raises plain NotConnected."""

    def __init__(self, code: int = 8, operation: str = "", detail: str = "", bad_credentials: bool = True) -> None:
        self.bad_credentials = bad_credentials
        super().__init__(code, operation, detail)


class Timeout(CameraError):
    """Code 5: the camera did not answer within the library's time-out (3 s)."""


class Refused(CameraError):
    """Code 6: the camera answered with an error, or with an unexpected or empty reply."""


class BadParameter(CameraError, ValueError):
    """Code 2: an argument is out of its range; nothing was sent. Also raised before the call for
    values that cannot be represented (a text too long for its field)."""


class Unsupported(CameraError):
    """Code 13: the camera does not support the function."""


class FileRefused(CameraError):
    """Codes 10, 11 and 12: the file to upload does not exist (10), cannot be opened (11), or is
    refused for its name, extension, size or content (12)."""


_CLASSES: Dict[int, Type[CameraError]] = {
    1: NotConnected,
    2: BadParameter,
    5: Timeout,
    6: Refused,
    8: NotConnected,
    10: FileRefused,
    11: FileRefused,
    12: FileRefused,
    13: Unsupported,
}


def error_for(code: int, operation: str = "", detail: str = "") -> CameraError:
    """The exception for a non-zero result code."""
    return _CLASSES.get(code, CameraError)(code, operation, detail)


def check(code: int, operation: str) -> None:
    """Raises the exception for code unless it is 0."""
    if code != 0:
        raise error_for(code, operation)
