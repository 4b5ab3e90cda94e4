"""The package's public face: the names it exports, its exceptions and the builtins they derive
from, and its records in the one vocabulary of zevcam --json and the bridge's payloads."""

from __future__ import annotations

import ctypes
import datetime as dt
import json
import pickle
import re
import warnings
from typing import Any, List

import pytest
from conftest import Sim

import zev_camsdk
from zev_camsdk import _callbacks
from zev_camsdk import _native as N
from zev_camsdk import errors

# Everything the package exported before it was split by concern, with the modules it came from.
EXPORTED = {
    "zev_camsdk": [
        "Camera", "Screen", "aux", "library", "check", "EXPORTS", "LibraryNotFound", "CameraError",
        "NotConnected", "LoginRefused", "LoginRefusal", "Timeout", "Refused", "BadParameter", "Unsupported",
        "FileRefused", "Event", "PlateResult", "PlatePictures", "Rect", "IoEvent", "SerialEvent",
        "StatusChange", "Ntp", "Stats", "NetConfig", "ScreenPage", "ScreenLine", "__version__",
    ],
    "zev_camsdk.camera": ["Camera", "Screen"],
    "zev_camsdk.errors": [
        "CameraError", "NotConnected", "LoginRefused", "Timeout", "Refused", "BadParameter", "Unsupported",
        "FileRefused", "check", "error_for",
    ],
    "zev_camsdk.types": [
        "Ntp", "Rect", "PlateResult", "PlatePictures", "IoEvent", "SerialEvent", "StatusChange", "Event",
        "LoginRefusal", "Stats", "NetConfig", "ScreenLine", "ScreenPage", "FONT_SIZES",
    ],
    "zev_camsdk.aux": list(zev_camsdk.aux.__all__),
}

PLATE_KEYS = [
    "camera", "record_id", "plate", "color", "confidence", "false_plate", "plate_type", "time", "received",
    "rect", "vehicle", "trigger", "trigger_name", "full_size", "crop_size",
]
CAMERA_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
RECEIVED = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")


@pytest.mark.parametrize("module", sorted(EXPORTED))
def test_every_name_exported_before_is_still_there(module: str) -> None:
    mod = __import__(module, fromlist=["*"])
    missing = [name for name in EXPORTED[module] if not hasattr(mod, name)]
    assert missing == []
    assert set(zev_camsdk.__all__) <= set(dir(zev_camsdk))
    assert zev_camsdk.Screen is zev_camsdk.screen.Screen and zev_camsdk.Camera is zev_camsdk.camera.Camera


@pytest.mark.parametrize(
    "code, cls, builtin",
    [
        (1, zev_camsdk.NotConnected, ConnectionError),
        (2, zev_camsdk.BadParameter, ValueError),
        (3, zev_camsdk.NoMemory, MemoryError),
        (4, zev_camsdk.SendFailed, ConnectionError),
        (5, zev_camsdk.Timeout, TimeoutError),
        (6, zev_camsdk.Refused, zev_camsdk.CameraError),
        (8, zev_camsdk.NotConnected, ConnectionError),
        (9, zev_camsdk.CameraError, zev_camsdk.CameraError),
        (10, zev_camsdk.FileMissing, FileNotFoundError),
        (11, zev_camsdk.FileRefused, zev_camsdk.CameraError),
        (12, zev_camsdk.FileRefused, zev_camsdk.CameraError),
        (13, zev_camsdk.Unsupported, NotImplementedError),
        (77, zev_camsdk.CameraError, zev_camsdk.CameraError),
    ],
)
def test_each_code_raises_its_class_which_is_also_the_builtin_it_means(code: int, cls: type, builtin: type) -> None:
    with pytest.raises(builtin) as caught:
        errors.check(code, "GetTime")
    e = caught.value
    assert type(e) is cls and isinstance(e, zev_camsdk.CameraError)
    # The text is the library's, the name the header's; the message is ours, not an OSError's
    # "[Errno 5]" form, although ConnectionError and TimeoutError are OSErrors.
    text = zev_camsdk.library().ZEV_CAMSDK_ResultText(code).decode()
    assert (e.code, e.meaning, str(e)) == (code, text, f"GetTime: {text} ({code})")
    assert e.name == (errors.ResultCode(code).name if code != 77 else "77")
    again = pickle.loads(pickle.dumps(e))  # a multiprocessing worker's failure reaches its parent whole
    assert (type(again), again.code, again.operation, str(again)) == (cls, code, "GetTime", str(e))


