"""Camera and auxiliary calls against zevcam-sim: the context manager, one call of each family with
its Python types, and each exception class from a real failure."""

from __future__ import annotations

import datetime as dt
import socket
import struct
import threading
import time
from pathlib import Path

import pytest
from conftest import PASSWORD, Sim, address_for, wait_until

import zev_camsdk
from zev_camsdk import aux


def connect(sim: Sim, **kw: object) -> zev_camsdk.Camera:
    return zev_camsdk.Camera(sim.address, user="admin", password=PASSWORD, **kw)  # type: ignore[arg-type]


def test_context_manager_connects_logs_out_and_closes(sim: Sim) -> None:
    with connect(sim) as cam:
        assert cam.online is True
        assert "open" in repr(cam) and PASSWORD not in repr(cam)
        mark = sim.mark()
    sim.wait_for("recv disconnDev", start=mark)
    assert "closed" in repr(cam)
    with pytest.raises(zev_camsdk.NotConnected):
        cam.get_time()
    with pytest.raises(zev_camsdk.NotConnected):
        cam.handle
    cam.close()  # twice is harmless
    assert list(cam.events(timeout=0.1)) == []


def test_time_ntp_gpio_user_data_and_commands(cam: zev_camsdk.Camera, sim: Sim) -> None:
    when = dt.datetime(2026, 12, 24, 8, 30, 5)
    cam.set_time(when)
    got = cam.get_time()
    # The camera's local time, read in this host's zone as the plate results' times are.
    assert got.tzinfo is not None and got == when.astimezone() and got.replace(tzinfo=None) == when
    cam.set_timezone("Europe/Berlin")
    assert cam.get_timezone() == "Europe/Berlin"
    ntp = zev_camsdk.Ntp(enabled=True, sync_period=600, sync_diff=2, port=123, server="ntp.example")
    cam.set_ntp(ntp)
    assert cam.get_ntp() == ntp
    cam.set_gpio(3, True)
    assert cam.gpio(3) is True and cam.gpio(2) is False
    data = bytes([0x00, 0xFF, 0x5A, 0x00])
    cam.set_user_data(data)
    assert cam.get_user_data() == data
    for name, wire in (("trigger", "swTrigger"), ("capture", "setSnap"), ("reboot", "rebootDev")):
        mark = sim.mark()
        getattr(cam, name)()
        sim.wait_for("recv " + wire, start=mark)
    mark = sim.mark()
    cam.broadcast(["welcome.wav", "door1.wav"])
    line = sim.lines[sim.wait_for("recv broadcast", start=mark)]
    assert '"fileIndex":2,"fileName":"door1.wav"' in line
    stats = cam.stats
    assert isinstance(stats, zev_camsdk.Stats) and all(isinstance(v, int) for v in vars(stats).values())
    assert stats.login_refusal is zev_camsdk.LoginRefusal.OK


def test_an_aware_time_is_set_as_this_hosts_local_time(
    cam: zev_camsdk.Camera, monkeypatch: pytest.MonkeyPatch
) -> None:
    # This host at UTC+05:45 (no daylight saving): an aware time reaches the camera as the
    # fields of this host's clock at that moment (never those of UTC, nor its own fields); a
    # naive time goes as it is.
    monkeypatch.setenv("TZ", "NPT-5:45")
    time.tzset()
    try:
        utc, minus4 = dt.timezone.utc, dt.timezone(dt.timedelta(hours=-4))
        cases = [
            (dt.datetime(2026, 12, 24, 8, 0, 0, tzinfo=utc), dt.datetime(2026, 12, 24, 13, 45, 0)),
            (dt.datetime(2026, 12, 24, 2, 15, 9, tzinfo=minus4), dt.datetime(2026, 12, 24, 12, 0, 9)),
            (dt.datetime(2026, 12, 31, 20, 30, 0, tzinfo=utc), dt.datetime(2027, 1, 1, 2, 15, 0)),  # a new year here
            (dt.datetime(2026, 12, 24, 8, 0, 0), dt.datetime(2026, 12, 24, 8, 0, 0)),
        ]
        for when, local in cases:
            cam.set_time(when)
            got = cam.get_time()
            assert got.replace(tzinfo=None) == local and got.utcoffset() == dt.timedelta(hours=5, minutes=45), when
            cam.set_time(got)  # what get_time gives, set_time takes back unchanged
            assert cam.get_time() == got
    finally:
        monkeypatch.undo()
        time.tzset()


def test_subscriptions_and_delivery_reach_the_camera(cam: zev_camsdk.Camera, sim: Sim) -> None:
    mark = sim.mark()
    cam.subscribe(plates=True, io=True, serial=[1])
    cam.set_result_delivery(full=True, plate=False, together=False)
    cam.unsubscribe(plates=False, io=True, serial=False)
    for wire in ("regLprResultEvent", "regGpioEvent", '"channel":"RS485-2"', "unregGpioEvent"):
        sim.wait_for(wire, start=mark)
    line = sim.lines[sim.wait_for("setLprResultSendType", start=mark)]
    assert '"platePic":0' in line and '"apart"' in line


