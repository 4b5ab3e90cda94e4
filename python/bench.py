#!/usr/bin/env python3
"""The Python binding's cost, beside the C library's own figures measured in the same run.

    ZEV_CAMSDK_LIBRARY=build-bench/libzev_camsdk.so python3 python/bench.py \
        --sim build-bench/tools/zevcam-sim --c-bench build-bench/bench

- GetTime round trip: `cam.time` (a datetime) and the bare ctypes call of ZEV_CAMSDK_GetTime on the
  same connection, alternating in blocks; beside them bench/roundtrip (the C call and its
  plain-socket floor) when its program is there.
- Events per second: bursts of GPIO reports and of plate results (about 23 KB of pictures) that
  zevcam-sim writes as fast as it can, received by a bare ctypes callback that only counts (the
  floor), by `on_io`/`on_plate` callbacks, by `events()` and by `aevents()`. The library holds 21
  reports for a slow host and drops later ones, so "delivered" below "pushed" means the host side
  was the bottleneck. Beside them bench/delivery's C figure when its program is there.

Nothing is asserted; the library logs nothing (no log4cxx.properties in the working directory;
the C programs run with --log off). Traffic stays on 127.79.0.0/16."""

from __future__ import annotations

import argparse
import asyncio
import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import zev_camsdk  # noqa: E402
from zev_camsdk import _native as N  # noqa: E402

PASSWORD = "bench-secret"


class Sim:
    def __init__(self, exe: str, address: str, *extra: str) -> None:
        self.proc = subprocess.Popen(
            [exe, "--address", address, "--password", PASSWORD, "--quiet", *extra],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            bufsize=1,
        )
        assert self.proc.stdout is not None
        line = self.proc.stdout.readline()
        if "zevcam-sim: camera" not in line:
            raise SystemExit(f"zevcam-sim did not start: {line!r}")
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()  # type: ignore

    def send(self, text: str) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.write(text)
        self.proc.stdin.flush()

    def stop(self) -> None:
        try:
            self.send("quit\n")
            self.proc.wait(5)
        except Exception:
            self.proc.kill()


def pct(values: List[float], p: float) -> float:
    s = sorted(values)
    return s[min(len(s) - 1, int(p * len(s)))] if s else 0.0


def roundtrip(cam: zev_camsdk.Camera, count: int, block: int) -> Dict[str, Any]:
    lib = zev_camsdk.library()
    handle = cam.handle
    t = N.CamTime()
    ref = ctypes.byref(t)
    raw: List[float] = []
    wrapped: List[float] = []
    cpu_raw = cpu_wrapped = 0.0
    done = 0
    while done < count:
        n = min(block, count - done)
        c0 = time.process_time()
        for _ in range(n):
            a = time.perf_counter()
            lib.ZEV_CAMSDK_GetTime(handle, ref)
            raw.append((time.perf_counter() - a) * 1e6)
        c1 = time.process_time()
        for _ in range(n):
            a = time.perf_counter()
            cam.time
            wrapped.append((time.perf_counter() - a) * 1e6)
        c2 = time.process_time()
        cpu_raw += c1 - c0
        cpu_wrapped += c2 - c1
        done += n
    # Without I/O: GetStatus through bare ctypes and through the property, the binding's own cost.
    status = ctypes.c_int(0)
    n_local = 20000
    a = time.perf_counter()
    for _ in range(n_local):
        lib.ZEV_CAMSDK_GetStatus(handle, ctypes.byref(status))
    b = time.perf_counter()
    for _ in range(n_local):
        cam.online
    c = time.perf_counter()
    return {
        "getstatus_ctypes_us": (b - a) * 1e6 / n_local,
        "getstatus_camera_online_us": (c - b) * 1e6 / n_local,
        "ctypes_p50_us": statistics.median(raw),
        "ctypes_p99_us": pct(raw, 0.99),
        "ctypes_cpu_per_call_us": 1e6 * cpu_raw / len(raw),
        "camera_time_p50_us": statistics.median(wrapped),
        "camera_time_p99_us": pct(wrapped, 0.99),
        "camera_time_cpu_per_call_us": 1e6 * cpu_wrapped / len(wrapped),
    }


