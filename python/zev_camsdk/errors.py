"""The library's result codes, by name, and as exceptions: one `CameraError` with `.code`, `.name`
and `.meaning` (the library's own text for the code), and a subclass for each kind of failure a
caller acts on. Each subclass also derives from the builtin exception it means, so that
``except TimeoutError`` or ``except ConnectionError`` catch what they say."""

from __future__ import annotations

import enum
from typing import Any, Dict, Type

from . import _native as N


class ResultCode(enum.IntEnum):
    """The result codes of the C header, under the header's names."""

    ZEV_OK = 0
    ZEV_ERR_HANDLE = 1
    ZEV_ERR_PARAM = 2
    ZEV_ERR_NOMEM = 3
    ZEV_ERR_SEND = 4
    ZEV_ERR_TIMEOUT = 5
    ZEV_ERR_CAMERA = 6
    ZEV_ERR_NOT_CONNECTED = 8
    ZEV_ERR_PARSE = 9
    ZEV_ERR_FILE_MISSING = 10
    ZEV_ERR_FILE_OPEN = 11
    ZEV_ERR_FILE_REFUSED = 12
    ZEV_ERR_UNSUPPORTED = 13


ZEV_OK = ResultCode.ZEV_OK
ZEV_ERR_HANDLE = ResultCode.ZEV_ERR_HANDLE
ZEV_ERR_PARAM = ResultCode.ZEV_ERR_PARAM
ZEV_ERR_NOMEM = ResultCode.ZEV_ERR_NOMEM
ZEV_ERR_SEND = ResultCode.ZEV_ERR_SEND
ZEV_ERR_TIMEOUT = ResultCode.ZEV_ERR_TIMEOUT
ZEV_ERR_CAMERA = ResultCode.ZEV_ERR_CAMERA
ZEV_ERR_NOT_CONNECTED = ResultCode.ZEV_ERR_NOT_CONNECTED
ZEV_ERR_PARSE = ResultCode.ZEV_ERR_PARSE
ZEV_ERR_FILE_MISSING = ResultCode.ZEV_ERR_FILE_MISSING
ZEV_ERR_FILE_OPEN = ResultCode.ZEV_ERR_FILE_OPEN
ZEV_ERR_FILE_REFUSED = ResultCode.ZEV_ERR_FILE_REFUSED
ZEV_ERR_UNSUPPORTED = ResultCode.ZEV_ERR_UNSUPPORTED


def code_name(code: int) -> str:
    """"ZEV_ERR_TIMEOUT" for 5; a code the header does not list is named by its number."""
    try:
        return ResultCode(code).name
    except ValueError:
        return str(code)


class CameraError(Exception):
    """A call of the library failed. `code` is the library's result code, `name` its name in the
    C header ("ZEV_ERR_TIMEOUT"), `meaning` the library's text for it (ZEV_CAMSDK_ResultText) and
    `operation` the call that failed (such as "GetTime")."""

    def __init__(self, code: int, operation: str = "", detail: str = "") -> None:
        self.code = code
        self.operation = operation
        self.detail = detail
        text = f"{operation}: " if operation else ""
        text += detail if detail else f"{self.meaning} ({code})"
        super().__init__(text)

    @property
    def name(self) -> str:
        return code_name(self.code)

    @property
    def meaning(self) -> str:
        return N.result_text(self.code)

    def __reduce__(self) -> Any:
        # Built again from its parts (the default would pass the message as the code).
        return (type(self), (self.code, self.operation, self.detail), self.__dict__)

    def to_dict(self) -> Dict[str, object]:
        """{"code", "name", "meaning"}: the form zevcam --json and the bridge give a result."""
        return {"code": int(self.code), "name": self.name, "meaning": self.meaning}


class NotConnected(CameraError, ConnectionError):
    """Codes 8 and 1: the camera is not logged in (offline, unreachable, login refused), or the
    Camera has been closed."""


class LoginRefused(NotConnected):
    """Code 8 from a connect that the camera answered with a refusal: `bad_credentials` is True
    when it named the user or password wrong, False when it refused for another reason. A camera
    that does not answer at all raises plain NotConnected."""

    def __init__(
        self, code: int = ZEV_ERR_NOT_CONNECTED, operation: str = "", detail: str = "", bad_credentials: bool = True
    ) -> None:
        self.bad_credentials = bad_credentials
        super().__init__(code, operation, detail)


class Timeout(CameraError, TimeoutError):
    """Code 5: the camera did not answer within the library's time-out (3 s)."""


class Refused(CameraError):
    """Code 6: the camera answered with an error, or with an unexpected or empty reply."""


class BadParameter(CameraError, ValueError):
    """Code 2: an argument is out of its range; nothing was sent. Also raised before the call for
    values that cannot be represented (a text too long for its field)."""


class Unsupported(CameraError, NotImplementedError):
    """Code 13: the camera does not support the function."""


class FileRefused(CameraError):
    """Codes 10, 11 and 12: the file to upload does not exist (10), cannot be opened (11), or is
    refused for its name, extension, size or content (12)."""


class FileMissing(FileRefused, FileNotFoundError):
    """Code 10: the file to upload does not exist."""


class NoMemory(CameraError, MemoryError):
    """Code 3: the library could not allocate memory."""


class SendFailed(CameraError, ConnectionError):
    """Code 4: the command could not be written to the connection (it drops and is re-opened)."""


_CLASSES: Dict[int, Type[CameraError]] = {
    ZEV_ERR_HANDLE: NotConnected,
    ZEV_ERR_PARAM: BadParameter,
    ZEV_ERR_NOMEM: NoMemory,
    ZEV_ERR_SEND: SendFailed,
    ZEV_ERR_TIMEOUT: Timeout,
    ZEV_ERR_CAMERA: Refused,
    ZEV_ERR_NOT_CONNECTED: NotConnected,
    ZEV_ERR_FILE_MISSING: FileMissing,
    ZEV_ERR_FILE_OPEN: FileRefused,
    ZEV_ERR_FILE_REFUSED: FileRefused,
    ZEV_ERR_UNSUPPORTED: Unsupported,
}


def error_for(code: int, operation: str = "", detail: str = "") -> CameraError:
    """The exception for a non-zero result code."""
    return _CLASSES.get(code, CameraError)(code, operation, detail)


def check(code: int, operation: str) -> None:
    """Raises the exception for code unless it is 0."""
    if code != 0:
        raise error_for(code, operation)