def test_a_timeout_on_the_wire_is_caught_as_timeout_error(cam: zev_camsdk.Camera, sim: Sim) -> None:
    sim.pause()
    try:
        with pytest.raises(TimeoutError) as caught:
            cam.get_timezone()
    finally:
        sim.resume()
    assert caught.value.name == "ZEV_ERR_TIMEOUT" and caught.value.code == errors.ZEV_ERR_TIMEOUT


def test_network_reads_are_methods_and_the_old_properties_warn(cam: zev_camsdk.Camera) -> None:
    cam.set_timezone("Asia/Shanghai")
    cam.set_user_data(b"\x01\x02")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the methods and the local properties warn of nothing
        now = (cam.get_time(), cam.get_timezone(), cam.get_ntp(), cam.get_user_data(), cam.online, cam.stats)
    for old, new in (("time", now[0]), ("timezone", "Asia/Shanghai"), ("ntp", now[2]), ("user_data", b"\x01\x02")):
        with pytest.deprecated_call(match=f"Camera.{old} is deprecated"):
            value = getattr(cam, old)
        assert value == new or old == "time"


def test_the_old_property_names_refuse_assignment_as_they_did(cam: zev_camsdk.Camera) -> None:
    # They were read-only properties: cam.timezone = "UTC" raised. A plain descriptor took the
    # assignment silently, set nothing on the camera, and hid the camera's value from then on.
    cam.set_timezone("Asia/Shanghai")
    for old, value in (("time", dt.datetime(2026, 1, 1)), ("timezone", "UTC"), ("ntp", zev_camsdk.Ntp()), ("user_data", b"x")):
        with pytest.raises(AttributeError, match=f"Camera.{old}"):
            setattr(cam, old, value)
    with pytest.deprecated_call():
        assert cam.timezone == "Asia/Shanghai"


def test_a_plate_result_in_the_vocabulary_and_printed_with_its_picture_sizes(cam: zev_camsdk.Camera, sim: Sim) -> None:
    cam.set_time(dt.datetime(2026, 12, 25, 8, 30, 5))
    cam.subscribe(plates=True, io=False, serial=False)
    cam.capture()  # a snapshot: trigger 3
    ev = next(cam.events(timeout=10))
    assert isinstance(ev, zev_camsdk.PlateResult) and ev.full_size > 1000 and ev.crop_size > 100
    for text in (repr(ev), str(ev)):
        assert f"full_size={ev.full_size}" in text and f"crop_size={ev.crop_size}" in text
        assert len(text) < 1000 and "\\x" not in text  # no picture bytes
    d = ev.to_dict()
    assert list(d) == PLATE_KEYS
    assert json.loads(json.dumps(d, allow_nan=False)) == d
    assert d["record_id"] is None and ev.record_id is None  # together: no record to pair
    assert (d["trigger"], d["trigger_name"], d["camera"]) == (3, "snapshot", cam.address)
    assert CAMERA_TIME.match(d["time"]) and RECEIVED.match(d["received"]), d
    assert dt.datetime.fromisoformat(d["time"]) == ev.time and d["time"].startswith("2026-12-25T08:30:05")
    assert set(d["rect"]) == {"left", "top", "right", "bottom"}
    assert list(d["vehicle"]) == ["type", "color", "direction", "brand", "model", "year"]
    assert (d["full_size"], d["crop_size"]) == (len(ev.full_picture), len(ev.plate_picture))


def test_gpio_rs485_and_status_records_in_the_vocabulary(cam: zev_camsdk.Camera, sim: Sim) -> None:
    cam.subscribe(plates=False, io=True, serial=True)
    sim.push("gpio 3 1")
    sim.push("rs485 0 0a1BfF")
    sim.send("drop")
    got: List[Any] = []
    for ev in cam.events(timeout=20):
        got.append(ev)
        if isinstance(ev, zev_camsdk.StatusChange) and ev.online:
            break
    io, serial, *statuses = got
    assert {k: v for k, v in io.to_dict().items() if k != "received"} == {
        "camera": cam.address, "count": 4, "inputs": [0, 0, 1, 0]}
    d = serial.to_dict()
    assert {k: v for k, v in d.items() if k != "received"} == {
        "camera": cam.address, "channel": 0, "port": "RS485-1", "data": "0A1BFF", "length": 3}
    assert [s.to_dict()["state"] for s in statuses] == ["offline", "online"]
    for ev in got:
        assert RECEIVED.match(ev.to_dict()["received"])