def burst(sim: Sim, line: Callable[[int], str], pushed: int, receive: Callable[[Callable[[], None]], Any]) -> Dict[str, float]:
    """Writes pushed lines at once; receive(tick) must call tick() per event and return when no
    event came for a second. Events per second between the first and the last event."""
    times: List[float] = []

    def tick() -> None:
        times.append(time.perf_counter())

    text = "".join(line(i) + "\n" for i in range(pushed))
    receiver = threading.Thread(target=receive, args=(tick,))
    receiver.start()
    time.sleep(0.05)
    sim.send(text)
    receiver.join()
    rate = (len(times) - 1) / (times[-1] - times[0]) if len(times) > 1 else 0.0
    return {"pushed": pushed, "delivered": len(times), "per_second": rate}


def wait_quiet(count: List[int], quiet: float = 1.0) -> None:
    last, since = -1, time.monotonic()
    while time.monotonic() - since < quiet:
        time.sleep(0.05)
        if count[0] != last:
            last, since = count[0], time.monotonic()


def event_benchmarks(sim: Sim, address: str, kind: str, pushed: int) -> Dict[str, Dict[str, float]]:
    lib = zev_camsdk.library()
    if kind == "io":
        line = lambda i: f"gpio 1 {i % 2}"  # noqa: E731
        subscribe = dict(plates=False, io=True, serial=False)
    else:
        line = lambda i: f"plate B{i:05d} blue"  # noqa: E731
        subscribe = dict(plates=True, io=False, serial=False)
    out: Dict[str, Dict[str, float]] = {}

    with zev_camsdk.Camera(address, user="admin", password=PASSWORD) as cam:
        cam.subscribe(**subscribe)  # type: ignore[arg-type]
        # Floor: a bare ctypes callback that counts, in place of the package's own.
        counter = [0]
        ticks: List[Callable[[], None]] = []

        def bare(*args: Any) -> None:
            counter[0] += 1
            ticks[0]()

        if kind == "io":
            bare_cb = N.IOEventCallback(bare)
            lib.ZEV_CAMSDK_RegIOEvent(cam.handle, bare_cb, None)
        else:
            bare_cb = N.LprEventCallback(bare)
            lib.ZEV_CAMSDK_SetLprRltEventCallback(cam.handle, bare_cb, None)

        def receive_bare(tick: Callable[[], None]) -> None:
            ticks[:] = [tick]
            wait_quiet(counter)

        out["bare ctypes callback"] = burst(sim, line, pushed, receive_bare)

    with zev_camsdk.Camera(address, user="admin", password=PASSWORD) as cam:
        cam.subscribe(**subscribe)  # type: ignore[arg-type]

        def receive_callback(tick: Callable[[], None]) -> None:
            n = [0]

            def on(ev: Any) -> None:
                n[0] += 1
                tick()

            setattr(cam, "on_io" if kind == "io" else "on_plate", on)
            wait_quiet(n)
            setattr(cam, "on_io" if kind == "io" else "on_plate", None)

        out["Camera callback"] = burst(sim, line, pushed, receive_callback)

        def receive_iter(tick: Callable[[], None]) -> None:
            for _ in cam.events(timeout=1):
                tick()

        out["Camera.events()"] = burst(sim, line, pushed, receive_iter)

        def receive_async(tick: Callable[[], None]) -> None:
            async def main() -> None:
                async for _ in cam.aevents(timeout=1):
                    tick()

            asyncio.run(main())

        out["Camera.aevents()"] = burst(sim, line, pushed, receive_async)
    return out


def c_figures(c_bench: Optional[Path], quick: bool) -> Dict[str, Any]:
    found: Dict[str, Any] = {}
    if c_bench is None:
        return found
    programs = {
        "roundtrip": ["--count", "2000", "--log", "off", "--json"],
        "delivery": ["--samples", "100", "--burst", "2000", "--rounds", "3", "--log", "off", "--json"],
    }
    for name, args in programs.items():
        exe = c_bench / name
        if not exe.exists() or (quick and name == "delivery"):
            continue
        r = subprocess.run([str(exe), *args], capture_output=True, text=True, timeout=600)
        try:
            found[name] = json.loads(r.stdout)
        except ValueError:
            found[name] = {"error": r.stderr.strip()[-300:]}
    return found