def test_screen_family(cam: zev_camsdk.Camera, sim: Sim, tmp_path: Path) -> None:
    page = zev_camsdk.ScreenPage(
        plate="B7H2Q9",
        plate_color=0x00FF00,
        lines=["Welcome", zev_camsdk.ScreenLine("Fee: 0.00 \"paid\"", "medium", 0xFFCC00)],
        qr_code="https://pay.example/t/1",
        voice="Welcome",
    )
    mark = sim.mark()
    cam.screen.show(page)
    sim.wait_for("Fee: 0.00 \"paid\"", start=mark)  # the screen as the camera shows it
    cam.screen.set_backlight(10)
    cam.screen.set_mode("passive")
    cam.screen.set_split("half")
    cam.screen.set_params(picture_switch_time=5, plate_show_time=10, inverted=True, qr_background=0xFF)
    cam.screen.clear()
    cam.screen.clear_adverts("half")
    for wire in ('"lightLevel":10', '"passive"', '"halfScreen"', '"invert"', "clearOsd", "clearAdvertPic"):
        sim.wait_for(wire, start=mark)
    # An advertising picture: a real baseline JPEG, as the camera's own plate results carry.
    cam.subscribe(plates=True, io=False, serial=False)
    cam.trigger()
    ev = next(cam.events(timeout=5))
    assert isinstance(ev, zev_camsdk.PlateResult)
    picture = tmp_path / "winter.jpg"
    picture.write_bytes(ev.full_picture)
    mark = sim.mark()
    cam.screen.upload_advert(picture, kind="background")
    line = sim.lines[sim.wait_for("uploadAdvertPic", start=mark)]
    assert "winter.jpg" in line and f"+{len(ev.full_picture)} bytes" in line


def test_auxiliary_functions(sim: Sim, tmp_path: Path) -> None:
    a = sim.address
    aux.set_net_config(a, "192.168.7.20", "255.255.0.0", "192.168.7.1")
    cfg = aux.net_config(a)
    assert (cfg.address, cfg.netmask, cfg.gateway) == ("192.168.7.20", "255.255.0.0", "192.168.7.1")
    assert cfg.device_id
    aux.set_dns(a, "9.9.9.9", "1.1.1.1")
    assert aux.dns(a) == ("9.9.9.9", "1.1.1.1")
    assert aux.uid(a)
    aux.set_volume(a, [7, 3, 0, 0, 0, 0])
    assert aux.volume(a) == (7, 3, 0, 0, 0, 0)
    sound = tmp_path / "door1.wav"
    sound.write_bytes(b"RIFF" + bytes(100))
    aux.upload_audio(a, sound)
    aux.clear_audio(a)
    aux.send_serial(a, b"\xa5\x5a\x00", channel=1)


# ---- Each exception from a real failure ------------------------------------------------------


