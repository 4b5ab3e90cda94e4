"""What a careless host does to the package: arguments of the wrong kind, a fork after the library
started, an asyncio loop closed under a reader, callbacks that close each other's cameras, wait in
events() or are coroutine functions, Ctrl-C and signal handlers in the middle of a connect, a
command or a close, uploads from a FIFO, and an exit with callbacks, commands and connects in
flight. Hosts that end their interpreter run in a process of their own (exit status, stderr)."""

from __future__ import annotations

import asyncio
import contextlib
import gc
import logging
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List

import pytest
from conftest import PACKAGE_PATH, PASSWORD, Sim, wait_until

import zev_camsdk
from zev_camsdk import aux


def run_host(code: str, timeout: float = 30) -> subprocess.CompletedProcess:
    """Runs code in an interpreter of its own; a host that hangs is killed and fails the test."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the host hung: {e.stdout!r} {e.stderr!r}")


@contextlib.contextmanager
def interactive_host(code: str) -> Iterator[subprocess.Popen]:
    """code in an interpreter of its own with its standard streams piped; killed if it still runs
    at the end. Ctrl-C raises KeyboardInterrupt there even when this process was started with
    SIGINT ignored (as a shell's background job is), which the interpreter would keep."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    code = "import signal as _s; _s.signal(_s.SIGINT, _s.default_int_handler)\n" + code
    host = subprocess.Popen([sys.executable, "-c", code], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert host.stdout is not None and host.stdin is not None
        yield host
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def ends_cleanly(host: subprocess.Popen) -> None:
    """Tells host to end (a line on its standard input): it must exit 0 without a traceback."""
    _, err = host.communicate("\n", timeout=10)
    assert host.returncode == 0 and "Traceback" not in err, err


def test_numbers_and_data_of_the_wrong_kind_are_refused_never_wrapped(cam: zev_camsdk.Camera, sim: Sim) -> None:
    # bytes(3) is three NUL bytes and ctypes keeps the low 32 bits of a number: both would reach
    # the camera as something the host never meant.
    cam.set_user_data(b"keep")
    ntp = zev_camsdk.Ntp(enabled=True, sync_period=600, sync_diff=2, port=123, server="ntp.example")
    cam.set_ntp(ntp)
    mark = sim.mark()
    cases: Dict[str, Callable[[], None]] = {
        "user data as an int": lambda: cam.set_user_data(3),
        "serial data as an int": lambda: aux.send_serial(sim.address, 4),
        "port beyond a C int": lambda: cam.set_ntp(zev_camsdk.Ntp(True, 600, 2, 2**32 + 123, "ntp.example")),
        "period beyond a C int": lambda: cam.set_ntp(zev_camsdk.Ntp(True, 2**32 + 600, 2, 123, "ntp.example")),
        "a lone surrogate": lambda: cam.set_timezone("Europe/\udcff"),
        "a lone surrogate on the screen": lambda: cam.screen.show(zev_camsdk.ScreenPage(lines=["\udcff"])),
        # A float or a bool where a number is meant: int() would cut 1.5 to input 1, True to 1.
        "a GPIO input as a float": lambda: cam.gpio(1.5),
        "a GPIO input as a bool": lambda: cam.gpio(True),
        "a GPIO output as a float": lambda: cam.set_gpio(2.0, True),
        "a backlight level as a float": lambda: cam.screen.set_backlight(5.5),
        "a colour as a float": lambda: cam.screen.show(
            zev_camsdk.ScreenPage(lines=[zev_camsdk.ScreenLine("a", "small", 255.0)])  # type: ignore[arg-type]
        ),
        "a display time as a bool": lambda: cam.screen.set_params(True, 5),
        "a serial channel as a bool": lambda: cam.subscribe(plates=False, io=False, serial=[True]),
        "an NTP port as a float": lambda: cam.set_ntp(zev_camsdk.Ntp(True, 600, 2, 123.0, "ntp.example")),
        "a volume as a float": lambda: aux.set_volume(sim.address, [5.5, 5, 0, 0, 0, 0]),
        "a serial channel of aux as a float": lambda: aux.send_serial(sim.address, b"x", 1.0),
        "a queue size as a float": lambda: zev_camsdk.Camera(
            sim.address, user="admin", password=PASSWORD, queue_size=10.0  # type: ignore[arg-type]
        ),
    }
    accepted = []
    for name, case in cases.items():
        try:
            case()
            accepted.append(name)
        except zev_camsdk.BadParameter:
            pass
    assert accepted == []
    sent = [line for line in sim.lines[mark:] if any(w in line for w in ("recv set", "recv getGpio", "recv reg", "connDev"))]
    assert sent == []
    assert cam.get_user_data() == b"keep" and cam.get_ntp() == ntp


FORK_HOST = """
import os, signal, sys, zev_camsdk
from zev_camsdk import aux
cam = zev_camsdk.Camera({address!r}, user="admin", password={password!r})

def child(body, leave):
    pid = os.fork()
    if pid == 0:
        signal.alarm(20)  # a child that hangs dies instead
        body()
        sys.stdout.flush()
        leave()
    _, status = os.waitpid(pid, 0)
    print("child", os.waitstatus_to_exitcode(status), flush=True)
"""


def test_a_child_made_by_fork_neither_uses_nor_disconnects_the_parent_camera(sim: Sim) -> None:
    # The library's threads stay in the parent. A child's command on the parent's connection
    # waited its 3 s on threads that are not there, and a camera collected in the child
    # disconnected it: that waited for ever (and would have logged the parent out).
    result = run_host(
        FORK_HOST.format(address=sim.address, password=PASSWORD)
        + f"""
def careless():
    global cam
    for use in (lambda: cam.get_time(), lambda: zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})):
        try:
            use()
            print("used", flush=True)
        except zev_camsdk.NotConnected as e:
            print("refused", "fork" in str(e), flush=True)
    print("aux", bool(aux.uid({sim.address!r})), flush=True)  # needs no thread of the library
    cam = None  # collected in the child

child(careless, lambda: os._exit(0))
print("parent", cam.online, cam.get_time().year > 2000, flush=True)
"""
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("\n")
    child = [line.split() for line in lines if line.startswith("child")]
    assert len(child) == 1 and child[0][1] == "0", result.stdout
    assert lines.count("refused True") == 2 and "aux True" in lines and "parent True True" in lines, result.stdout
    assert sum("recv disconnDev" in line for line in sim.lines) == 1  # the parent's own, at its exit
    assert "Traceback" not in result.stderr


def test_a_child_made_by_fork_exits_normally(sim: Sim) -> None:
    result = run_host(FORK_HOST.format(address=sim.address, password=PASSWORD) + "\nchild(lambda: None, lambda: sys.exit(0))\n")
    assert result.returncode == 0, result.stderr
    assert "child 0" in result.stdout, result.stdout


def test_aevents_after_its_loop_was_closed_under_a_reader(cam: zev_camsdk.Camera, sim: Sim) -> None:
    # A loop closed while an aevents() reader waited (never finished): the next loop may read.
    cam.subscribe(plates=False, io=True, serial=False)
    first = asyncio.new_event_loop()
    reader = cam.aevents(timeout=5)
    sim.push("gpio 1 1")
    assert first.run_until_complete(reader.__anext__()).inputs == (1, 0, 0, 0)
    first.close()

    async def second() -> List[Any]:
        sim.push("gpio 1 0")
        got = []
        async for ev in cam.aevents(timeout=5):
            got.append(ev)
            break
        return got

    assert [e.inputs for e in asyncio.run(second())] == [(0, 0, 0, 0)]


def test_callbacks_of_two_cameras_that_close_each_other(start_sim: Callable[..., Sim], request: Any) -> None:
    # Each close waits for the other camera's callback, which waits in its own close: both event
    # threads waited for each other for ever, and neither camera delivered anything again.
    a = start_sim(name=request.node.nodeid + "#a")
    b = start_sim(name=request.node.nodeid + "#b")
    pushing = threading.Thread(target=lambda: [sim.push_once_subscribed("gpio 1 1", 20) for sim in (a, b)])
    pushing.start()
    result = run_host(
        f"""
        import threading, time, zev_camsdk
        a = zev_camsdk.Camera({a.address!r}, user="admin", password={PASSWORD!r})
        b = zev_camsdk.Camera({b.address!r}, user="admin", password={PASSWORD!r})
        both_called = threading.Barrier(2)
        done = []

        def closes(other, name):
            def on_io(ev):
                both_called.wait(30)
                other.close()
                done.append(name)
            return on_io

        a.on_io, b.on_io = closes(b, "a closed b"), closes(a, "b closed a")
        for cam in (a, b):
            cam.subscribe(plates=False, io=True, serial=False)
        print("ready", flush=True)
        end = time.monotonic() + 30
        while len(done) < 2 and time.monotonic() < end:
            time.sleep(0.01)
        print(sorted(done), flush=True)
        """,
        timeout=60,
    )
    pushing.join()
    assert "['a closed b', 'b closed a']" in result.stdout, result.stdout
    assert result.returncode == 0 and "Traceback" not in result.stderr, result.stderr
    for sim in (a, b):
        sim.wait_for("recv disconnDev")


@pytest.mark.parametrize("caught", [True, False])
def test_ctrl_c_while_connecting_logs_the_half_made_connection_out(start_sim: Callable[..., Sim], caught: bool) -> None:
    # The KeyboardInterrupt is raised as Connect returns: the handle it returned was lost, and the
    # connection stayed logged in (and reconnecting) until the process ended. Not caught, the
    # exit waits for the connect given up (the library must not finish under a connect). A
    # signal that comes only once the login is through ("connected") finds a camera made: it
    # is logged out all the same.
    sim = start_sim("--slow-reply", "2000")
    code = f"""
import sys, zev_camsdk
print("ready", flush=True)
try:
    cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
    print("connected", flush=True)
    sys.stdin.readline()
except KeyboardInterrupt:
    print("interrupted", flush=True)
    if not {caught!r}:
        raise
sys.stdin.readline()
"""
    with interactive_host(code) as host:
        assert host.stdout.readline().strip() == "ready"
        sim.wait_for("recv connDev")
        host.send_signal(signal.SIGINT)
        line = host.stdout.readline().strip()
        if line == "connected":
            line = host.stdout.readline().strip()
        assert line == "interrupted"
        if caught:
            sim.wait_for("recv disconnDev", timeout=5)
            ends_cleanly(host)
        else:
            _, err = host.communicate(timeout=10)
            assert host.returncode == -signal.SIGINT and err.rstrip().endswith("KeyboardInterrupt"), err
            sim.wait_for("recv disconnDev")


def test_ctrl_c_while_close_waits_for_a_command_still_logs_out(sim: Sim, request: Any) -> None:
    # close() waits for the calls in flight before it frees the handle; interrupted there, it
    # had already forgotten the handle: the connection was never logged out, not even at exit.
    code = f"""
import sys, threading, time, zev_camsdk
cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
print("ready", flush=True)
sys.stdin.readline()
threading.Thread(target=lambda: cam.__getattribute__("time"), daemon=True).start()
while not cam._core.busy:  # the command is in flight
    time.sleep(0.01)
try:
    print("closing", flush=True)
    cam.close()
    print("closed", flush=True)  # the signal came only after the command's time-out
    sys.stdin.readline()
except KeyboardInterrupt:
    print("interrupted", flush=True)
sys.stdin.readline()
"""
    with interactive_host(code) as host:
        assert host.stdout.readline().strip() == "ready"
        sim.pause()  # the command waits its 3 s
        request.addfinalizer(sim.resume)
        host.stdin.write("\n")
        host.stdin.flush()
        assert host.stdout.readline().strip() == "closing"
        # The signal once close() waits (the main thread asleep on a lock), within the command's 3 s.
        assert wait_until(lambda: "futex" in Path(f"/proc/{host.pid}/wchan").read_text(), 10)
        host.send_signal(signal.SIGINT)
        line = host.stdout.readline().strip()
        if line == "closed":
            line = host.stdout.readline().strip()
        assert line == "interrupted"
        sim.resume()
        sim.wait_for("recv disconnDev", timeout=6)  # once the command is answered; the host lives on
        ends_cleanly(host)


def test_a_coroutine_function_as_callback_loses_no_event(
    cam: zev_camsdk.Camera, sim: Sim, caplog: pytest.LogCaptureFixture
) -> None:
    # Calling it only makes a coroutine, which nobody awaits: the event was gone, with no more
    # than a RuntimeWarning at some later collection.
    async def on_io(ev: zev_camsdk.IoEvent) -> None:  # pragma: no cover - never runs
        raise AssertionError("a coroutine of a callback ran")

    caplog.set_level(logging.ERROR, logger="zev_camsdk")
    cam.on_io = on_io
    cam.subscribe(plates=False, io=True, serial=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a coroutine never awaited
        sim.push("gpio 1 1")
        first = next(cam.events(timeout=10), None)
        assert [e.inputs for e in [first, *cam.events(timeout=0.2)]] == [(1, 0, 0, 0)]
        gc.collect()
    assert "coroutine" in caplog.text and "aevents" in caplog.text


@pytest.mark.parametrize("ending", ["close", "exit"])
def test_a_callback_waiting_in_events_does_not_hold_up_close_or_exit(sim: Sim, ending: str) -> None:
    # The event the callback waits for can only come on its own thread. The disconnect waits for
    # the callback, which waited for the iterator to end, which ended only after the disconnect:
    # close() and the exit hung for ever.
    pushing = threading.Thread(target=sim.push_once_subscribed, args=("plate WAIT01 blue", 20))
    pushing.start()
    result = run_host(
        f"""
        import time, zev_camsdk
        cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
        waiting = []

        def on_plate(result):
            waiting.append(result.plate)
            for ev in cam.events():  # a gate host waiting for the loop detector, say
                break
            print("callback ends", flush=True)

        cam.on_plate = on_plate
        cam.subscribe(plates=True, io=False, serial=False)
        while not waiting:
            time.sleep(0.01)
        if {ending!r} == "close":
            cam.close()
            print("closed", flush=True)
        """,
        timeout=20,
    )
    pushing.join()
    assert result.returncode == 0 and "Traceback" not in result.stderr, result.stderr
    assert "callback ends" in result.stdout and ("closed" in result.stdout) == (ending == "close"), result.stdout
    sim.wait_for("recv disconnDev")


def test_a_close_racing_another_close_returns_only_when_no_callback_runs(cam: zev_camsdk.Camera) -> None:
    # A watchdog thread and the main loop both close the camera: the second close returned at once
    # while the first still waited for a running callback, which then ran on after it.
    entered, gate = threading.Event(), threading.Event()
    running: List[bool] = []

    def on_plate(result: Any) -> None:
        running.append(True)
        entered.set()
        gate.wait(20)
        running.pop()

    cam.on_plate = on_plate
    cam.subscribe(plates=True, io=False, serial=False)
    cam.trigger()
    assert entered.wait(20)
    first = threading.Thread(target=cam.close)
    first.start()
    assert wait_until(lambda: cam._core.handle is None)  # the first close is under way
    after_second: List[bool] = []
    second = threading.Thread(target=lambda: (cam.close(), after_second.append(bool(running))))
    second.start()
    second.join(1.0)  # room for the second close to come back early, as it did
    gate.set()
    second.join(20)
    first.join(20)
    assert not first.is_alive() and not second.is_alive()
    assert after_second == [False], "the second close returned while a callback ran"


def test_a_signal_handler_closes_while_another_thread_closes_under_a_call_of_the_main_thread(sim: Sim) -> None:
    # The other thread's disconnect waits for the main thread's call, which the handler has
    # interrupted: a handler that waited for that disconnect would never return.
    code = f"""
import os, signal, sys, threading, time, zev_camsdk
cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
core = cam._core
signal.signal(signal.SIGUSR1, lambda *_: (cam.close(), print("handler closed", flush=True)))

def close_then_signal():
    while not core.main_busy:
        time.sleep(0.001)
    threading.Thread(target=cam.close).start()
    while core.handle is not None:
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGUSR1)  # taken by the main thread once its call returns

threading.Thread(target=close_then_signal, daemon=True).start()
print("ready", flush=True)
sys.stdin.readline()  # the camera has been stopped
try:
    cam.get_timezone()  # the camera is stopped: this call waits for its time-out
except zev_camsdk.CameraError:
    pass
print("main done", flush=True)
"""
    with interactive_host(code) as host:
        assert host.stdout is not None
        assert host.stdout.readline() == "ready\n"
        sim.pause()
        try:
            out, err = host.communicate("go\n", timeout=30)
        except subprocess.TimeoutExpired:
            pytest.fail("the host hung")
        finally:
            sim.resume()
    assert host.returncode == 0 and "Traceback" not in err, err
    assert "handler closed" in out and "main done" in out, out


def test_a_signal_handler_may_close_the_camera_the_main_thread_is_using(sim: Sim) -> None:
    # A service's SIGTERM handler runs on the main thread between two steps of a command: the
    # close waited for that command to count itself out, which it could only do after the
    # handler returned.
    code = f"""
import signal, sys, zev_camsdk
cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})

def stop(signum, frame):
    cam.close()
    print("closed", flush=True)
    sys.exit(0)

signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
while True:
    cam.get_time()
"""
    with interactive_host(code) as host:
        assert host.stdout is not None
        assert host.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        host.send_signal(signal.SIGTERM)
        out, err = host.communicate(timeout=10)
        assert host.returncode == 0 and out.strip() == "closed", (out, err)
    sim.wait_for("recv disconnDev")


def test_exit_while_another_thread_connects(start_sim: Callable[..., Sim]) -> None:
    # The library must not finish under a connect: the exit finished it anyway, and the connect
    # then made a connection nobody logged out.
    sim = start_sim("--slow-reply", "1000")
    code = f"""
import sys, threading, zev_camsdk
zev_camsdk.library()

def connect():
    zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
    sys.stdin.readline()  # the camera stays open until the exit

threading.Thread(target=connect, daemon=True).start()
print("ready", flush=True)
sys.stdin.readline()
"""
    with interactive_host(code) as host:
        assert host.stdout.readline().strip() == "ready"
        sim.wait_for("recv connDev")
        ends_cleanly(host)
    sim.wait_for("recv disconnDev")


def test_uploads_from_a_fifo_or_a_device_are_refused_without_blocking(sim: Sim, tmp_path: Any) -> None:
    # Opening a FIFO for reading blocks until a writer comes; /dev/zero never ends. Both are no
    # file to upload. In a host of its own: a read that blocked would hold up the exit hook.
    advert, audio = tmp_path / "winter.jpg", tmp_path / "door1.wav"
    for fifo in (advert, audio):
        os.mkfifo(fifo)
    result = run_host(
        f"""
        import zev_camsdk
        from zev_camsdk import aux
        cam = zev_camsdk.Camera({sim.address!r}, user="admin", password={PASSWORD!r})
        for upload in (lambda p: cam.screen.upload_advert(p), lambda p: aux.upload_audio({sim.address!r}, p)):
            for path in ({str(advert)!r}, {str(audio)!r}, "/dev/zero"):
                try:
                    upload(path)
                    print("uploaded", path)
                except zev_camsdk.FileRefused as e:
                    print("refused", e.code)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:-1] == ["refused 12"] * 6, result.stdout


def test_exit_while_a_callback_runs_and_another_thread_waits_in_a_command(
    start_sim: Callable[..., Sim], request: Any
) -> None:
    # No close, no Fini: the exit hook closes both cameras, waiting for the callback to return and
    # for the command to time out, and the interpreter exits normally.
    busy = start_sim(name=request.node.nodeid + "#busy")
    stuck = start_sim(name=request.node.nodeid + "#stuck")
    code = f"""
import sys, threading, time, zev_camsdk
busy = zev_camsdk.Camera({busy.address!r}, user="admin", password={PASSWORD!r})
stuck = zev_camsdk.Camera({stuck.address!r}, user="admin", password={PASSWORD!r})
started, exiting = threading.Event(), threading.Event()

def on_io(ev):
    started.set()
    exiting.wait(30)
    time.sleep(0.5)  # most likely still running when the exit hook comes (either way is right)
    try:
        busy.get_time()
    except zev_camsdk.NotConnected:  # the exit hook got to this camera first
        pass
    print("callback ends", flush=True)

busy.on_io = on_io
busy.subscribe(plates=False, io=True, serial=False)
print("ready", flush=True)
sys.stdin.readline()
def wait_in_a_command():
    try:
        stuck.get_time()
    except zev_camsdk.CameraError as e:
        print("command", type(e).__name__, flush=True)

threading.Thread(target=wait_in_a_command, daemon=True).start()
while not stuck._core.busy:  # the command is in flight before the exit
    time.sleep(0.01)
threading.Thread(target=lambda: sys.exit(3)).start()  # ends that thread only
started.wait(30)
print("exiting", flush=True)
exiting.set()
"""
    with interactive_host(code) as host:
        assert host.stdout.readline().strip() == "ready"
        busy.push("gpio 1 1")
        stuck.pause()
        request.addfinalizer(stuck.resume)
        out, err = host.communicate("\n", timeout=60)
        assert host.returncode == 0 and "Traceback" not in err, err
        lines = out.split("\n")
        assert lines[0] == "exiting" and sorted(lines[1:]) == ["", "callback ends", "command Timeout"], out
    busy.wait_for("recv disconnDev")