def main() -> None:
    p = argparse.ArgumentParser(description="Python binding benchmark")
    p.add_argument("--sim", default=str(HERE.parent / "build" / "tools" / "zevcam-sim"))
    p.add_argument("--c-bench", default=str(HERE.parent / "build-bench" / "bench"))
    p.add_argument("--count", type=int, default=2000, help="GetTime calls of each kind")
    p.add_argument("--block", type=int, default=200)
    p.add_argument("--io-events", type=int, default=5000)
    p.add_argument("--plates", type=int, default=3000)
    p.add_argument("--quick", action="store_true", help="skip bench/delivery")
    p.add_argument("--json", action="store_true")
    args = p.parse_args()

    args.sim = os.path.abspath(args.sim)
    args.c_bench = os.path.abspath(args.c_bench) if args.c_bench else None
    os.chdir(tempfile.mkdtemp(prefix="zev-pybench-"))  # no log4cxx.properties: nothing is logged
    address = "127.79.0.1"
    sim = Sim(args.sim, address)
    try:
        with zev_camsdk.Camera(address, user="admin", password=PASSWORD) as cam:
            rt = roundtrip(cam, args.count, args.block)
        io = event_benchmarks(sim, address, "io", args.io_events)
        # The camera draws a new scene picture for every result unless it is given one: take
        # one of its own, so that it can push results faster than the host takes them.
        with zev_camsdk.Camera(address, user="admin", password=PASSWORD) as cam:
            cam.subscribe(plates=True, io=False, serial=False)
            cam.trigger()
            scene = next(cam.events(timeout=5)).full_picture  # type: ignore[union-attr]
    finally:
        sim.stop()
    pictures = Path("pictures")
    pictures.mkdir()
    (pictures / "scene.jpg").write_bytes(scene)
    sim = Sim(args.sim, address, "--pictures", str(pictures))
    try:
        plates = event_benchmarks(sim, address, "plate", args.plates)
    finally:
        sim.stop()
    c = c_figures(Path(args.c_bench) if args.c_bench else None, args.quick)
    report = {"nproc": os.cpu_count(), "roundtrip": rt, "io_events": io, "plate_events": plates, "c": c}
    if args.json:
        print(json.dumps(report, indent=2))
        return
    print(f"Python binding (nproc {os.cpu_count()}, Python {sys.version.split()[0]})")
    print("\n  GetTime round trip")
    for k, v in rt.items():
        print(f"    {k:32s} {v:10.2f} us")
    croundtrip = c.get("roundtrip", {})
    for k in sorted(croundtrip):
        if any(s in k for s in ("p50", "p99", "cpu_per_call", "ratio")):
            print(f"    C bench/roundtrip {k:24s} {croundtrip[k]}")
    print(f"    ratio cam.time / bare ctypes p50   {rt['camera_time_p50_us'] / rt['ctypes_p50_us']:10.2f} x")
    if croundtrip:
        print("    (bench/roundtrip talks to its own emulated camera in a forked process)")
    for title, table in (("GPIO events", io), ("plate results (about 23 KB of pictures)", plates)):
        print(f"\n  {title}: events per second, delivered of pushed")
        floor = table["bare ctypes callback"]["per_second"] or 1
        for name, r in table.items():
            print(f"    {name:24s} {r['per_second']:10.0f}/s  {r['delivered']:6d} of {r['pushed']}"
                  f"  ({r['per_second'] / floor:.2f} of the bare callback)")
    cdel = c.get("delivery", {})
    for k in sorted(cdel):
        if "per_second" in k or "rate" in k:
            print(f"    C bench/delivery {k:30s} {cdel[k]}")


if __name__ == "__main__":
    main()
