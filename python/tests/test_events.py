"""Events from zevcam-sim: plate results with pictures through a callback, `events()` and
`aevents()`, apart delivery, a raising callback, a connection that drops and comes back, and the
garbage collector at work while events flow."""

from __future__ import annotations

import asyncio
import datetime as dt
import gc
import logging
import os
import subprocess
import sys
import threading
import time
from typing import Any, List

import pytest
from conftest import PACKAGE_PATH, PASSWORD, Sim, wait_until

import zev_camsdk

JPEG_START, JPEG_END = b"\xff\xd8", b"\xff\xd9"


def connect(sim: Sim, **kw: Any) -> zev_camsdk.Camera:
    return zev_camsdk.Camera(sim.address, user="admin", password=PASSWORD, **kw)


def take(cam: zev_camsdk.Camera, n: int, timeout: float = 10.0) -> List[Any]:
    """The next n events of cam's queue (waiting up to timeout seconds for each), and any more
    that follow them within 0.2 s."""
    got: List[Any] = []
    for ev in cam.events(timeout=timeout):
        got.append(ev)
        if len(got) == n:
            break
    return got + list(cam.events(timeout=0.2))


def is_jpeg(data: bytes) -> bool:
    return len(data) > 100 and data.startswith(JPEG_START) and data.endswith(JPEG_END)


def test_plate_results_with_pictures_through_a_callback(cam: zev_camsdk.Camera, sim: Sim) -> None:
    when = dt.datetime(2026, 12, 24, 8, 30, 0)
    cam.set_time(when)
    got: List[zev_camsdk.PlateResult] = []
    threads = set()
    arrived = threading.Condition()

    def on_plate(result: zev_camsdk.PlateResult) -> None:
        threads.add(threading.get_ident())
        with arrived:
            got.append(result)
            arrived.notify_all()

    cam.on_plate = on_plate
    cam.subscribe(plates=True, io=False, serial=False)
    before = dt.datetime.now().astimezone()
    sim.push("plate ABC123 blue")
    sim.push("plate 京A88888 green")
    with arrived:
        assert arrived.wait_for(lambda: len(got) == 2, 5)
    first, second = got
    assert (first.plate, first.color, second.plate, second.color) == ("ABC123", "blue", "京A88888", "green")
    assert first.confidence == pytest.approx(0.96, abs=1e-6)
    # Times are aware: the capture time is the camera's local time read in this host's zone,
    # "received" this host's clock when the result arrived.
    assert first.time == when.astimezone() and first.time.utcoffset() is not None
    assert before <= first.received <= dt.datetime.now().astimezone()
    assert (first.trigger, first.trigger_name, first.record_id, first.camera) == (0, "video", None, cam.address)
    assert first.rect == zev_camsdk.Rect(420, 510, 560, 552)
    assert first.vehicle.brand == "ZEV" and (first.vehicle.model, first.vehicle.year) == ("Model S", "2021")
    with pytest.deprecated_call():
        assert (first.brand, first.sub_brand, first.product_year) == ("ZEV", "Model S", "2021")
    # Copies: the library's buffer was cleared and rewritten for the second result.
    for r in got:
        assert is_jpeg(r.full_picture) and is_jpeg(r.plate_picture)
        assert isinstance(r.full_picture, bytes)
    assert threading.get_ident() not in threads  # the library's event thread


def test_events_iterator_carries_plates_io_and_serial(cam: zev_camsdk.Camera, sim: Sim) -> None:
    cam.subscribe(plates=True, io=True, serial=True)
    sim.push("plate KX4471 yellow")
    sim.push("gpio 2 1")
    sim.push("rs485 1 A55A00")
    events = take(cam, 3)
    kinds = [type(e) for e in events]
    assert kinds == [zev_camsdk.PlateResult, zev_camsdk.IoEvent, zev_camsdk.SerialEvent], events
    plate, io, serial = events
    assert plate.plate == "KX4471" and is_jpeg(plate.full_picture)
    assert io.inputs == (0, 1, 0, 0)
    assert (serial.channel, serial.port, serial.data, serial.length) == (1, "RS485-2", b"\xa5\x5a\x00", 3)
    assert io.count == 4 and all(e.camera == cam.address and e.received.tzinfo for e in events)


def test_aevents_in_asyncio(cam: zev_camsdk.Camera, sim: Sim) -> None:
    cam.subscribe(plates=True, io=False, serial=False)

    async def main() -> List[Any]:
        loop = asyncio.get_running_loop()
        pushing = loop.run_in_executor(None, lambda: [sim.push(f"plate AS{i}000 blue") for i in range(3)])
        got = []
        async for ev in cam.aevents(timeout=5):
            assert threading.current_thread() is threading.main_thread()
            got.append(ev)
            if len(got) == 3:
                break
        await pushing
        return got

    got = asyncio.run(main())
    assert [e.plate for e in got] == ["AS0000", "AS1000", "AS2000"]
    assert all(is_jpeg(e.full_picture) for e in got)
    # The reader has gone: later events queue for events() again.
    sim.push("plate AFTER1 blue")
    assert [e.plate for e in take(cam, 1)] == ["AFTER1"]