def fake_aux_camera(address: str, reply_body: bytes) -> socket.socket:
    """A camera whose auxiliary channel answers every request with reply_body and status 1."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((address, 8117))
    srv.listen()

    def serve() -> None:
        while True:
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            with conn:
                header = conn.recv(32, socket.MSG_WAITALL)
                total, code = struct.unpack_from("<II", header)
                if total > 32:
                    conn.recv(total - 32, socket.MSG_WAITALL)
                conn.sendall(struct.pack("<8I", 32 + len(reply_body), code + 1, 1, 0, 0, 0, 0x5B9B9B9B, 0) + reply_body)

    threading.Thread(target=serve, daemon=True).start()
    return srv


def test_not_connected_when_nothing_answers_or_the_login_is_refused(start_sim, request) -> None:  # type: ignore[no-untyped-def]
    nobody = address_for(request.node.nodeid + "#nobody")
    with pytest.raises(zev_camsdk.NotConnected) as e:
        zev_camsdk.Camera(nobody, user="admin", password=PASSWORD)
    # The code by name, the library's own text for it, and the builtin it means.
    meaning = zev_camsdk.library().ZEV_CAMSDK_ResultText(8).decode()
    assert (e.value.code, e.value.name, e.value.meaning) == (8, "ZEV_ERR_NOT_CONNECTED", meaning)
    assert e.value.to_dict() == {"code": 8, "name": "ZEV_ERR_NOT_CONNECTED", "meaning": meaning}
    assert isinstance(e.value, ConnectionError) and meaning in str(e.value)
    with pytest.raises(ConnectionError):
        aux.uid(nobody)
    assert not isinstance(e.value, zev_camsdk.LoginRefused)
    refusing = start_sim("--refuse-login")
    with pytest.raises(zev_camsdk.LoginRefused) as refused:
        connect(refusing)
    assert refused.value.code == 8 and not refused.value.bad_credentials
    wrong_password = start_sim(name=request.node.nodeid + "#wrong")
    with pytest.raises(zev_camsdk.LoginRefused) as wrong:
        zev_camsdk.Camera(wrong_password.address, user="admin", password="not-it")
    assert wrong.value.code == 8 and wrong.value.bad_credentials
    assert "login refused: wrong user or password" in str(wrong.value)
    assert isinstance(wrong.value, zev_camsdk.NotConnected)


def test_timeout_when_the_camera_stops_answering(cam: zev_camsdk.Camera, sim: Sim) -> None:
    sim.pause()
    try:
        with pytest.raises(zev_camsdk.Timeout) as e:
            cam.get_time()
        assert e.value.code == 5 and e.value.operation == "GetTime"
    finally:
        sim.resume()
    assert wait_until(lambda: cam.online)

    def clock_read() -> bool:
        # The late reply to the call that timed out may come while the next call waits: that call
        # cannot tell it from its own and fails too, never returning the late answer as its own.
        try:
            return isinstance(cam.get_time(), dt.datetime)
        except zev_camsdk.Timeout:
            return False

    assert wait_until(clock_read, 15)


def test_refused_when_the_camera_answers_with_an_error(request) -> None:  # type: ignore[no-untyped-def]
    address = address_for(request.node.nodeid)
    srv = fake_aux_camera(address, b'{"cmd":"cleanAudioDirRsp","errMsg":"busy"}')
    try:
        with pytest.raises(zev_camsdk.Refused) as e:
            aux.clear_audio(address)
        assert e.value.code == 6
    finally:
        srv.close()


def test_bad_parameter_unsupported_and_file_refused(cam: zev_camsdk.Camera, sim: Sim, tmp_path: Path) -> None:
    # Refused by the library itself: a sync period below 10 s.
    with pytest.raises(zev_camsdk.BadParameter) as e:
        cam.set_ntp(zev_camsdk.Ntp(enabled=True, sync_period=5, server="ntp.example"))
    assert e.value.code == 2 and isinstance(e.value, ValueError)
    # Refused before the call: what the C record cannot hold, or the camera's UTF-8 rule.
    cases = [
        lambda: cam.screen.show(zev_camsdk.ScreenPage(plate="X" * 19)),
        lambda: cam.screen.show(zev_camsdk.ScreenPage(lines=["x" * 65])),
        lambda: cam.screen.show(zev_camsdk.ScreenPage(lines=["a", "b", "c", "d", "e"])),
        lambda: cam.screen.set_mode("sideways"),
        lambda: cam.set_gpio(5, True),
        lambda: cam.broadcast(["a;b.wav"]),
        lambda: cam.set_timezone("Europe/\0Berlin"),
    ]
    for case in cases:
        with pytest.raises(zev_camsdk.BadParameter):
            case()
    with pytest.raises(zev_camsdk.BadParameter):  # two-byte UTF-8 is the camera's refusal, code 2
        cam.screen.show(zev_camsdk.ScreenPage(lines=["café"]))
    lib = zev_camsdk.library()
    with pytest.raises(zev_camsdk.Unsupported) as u:
        zev_camsdk.check(lib.ZEV_CAMSDK_ShowQRCodePic(cam.handle), "ShowQRCodePic")
    assert u.value.code == 13
    not_jpeg = tmp_path / "advert.jpg"
    not_jpeg.write_bytes(b"this is no picture")
    files = [(tmp_path / "missing.jpg", 10), (not_jpeg, 12)]
    for path, code in files:
        with pytest.raises(zev_camsdk.FileRefused) as f:
            cam.screen.upload_advert(path)
        assert f.value.code == code
    bad_name = tmp_path / "door-1.wav"
    bad_name.write_bytes(b"RIFF")
    with pytest.raises(zev_camsdk.FileRefused) as f:
        aux.upload_audio(sim.address, bad_name)
    assert f.value.code == 12
    assert cam.online  # nothing of it touched the connection


def test_calls_from_many_threads_and_close_while_they_run(sim: Sim) -> None:
    cam = connect(sim)
    errors: list = []
    stop = threading.Event()

    def hammer() -> None:
        while not stop.is_set():
            try:
                cam.get_time()
            except zev_camsdk.NotConnected:
                return  # closed under it: an exception, never a freed handle
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)
                return

    threads = [threading.Thread(target=hammer) for _ in range(4)]
    for t in threads:
        t.start()
    time.sleep(0.3)
    cam.close()
    stop.set()
    for t in threads:
        t.join(10)
    assert errors == []


def test_a_screen_outliving_its_camera_raises_instead_of_using_a_freed_handle(sim: Sim) -> None:
    screen = connect(sim).screen  # the camera is collected at once, and disconnected
    sim.wait_for("recv disconnDev")
    with pytest.raises(zev_camsdk.NotConnected):
        screen.set_backlight(5)
