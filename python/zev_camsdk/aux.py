"""The auxiliary channel (port 8117): requests by camera address, without a login or a `Camera`.
Each call opens its own connection, waits up to 3 s per step, and raises as the camera methods do
(NotConnected when the camera cannot be reached, Refused when it refuses the request)."""

from __future__ import annotations

import ctypes
from typing import Sequence, Tuple

from . import _native as N
from ._util import PathLike, bytes_arg, int_arg, path_arg, text_arg
from .errors import ZEV_ERR_PARAM, BadParameter, check
from .types import NetConfig

__all__ = [
    "net_config",
    "set_net_config",
    "dns",
    "set_dns",
    "uid",
    "volume",
    "set_volume",
    "clear_audio",
    "send_serial",
    "upload_audio",
]


def _address(address: str, operation: str) -> bytes:
    return text_arg(address, operation, "address", 15)


def _ipv4(text: str, operation: str, what: str) -> bytes:
    return text_arg(text, operation, what, 15)


def net_config(address: str) -> NetConfig:
    """The camera's address, netmask, gateway and device id."""
    a1, a2, a3 = (ctypes.create_string_buffer(16) for _ in range(3))
    dev = ctypes.create_string_buffer(64)
    check(N.library().ZEV_CAMSDK_GetNetCfg(_address(address, "GetNetCfg"), a1, a2, a3, dev), "GetNetCfg")
    return NetConfig(N.decode(a1.raw), N.decode(a2.raw), N.decode(a3.raw), N.decode(dev.raw))


def set_net_config(address: str, new_address: str, netmask: str, gateway: str) -> None:
    """Sets the camera's address, netmask and gateway (dotted IPv4 texts)."""
    op = "SetNetCfg"
    args = (_ipv4(new_address, op, "new_address"), _ipv4(netmask, op, "netmask"), _ipv4(gateway, op, "gateway"))
    check(N.library().ZEV_CAMSDK_SetNetCfg(_address(address, op), *args), op)


def dns(address: str) -> Tuple[str, str]:
    """The camera's two DNS servers."""
    d1, d2 = ctypes.create_string_buffer(16), ctypes.create_string_buffer(16)
    check(N.library().ZEV_CAMSDK_GetDNS(_address(address, "GetDNS"), d1, d2), "GetDNS")
    return N.decode(d1.raw), N.decode(d2.raw)


def set_dns(address: str, dns1: str, dns2: str) -> None:
    """Sets the camera's two DNS servers (dotted IPv4 texts)."""
    op = "SetDNS"
    check(N.library().ZEV_CAMSDK_SetDNS(_address(address, op), _ipv4(dns1, op, "dns1"), _ipv4(dns2, op, "dns2")), op)


def uid(address: str) -> str:
    """The camera's unique id text (at most 64 characters)."""
    buf = (ctypes.c_ubyte * 65)()
    check(N.library().ZEV_CAMSDK_GetUID(_address(address, "GetUID"), buf), "GetUID")
    return N.decode(bytes(buf[:64]))


def volume(address: str) -> Tuple[int, int, int, int, int, int]:
    """The six volume parameters; the first two are levels 0 to 10."""
    values = (ctypes.c_int * 6)()
    check(N.library().ZEV_CAMSDK_GetVolumeParam(_address(address, "GetVolumeParam"), values), "GetVolumeParam")
    return tuple(values)  # type: ignore[return-value]


def set_volume(address: str, values: Sequence[int]) -> None:
    """Sets the six volume parameters (the first two are levels 0 to 10)."""
    op = "SetVolumeParam"
    if len(values) != 6:
        raise BadParameter(ZEV_ERR_PARAM, op, f"six volume parameters are needed, not {len(values)}")
    array = (ctypes.c_int * 6)(*(int_arg(v, op, "volume", -(2**31), 2**31 - 1) for v in values))
    check(N.library().ZEV_CAMSDK_SetVolumeParam(_address(address, op), array), op)


def clear_audio(address: str) -> None:
    """Deletes every file of the camera's audio directory."""
    check(N.library().ZEV_CAMSDK_ClearAudioDir(_address(address, "ClearAudioDir")), "ClearAudioDir")


def send_serial(address: str, data: bytes, channel: int = 0) -> None:
    """Sends data (1 byte or more) out of an RS485 port: channel 0 "RS485-1", 1 "RS485-2"."""
    op = "TransSerialPort"
    data = bytes_arg(data, op, "data")
    if not data:
        raise BadParameter(ZEV_ERR_PARAM, op, "nothing to send")
    ch = int_arg(channel, op, "channel", 0, 1)
    check(N.library().ZEV_CAMSDK_TransSerialPort(_address(address, op), N.byte_buffer(data), len(data), ch), op)


def upload_audio(address: str, path: PathLike) -> None:
    """Uploads an audio file into the camera's audio directory; its name must be letters and
    digits with the extension "wav" or "g711a" (FileRefused otherwise, or when it is missing)."""
    op = "UploadAudioFile"
    check(N.library().ZEV_CAMSDK_UploadAudioFile(_address(address, op), path_arg(path, op)), op)