def test_apart_delivery_pairs_results_and_pictures_by_record_id(sim: Sim) -> None:
    with connect(sim, together=False) as cam:
        cam.subscribe(plates=True, io=False, serial=False)
        sim.push("plate AP0001 white")
        events = take(cam, 2)
        assert [type(e) for e in events] == [zev_camsdk.PlateResult, zev_camsdk.PlatePictures]
        info, pictures = events
        assert info.plate == "AP0001" and info.full_picture == b"" and info.record_id > 0
        assert pictures.record_id == info.record_id and pictures.time == info.time
        assert is_jpeg(pictures.full_picture) and is_jpeg(pictures.plate_picture)
        # Only the full picture: the plate close-up comes empty.
        cam.set_result_delivery(full=True, plate=False, together=False)
        sim.push("plate AP0002 white")
        _, pictures = take(cam, 2)
        assert is_jpeg(pictures.full_picture) and pictures.plate_picture == b""


def test_a_raising_callback_is_logged_and_delivery_goes_on(
    cam: zev_camsdk.Camera, sim: Sim, caplog: pytest.LogCaptureFixture
) -> None:
    seen: List[str] = []

    def on_plate(result: zev_camsdk.PlateResult) -> None:
        seen.append(result.plate)
        if len(seen) == 1:
            raise RuntimeError("host bug")

    caplog.set_level(logging.ERROR, logger="zev_camsdk")
    cam.on_plate = on_plate
    cam.on_io = lambda ev: 1 / 0
    cam.subscribe(plates=True, io=True, serial=False)
    sim.push("plate BUG001 blue")
    sim.push("gpio 1 1")
    sim.push("plate BUG002 blue")
    assert wait_until(lambda: len(seen) == 2)
    assert seen == ["BUG001", "BUG002"]
    assert wait_until(lambda: len(caplog.records) == 2)
    messages = [r.getMessage() for r in caplog.records]
    assert "on_plate callback" in messages[0] and "on_io callback" in messages[1]
    assert caplog.records[0].exc_info is not None and "host bug" in caplog.text
    assert cam.online


def test_drop_and_reconnect_report_status_changes(cam: zev_camsdk.Camera, sim: Sim) -> None:
    sim.send("drop")
    statuses = []
    for ev in cam.events(timeout=8):
        statuses.append(ev)
        if len(statuses) == 2:
            break
    assert [s.state for s in statuses] == ["offline", "online"] and [s.online for s in statuses] == [False, True]
    assert cam.online and isinstance(cam.get_time(), dt.datetime)


def test_queue_keeps_the_newest_events_when_nobody_reads(sim: Sim, caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.WARNING, logger="zev_camsdk")
    with connect(sim, queue_size=3) as cam:
        cam.subscribe(plates=False, io=True, serial=False)
        for i in range(5):
            sim.push(f"gpio 1 {i % 2}")
        assert wait_until(lambda: cam.events_dropped == 2)
        assert [e.inputs[0] for e in cam.events(timeout=0.5)] == [0, 1, 0]
        assert "event queue full" in caplog.text


def test_garbage_collection_while_events_flow(cam: zev_camsdk.Camera, sim: Sim) -> None:
    cam.subscribe(plates=True, io=True, serial=False)
    received: List[str] = []
    count = 60
    mark = sim.mark()

    def pusher() -> None:
        for i in range(count):
            sim.send(f"plate GC{i:04d} blue" if i % 3 else f"gpio 1 {i % 2}")
            time.sleep(0.01)

    t = threading.Thread(target=pusher)
    t.start()
    queued: List[Any] = []

    def churn() -> None:
        # Callbacks come and go (the old closures become garbage at once), as do events, pages
        # and records; the collector runs while the library calls into Python.
        tag = object()
        cam.on_plate = (lambda r, tag=tag: received.append(r.plate)) if len(received) % 2 else None
        cam.on_io = lambda ev: received.append("io")
        cam.screen.show(zev_camsdk.ScreenPage(lines=[f"{len(received)}"]))
        queued.extend(e for e in cam.events(timeout=0) if not isinstance(e, zev_camsdk.StatusChange))
        gc.collect()

    while t.is_alive():
        churn()
    t.join()

    def pushed() -> int:
        lines = [line for line in sim.lines[mark:] if line.startswith("push ")]
        return len(lines) if len(lines) == count else -1

    # A callback held up by the collector may make the library drop reports (its queue holds 21):
    # each of them is counted, and every other one reaches a callback or the queue.
    def accounted() -> bool:
        churn()
        s = cam.stats
        handed = s.lpr_delivered + s.io_delivered
        return handed + s.lpr_dropped + s.io_dropped == pushed() and len(received) + len(queued) == handed

    assert wait_until(lambda: pushed() >= 0, 20), sim.lines[-3:]
    assert wait_until(accounted, 20), (cam.stats, len(received), len(queued), pushed())
    s = cam.stats
    assert not [line for line in sim.lines[mark:] if "not pushed" in line]
    assert s.lpr_delivered + s.lpr_dropped == 40 and s.io_delivered + s.io_dropped == 20, s
    assert len(received) + len(queued) > 0 and cam.events_dropped == 0
    assert cam.online


