"""Test support: the built library and emulated camera, a loopback address of each test's own, and
zevcam-sim driven through its standard input and read through its standard output."""

from __future__ import annotations

import hashlib
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ZEV_BUILD_DIR", ROOT / "build"))
os.environ.setdefault("ZEV_CAMSDK_LIBRARY", str(BUILD / "libzev_camsdk.so"))
SIM = os.environ.get("ZEVCAM_SIM", str(BUILD / "tools" / "zevcam-sim"))
try:  # the installed copy when there is one (the test step installs it), else the source tree
    import zev_camsdk
except ImportError:
    sys.path.insert(0, str(ROOT / "python"))
    import zev_camsdk
# Where the package under test is imported from, for child processes.
PACKAGE_PATH = str(Path(zev_camsdk.__file__).resolve().parents[1])
if os.environ.get("ZEV_PY_EXPECT_INSTALLED") and PACKAGE_PATH == str(ROOT / "python"):
    raise RuntimeError("the tests import zev_camsdk from the source tree, not the installed copy")

PASSWORD = "py-test-secret"


def address_for(name: str, attempt: int = 0) -> str:
    """An address of 127.0.100-219.1-254 derived from name: tests of other processes get others."""
    h = int.from_bytes(hashlib.sha1(f"{name}#{attempt}".encode()).digest()[:4], "little")
    return f"127.0.{100 + h % 120}.{1 + (h >> 8) % 254}"


class Sim:
    """One zevcam-sim process on its own address."""

    def __init__(self, address: str, args: List[str], password: str = PASSWORD) -> None:
        self.address = address
        self.lines: List[str] = []
        self._cond = threading.Condition()  # guards lines
        self.proc = subprocess.Popen(
            [SIM, "--address", address, "--user", "admin", "--password", password, *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            errors="replace",
            bufsize=1,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_for("zevcam-sim: camera", timeout=20)

    def _read(self) -> None:
        assert self.proc.stdout is not None
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self.lines.append("<exit>")
            self._cond.notify_all()

    def send(self, line: str) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def send_bytes(self, line: bytes) -> None:
        """A line that need not be UTF-8 (a camera that garbles its texts)."""
        assert self.proc.stdin is not None
        self.proc.stdin.flush()
        self.proc.stdin.buffer.write(line + b"\n")
        self.proc.stdin.buffer.flush()

    def wait_for(self, text: str, timeout: float = 20.0, start: int = 0) -> int:
        """Index of the first line from start on that contains text."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if text in self.lines[i]:
                        return i
                    if self.lines[i] == "<exit>":
                        raise RuntimeError(f"zevcam-sim ended: {self.lines[-5:]}")
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no line with {text!r} in {timeout} s; last: {self.lines[-5:]}")
                self._cond.wait(left)

    def mark(self) -> int:
        with self._cond:
            return len(self.lines)

    def push(self, line: str, expect: str = "push ") -> None:
        """Sends a push line and waits until the camera says it pushed it."""
        start = self.mark()
        self.send(line)
        i = self.wait_for(expect, start=start)
        assert "not pushed" not in self.lines[i], self.lines[i]

    def push_once_subscribed(self, line: str, timeout: float = 20.0) -> None:
        """push, retried while the camera has no subscriber yet (a client in another process
        subscribes at its own pace: the camera prints a message before it acts on it)."""
        end = time.monotonic() + timeout
        while True:
            start = self.mark()
            self.send(line)
            i = self.wait_for("push ", start=start)
            if "not pushed" not in self.lines[i]:
                return
            if time.monotonic() > end:
                raise TimeoutError(f"{line!r}: {self.lines[i]}")
            time.sleep(0.05)

    def pause(self) -> None:
        """Stops the camera's process (SIGSTOP) and returns once every thread of it has stopped:
        it answers nothing until resume(); the kernel still accepts the bytes sent to it."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        tasks = Path(f"/proc/{self.proc.pid}/task")
        end = time.monotonic() + 5
        while time.monotonic() < end:
            states = []
            for stat in tasks.glob("*/stat"):
                try:
                    states.append(stat.read_text().rsplit(")", 1)[1].split()[0])
                except (OSError, IndexError):
                    pass
            if states and all(s in ("T", "t") for s in states):
                return
            time.sleep(0.005)
        raise RuntimeError("zevcam-sim did not stop")

    def resume(self) -> None:
        os.kill(self.proc.pid, signal.SIGCONT)

    def stop(self) -> None:
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except (BrokenPipeError, OSError):
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)  # it reads to the end of the output: closing it under the reader raises there
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                if f is not None:
                    f.close()
            except OSError:
                pass


@pytest.fixture
def address(request: pytest.FixtureRequest) -> str:
    return address_for(request.node.nodeid)


@pytest.fixture
def start_sim(request: pytest.FixtureRequest) -> Iterator[Callable[..., Sim]]:
    """start_sim(*args, password=...) starts a camera on the test's address (the next one when
    another process holds it)."""
    sims: List[Sim] = []

    def start(*args: str, password: str = PASSWORD, name: Optional[str] = None) -> Sim:
        base = name or request.node.nodeid
        for attempt in range(8):
            try:
                sim = Sim(address_for(base, attempt), list(args), password)
            except RuntimeError as e:
                if "cannot bind" in str(e) or "zevcam-sim ended" in str(e):
                    continue
                raise
            sims.append(sim)
            return sim
        raise RuntimeError("no free loopback address for zevcam-sim")

    yield start
    for sim in sims:
        sim.stop()


@pytest.fixture
def sim(start_sim: Callable[..., Sim]) -> Sim:
    return start_sim()


@pytest.fixture
def cam(sim: Sim) -> Iterator["object"]:
    import zev_camsdk

    with zev_camsdk.Camera(sim.address, user="admin", password=PASSWORD) as c:
        yield c


def wait_until(predicate: Callable[[], object], timeout: float = 20.0) -> bool:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return bool(predicate())
