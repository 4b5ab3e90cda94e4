"""The camera's gate screen: pages of text with a plate, a QR code and a spoken prompt, the
backlight, the layout and the advertising pictures. `cam.screen` is one."""

from __future__ import annotations

from ctypes import byref
from typing import TYPE_CHECKING, Dict

from . import _native as N
from ._util import PathLike, int_arg, path_arg, text_arg
from .errors import ZEV_ERR_PARAM, BadParameter
from .types import FONT_SIZES, ScreenLine, ScreenPage

if TYPE_CHECKING:
    from ._lifecycle import Core

_MODES = {"active": 1, "passive": 2}
_SPLITS = {"full": 1, "half": 2}
_ADVERT_SETS = {"full": 1, "half": 2, "background": 3}
_LINE_LIMITS = {0: 64, 1: 84, 2: 128}


def _choice(value: str, table: Dict[str, int], operation: str, what: str) -> int:
    if value not in table:
        raise BadParameter(ZEV_ERR_PARAM, operation, f"{what} must be one of {', '.join(table)}, not {value!r}")
    return table[value]


class Screen:
    """The camera's gate screen (`cam.screen`). Texts are UTF-8."""

    def __init__(self, core: "Core") -> None:
        self._core = core

    def show(self, page: ScreenPage) -> None:
        """Shows page (see `ScreenPage` for the limits); BadParameter when a text is too long,
        a colour is above 0xFFFFFF or there are too many lines."""
        op = "SetLcdShowInfo"
        info = N.LcdShowInfo()
        lines = [ScreenLine(line) if isinstance(line, str) else line for line in page.lines]
        most = 2 if page.plate is not None else 4
        if len(lines) > most:
            raise BadParameter(ZEV_ERR_PARAM, op, f"a page {'with a plate ' if most == 2 else ''}has at most {most} lines")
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
        self._core.call(op, byref(info), int(qr is not None), qr, int(voice is not None), voice)

    def clear(self) -> None:
        """Clears the text overlay (the page shown)."""
        self._core.call("ClearOsd")

    def set_backlight(self, level: int) -> None:
        """Backlight level 1 (dim) to 10 (bright)."""
        self._core.call("SetLcdBkLight", int_arg(level, "SetLcdBkLight", "level", 1, 10))

    def set_mode(self, mode: str) -> None:
        """Control mode: "active" or "passive"."""
        self._core.call("SetLcdCtrlMode", _choice(mode, _MODES, "SetLcdCtrlMode", "mode"))

    def set_split(self, split: str) -> None:
        """Layout: "full" or "half" screen."""
        self._core.call("SetSplitScreen", _choice(split, _SPLITS, "SetSplitScreen", "split"))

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
        self._core.call(op, byref(p))

    def clear_adverts(self, kind: str = "full") -> None:
        """Removes the advertising pictures of the set "full" or "half"."""
        self._core.call("ClearAdvertPic", _choice(kind, {"full": 1, "half": 2}, "ClearAdvertPic", "kind"))

    def upload_advert(self, path: PathLike, kind: str = "full") -> None:
        """Uploads an advertising picture: a baseline JPEG file ending in ".jpg", at most 2 MiB;
        kind "full", "half" or "background". FileRefused when the file is missing, unreadable or
        not accepted."""
        op = "UploadAdvertPic"
        self._core.call(op, _choice(kind, _ADVERT_SETS, op, "kind"), path_arg(path, op))