def _lend_plate(cam: zev_camsdk.Camera, record: N.LprResult, full: bytes) -> Any:
    """Calls the package's C callback the way the library does, on this thread."""
    buf = (ctypes.c_ubyte * len(full)).from_buffer_copy(full)
    _callbacks.on_lpr(ctypes.c_void_p(cam._core.key), None, ctypes.pointer(record), buf, len(full), None, 0)
    return next(cam.events(timeout=5))


@pytest.mark.parametrize(
    "trigger, name, when, expect_time, confidence, shown",
    [
        (1, "hardware", (2026, 12, 25, 8, 30, 5), True, 0.876, 0.88),
        (7, "unknown", (2026, 12, 25, 8, 30, 5), True, 1.0, 1.0),  # a number the camera may send one day
        (-1, "unknown", (2026, 2, 30, 8, 30, 5), False, float("nan"), None),  # no such day; no number
        (2, "software", (0, 0, 0, 0, 0, 0), False, float("inf"), None),
        (0, "video", (2026, 12, 25, 24, 0, 0), False, -float("inf"), None),
    ],
)
def test_what_a_camera_may_send_in_a_result(
    cam: zev_camsdk.Camera, trigger: int, name: str, when: Any, expect_time: bool, confidence: float, shown: Any
) -> None:
    r = N.LprResult()
    r.plateNum = "AB\xff".encode("latin-1")  # not UTF-8: replaced, never raised
    r.triggerType = trigger
    r.capTime = N.CamTime(*when)
    r.confidence = confidence
    ev = _lend_plate(cam, r, b"\xff\xd8" * 40000)
    d = ev.to_dict()
    assert d["confidence"] == shown and json.loads(json.dumps(d, allow_nan=False)) == d
    assert (ev.trigger, ev.trigger_name, d["trigger_name"], ev.plate) == (trigger, name, name, "AB\ufffd")
    assert ev.raw_time == when and (ev.time is not None) == expect_time
    assert d["time"] is None if not expect_time else CAMERA_TIME.match(d["time"])
    assert ev.time is None or ev.time.tzinfo is not None
    assert "full_size=80000" in repr(ev) and len(repr(ev)) < 1000


@pytest.mark.parametrize("received_at", [float("nan"), float("inf"), -float("inf"), 1e300, -1e300, 2.0**63])
def test_records_a_host_made_with_a_received_time_that_is_no_time_still_give_json(received_at: float) -> None:
    # Records are public constructors (a host replays a journal, a test builds one): to_dict raised
    # ValueError or OverflowError for a received time no datetime can hold.
    records = [
        zev_camsdk.PlateResult("A1", "blue", 0.5, None, zev_camsdk.Rect(0, 0, 1, 1), 0, received_at=received_at),
        zev_camsdk.PlatePictures(1, None, b"", b"", received_at),
        zev_camsdk.IoEvent((1,), 1, received_at),
        zev_camsdk.SerialEvent(0, b"\x01", received_at),
        zev_camsdk.StatusChange(True, received_at),
    ]
    for record in records:
        assert record.received is None
        d = record.to_dict()
        assert d["received"] is None and json.loads(json.dumps(d, allow_nan=False)) == d
    assert zev_camsdk.StatusChange(True, 1766651405.25).to_dict()["received"].endswith(
        dt.datetime.fromtimestamp(1766651405.25).astimezone().isoformat(timespec="milliseconds")[-6:]
    )


def test_the_old_plate_attribute_names_warn_and_still_answer() -> None:
    r = zev_camsdk.PlateResult(
        "A1", "blue", 0.5, None, zev_camsdk.Rect(0, 0, 1, 1), 0, false_plate=True,
        vehicle=zev_camsdk.Vehicle(4, 5, 6, "B", "M", "Y"),
    )
    old = {"is_false_plate": True, "vehicle_type": 4, "vehicle_color": 5, "vehicle_dir": 6, "brand": "B",
           "sub_brand": "M", "product_year": "Y"}
    for name, value in old.items():
        with pytest.deprecated_call():
            assert getattr(r, name) == value