def test_a_camera_collected_while_events_flow_is_disconnected(sim: Sim) -> None:
    received: List[str] = []

    def open_and_forget() -> None:
        cam = connect(sim)
        cam.subscribe(plates=True, io=False, serial=False)
        cam.on_plate = lambda r: received.append(r.plate)  # no reference back to the camera

    mark = sim.mark()
    open_and_forget()  # no cycle: freed, and disconnected, as the function returns
    sim.wait_for("recv disconnDev", start=mark)
    sim.send("plate LATE01 blue")
    sim.wait_for("not pushed", start=mark)
    assert "LATE01" not in received


def test_a_callback_may_close_its_own_camera(sim: Sim) -> None:
    cam = connect(sim)
    closed = threading.Event()

    def on_plate(result: zev_camsdk.PlateResult) -> None:
        cam.close()
        closed.set()

    cam.on_plate = on_plate
    cam.subscribe(plates=True, io=False, serial=False)
    mark = sim.mark()
    sim.push("plate BYE001 blue")
    assert closed.wait(5)
    sim.wait_for("recv disconnDev", start=mark)
    with pytest.raises(zev_camsdk.NotConnected):
        cam.trigger()


def test_a_camera_referenced_only_by_its_callback_is_collected(sim: Sim) -> None:
    # The callback holds the camera, the camera holds the callback: a cycle the collector breaks
    # on whatever thread it runs, the camera's event thread included.
    mark = sim.mark()

    def make() -> None:
        cam = connect(sim)
        cam.on_plate = lambda r: cam.screen.clear()
        cam.subscribe(plates=True, io=False, serial=False)

    make()
    sim.push("plate CYC001 blue")
    sim.wait_for("recv clearOsd", start=mark)
    # The callback may still hold it for a moment: collect until the cycle is garbage.
    assert wait_until(lambda: gc.collect() is not None and "disconnDev" in " ".join(sim.lines[mark:]))


def test_aevents_ends_when_the_camera_is_closed(sim: Sim) -> None:
    cam = connect(sim)

    async def main() -> float:
        loop = asyncio.get_running_loop()
        loop.call_later(0.2, lambda: threading.Thread(target=cam.close).start())
        start = time.monotonic()
        async for _ in cam.aevents(timeout=30):
            pass
        return time.monotonic() - start

    assert asyncio.run(main()) < 10


def test_texts_the_camera_garbles_are_decoded_never_raised(cam: zev_camsdk.Camera, sim: Sim) -> None:
    cam.subscribe(plates=True, io=False, serial=False)
    # Bytes that are no UTF-8, and a Chinese plate longer than the record's 127 bytes, cut by the
    # library inside a character.
    for line in (b"plate \xff\xfeAB12 blue", ("plate " + "京" * 50 + " blue").encode()):
        mark = sim.mark()
        sim.send_bytes(line)
        sim.wait_for("push plate", start=mark)
    bad, long = take(cam, 2)
    assert bad.plate == "\ufffd\ufffdAB12"
    assert long.plate.startswith("京" * 42) and len(long.plate.encode("utf-8", "replace")) <= 130
    assert "\ufffd" in long.plate[42:]


def test_exit_with_cameras_still_open_while_events_flow(sim: Sim) -> None:
    # The exit hook disconnects what is still open, then finishes the library: no crash, a logout.
    code = f"""
import sys, time, zev_camsdk
cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
cam.on_plate = lambda r: None
cam.subscribe(plates=True, io=False, serial=False)
print("ready", flush=True)
sys.stdin.readline()
"""
    host = subprocess.Popen([sys.executable, "-c", code], env=dict(os.environ, PYTHONPATH=PACKAGE_PATH),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert host.stdout is not None and host.stdin is not None
    assert host.stdout.readline().strip() == "ready"
    mark = sim.mark()
    for i in range(20):
        sim.send(f"plate EX{i:04d} blue")
    host.stdin.write("\n")
    host.stdin.flush()
    assert host.wait(10) == 0
    sim.wait_for("recv disconnDev", start=mark)
