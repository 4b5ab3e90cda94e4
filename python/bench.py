#!/usr/bin/env python3
"""The Python binding's cost, beside the C library's own figures measured in the same run.

    ZEV_CAMSDK_LIBRARY=build-bench/libzev_camsdk.so python3 python/bench.py \
        --sim build-bench/tools/zevcam-sim --c-bench build-bench/bench

- Overhead, without I/O: a call (`cam.online`, GetStatus: the library answers it without the
  camera) against the bare ctypes call of the same export on the same handle, and an event (the
  package's C callback for a GPIO report, through to an `on_io` consumer) against a bare ctypes
  callback that hands the same arguments to the same consumer, both entered through their C
  thunks. Alternating blocks; each figure is the median over the blocks, the ratio is to the
  bare ctypes floor measured in the same run. `--package DIR` measures another copy of the
  package (an older checkout's python/ folder) for a before/after; `--profile` adds cProfile's
  view of both paths.
- GetTime round trip: `cam.get_time()` (a datetime) and the bare ctypes call of ZEV_CAMSDK_GetTime
  on the same connection, alternating in blocks; beside them bench/roundtrip (the C call and its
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


def _package_dir() -> str:
    # --package is read before the import: the package measured is the one imported.
    for i, arg in enumerate(sys.argv):
        if arg == "--package" and i + 1 < len(sys.argv):
            return os.path.abspath(sys.argv[i + 1])
        if arg.startswith("--package="):
            return os.path.abspath(arg.split("=", 1)[1])
    return str(HERE)


sys.path.insert(0, _package_dir())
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


def _get_time(cam: zev_camsdk.Camera) -> Callable[[], Any]:
    method = getattr(cam, "get_time", None)  # an older package: the property
    return method if method is not None else (lambda: cam.time)


def _package_io_callback() -> Any:
    try:
        from zev_camsdk import _callbacks

        return _callbacks.on_io
    except ImportError:  # an older package, before the split
        return zev_camsdk.camera._on_io  # type: ignore[attr-defined]


def _alternate(floor: Callable[[], Any], measured: Callable[[], Any], n: int, blocks: int) -> Dict[str, float]:
    """Per-call µs of floor and measured in alternating blocks of n calls; medians over the blocks."""
    f: List[float] = []
    m: List[float] = []
    for _ in range(blocks):
        for fn, out in ((floor, f), (measured, m)):
            a = time.perf_counter()
            for _ in range(n):
                fn()
            out.append((time.perf_counter() - a) * 1e6 / n)
    ratios = [b / a for a, b in zip(f, m)]
    return {
        "floor_us": statistics.median(f),
        "package_us": statistics.median(m),
        "overhead_us": statistics.median([b - a for a, b in zip(f, m)]),
        "ratio": statistics.median(ratios),
    }


def overhead(cam: zev_camsdk.Camera, n: int, blocks: int, profile: bool) -> Dict[str, Dict[str, float]]:
    lib = zev_camsdk.library()
    handle = cam.handle
    status = ctypes.c_int(0)
    get_status = lib.ZEV_CAMSDK_GetStatus
    call = _alternate(lambda: get_status(handle, ctypes.byref(status)), lambda: cam.online, n, blocks)

    got = [0]

    def consumer(ev: Any) -> None:
        got[0] += 1

    cam.on_io = consumer
    key = ctypes.c_void_p(cam._core.key)
    bare = N.IOEventCallback(lambda *args: consumer(args))
    package = _package_io_callback()
    event = _alternate(lambda: bare(key, None, 0, 4, 1, 0, 0, 0), lambda: package(key, None, 0, 4, 1, 0, 0, 0), n,
                       blocks)
    cam.on_io = None
    if profile:
        import cProfile
        import pstats

        for title, fn in (("cam.online", lambda: cam.online), ("event", lambda: package(key, None, 0, 4, 1, 0, 0, 0))):
            cam.on_io = consumer
            prof = cProfile.Profile()
            prof.runcall(lambda: [fn() for _ in range(n)])
            cam.on_io = None
            print(f"\n  cProfile, {n} x {title}", file=sys.stderr)
            pstats.Stats(prof, stream=sys.stderr).sort_stats("tottime").print_stats(10)
    return {"call": call, "event": event}


def roundtrip(cam: zev_camsdk.Camera, count: int, block: int) -> Dict[str, Any]:
    lib = zev_camsdk.library()
    handle = cam.handle
    t = N.CamTime()
    ref = ctypes.byref(t)
    raw: List[float] = []
    wrapped: List[float] = []
    get_time = _get_time(cam)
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
            get_time()
            wrapped.append((time.perf_counter() - a) * 1e6)
        c2 = time.process_time()
        cpu_raw += c1 - c0
        cpu_wrapped += c2 - c1
        done += n
    return {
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


def print_overhead(over: Dict[str, Dict[str, float]], as_json: bool) -> None:
    if as_json:
        print(json.dumps({"package": zev_camsdk.__file__, "overhead": over}, indent=2))
        return
    print(f"Python binding (nproc {os.cpu_count()}, Python {sys.version.split()[0]}, {zev_camsdk.__file__})")
    print("\n  Overhead over bare ctypes, without I/O (medians of alternating blocks)")
    for name, title in (("call", "cam.online (GetStatus)"), ("event", "GPIO event to on_io")):
        o = over[name]
        print(f"    {title:24s} {o['package_us']:7.3f} us  floor {o['floor_us']:7.3f} us  "
              f"overhead {o['overhead_us']:7.3f} us  ratio {o['ratio']:5.2f} x")


def main() -> None:
    p = argparse.ArgumentParser(description="Python binding benchmark")
    p.add_argument("--sim", default=str(HERE.parent / "build" / "tools" / "zevcam-sim"))
    p.add_argument("--c-bench", default=str(HERE.parent / "build-bench" / "bench"))
    p.add_argument("--count", type=int, default=2000, help="GetTime calls of each kind")
    p.add_argument("--block", type=int, default=200)
    p.add_argument("--io-events", type=int, default=5000)
    p.add_argument("--plates", type=int, default=3000)
    p.add_argument("--quick", action="store_true", help="skip bench/delivery")
    p.add_argument("--package", help="the folder holding the zev_camsdk package to measure (default: this one's)")
    p.add_argument("--overhead-only", action="store_true", help="only the overhead figures (no I/O benchmarks)")
    p.add_argument("--overhead-calls", type=int, default=5000, help="calls per overhead block")
    p.add_argument("--overhead-blocks", type=int, default=41)
    p.add_argument("--profile", action="store_true", help="cProfile of the overhead paths, on stderr")
    p.add_argument("--json", action="store_true")
    args = p.parse_args()

    args.sim = os.path.abspath(args.sim)
    args.c_bench = os.path.abspath(args.c_bench) if args.c_bench else None
    if os.environ.get(N.LIBRARY_ENV):  # a relative path stays valid in the working folder below
        os.environ[N.LIBRARY_ENV] = os.path.abspath(os.environ[N.LIBRARY_ENV])
    os.chdir(tempfile.mkdtemp(prefix="zev-pybench-"))  # no log4cxx.properties: nothing is logged
    address = "127.79.0.1"
    sim = Sim(args.sim, address)
    try:
        with zev_camsdk.Camera(address, user="admin", password=PASSWORD) as cam:
            over = overhead(cam, args.overhead_calls, args.overhead_blocks, args.profile)
            if args.overhead_only:
                print_overhead(over, args.json)
                return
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
    report = {"nproc": os.cpu_count(), "overhead": over, "roundtrip": rt, "io_events": io, "plate_events": plates, "c": c}
    if args.json:
        print(json.dumps(report, indent=2))
        return
    print_overhead(over, False)
    print("\n  GetTime round trip")
    for k, v in rt.items():
        print(f"    {k:32s} {v:10.2f} us")
    croundtrip = c.get("roundtrip", {})
    for k in sorted(croundtrip):
        if any(s in k for s in ("p50", "p99", "cpu_per_call", "ratio")):
            print(f"    C bench/roundtrip {k:24s} {croundtrip[k]}")
    print(f"    ratio get_time() / bare ctypes p50 {rt['camera_time_p50_us'] / rt['ctypes_p50_us']:10.2f} x")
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
