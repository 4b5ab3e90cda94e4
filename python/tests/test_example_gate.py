"""examples/gate.py against zevcam-sim: a registered plate opens the gate, another is refused."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

from conftest import PACKAGE_PATH, PASSWORD, ROOT, Sim


def test_gate_opens_for_registered_plates_only(sim: Sim, tmp_path: Path) -> None:
    allow = tmp_path / "allowed.txt"
    allow.write_text("# staff\nB7H2Q9\nkx4471  # lower case matches too\n", encoding="utf-8")
    # The example uses no name that is on its way out.
    env = dict(os.environ, ZEVCAM_PASSWORD=PASSWORD, PYTHONPATH=PACKAGE_PATH, PYTHONWARNINGS="error::DeprecationWarning")
    gate = subprocess.Popen(
        [sys.executable, str(ROOT / "examples" / "gate.py"), sim.address, str(allow), "--count", "2"],
        env=env,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        mark = sim.mark()
        sim.push_once_subscribed("plate KX4471 blue")
        sim.wait_for('"gpioNum":1,"gpioVal":1', start=mark)
        sim.wait_for('"gpioNum":1,"gpioVal":0', start=mark)
        sim.wait_for("Welcome", start=mark)
        mark = sim.mark()
        sim.push("plate ZZ0000 blue")
        sim.wait_for("not registered", start=mark)
        _, err = gate.communicate(timeout=10)
    finally:
        if gate.poll() is None:
            gate.kill()
    assert gate.returncode == 0, err
    assert "KX4471: open" in err and "ZZ0000: not registered" in err
    assert not any('"gpioVal":1' in line for line in sim.lines[mark:])
