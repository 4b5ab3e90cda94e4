"""The package as people install it: the documented offline command in a fresh virtual
environment, and one licence wherever the project states one."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest
from conftest import ROOT

# What python/README.md documents for a machine without network access.
OFFLINE = ["-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-cache-dir"]


def no_network_env() -> Dict[str, str]:
    # pip's --no-index reads no index; a proxy on a closed loopback port catches any other fetch.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    closed = "http://127.0.0.1:9"
    env.update(http_proxy=closed, https_proxy=closed, HTTP_PROXY=closed, HTTPS_PROXY=closed, PIP_NO_INDEX="1")
    return env


def test_the_documented_offline_install_works_in_a_fresh_venv(tmp_path: Path) -> None:
    pytest.importorskip("setuptools", reason="the documented install builds with the system's setuptools")
    readme = (ROOT / "python" / "README.md").read_text(encoding="utf-8")
    assert "pip install --no-index --no-build-isolation ./python" in readme
    assert "python3 -m venv --system-site-packages" in readme
    src = tmp_path / "src"
    shutil.copytree(ROOT / "python", src, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    env = no_network_env()
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=env,
                   timeout=120)
    python = str(venv / "bin" / "python")
    r = subprocess.run([python, *OFFLINE, str(src)], capture_output=True, text=True, env=env, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    probe = (
        "import importlib.metadata as m, zev_camsdk; "
        "print(zev_camsdk.__file__); print(m.version('zev_camsdk')); print(m.metadata('zev_camsdk')['License'])"
    )
    r = subprocess.run([python, "-I", "-c", probe], capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert r.returncode == 0, r.stderr
    where, version, licence = r.stdout.split("\n")[:3]
    assert Path(where).is_relative_to(venv) and version == "1.0.0" and licence == "Apache-2.0"


def licence_statements() -> List[str]:
    """Every line of the project's own files that states a licence."""
    pattern = re.compile(
        r"(SPDX-License-Identifier|\blicen[cs]e\b\s*[:=]|proprietary|PackageLicense|AssemblyCopyright|"
        r"CPACK_RESOURCE_FILE_LICENSE|^#+ Licen[cs]e)",
        re.I,
    )
    if (ROOT / ".git").exists() and shutil.which("git"):
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files"], capture_output=True, text=True, check=True)
        files = [ROOT / f for f in listed.stdout.splitlines()]
    else:  # a copy of the tree without its history
        files = [p for p in ROOT.rglob("*") if p.is_file() and not any(part.startswith("build") for part in p.parts)]
    found = []
    for path in files:
        if path.name == "LICENSE" or path == Path(__file__) or not path.is_file():
            continue
        try:
            text = path.read_text(encoding="utf-8")
        except (UnicodeDecodeError, OSError):
            continue
        lines = text.splitlines()
        for number, line in enumerate(lines, 1):
            if pattern.search(line):
                # with the next line that says something (a heading's text, a Debian field's body)
                following = next((rest.strip() for rest in lines[number:] if rest.strip()), "")
                found.append(f"{path.relative_to(ROOT)}:{number}: {line.strip()} {following}")
    return found


def test_one_licence_wherever_one_is_stated() -> None:
    assert (ROOT / "LICENSE").read_text().split()[:3] == ["Apache", "License", "Version"]
    statements = licence_statements()
    stated = {s.split(":", 1)[0] for s in statements}
    for place in ("python/pyproject.toml", "cmake/debian/copyright", "cmake/packaging.cmake", "README.md",
                  "cmake/debian/python/METADATA.in"):
        assert place in stated, (place, statements)
    apache = re.compile(r"Apache-2\.0|Apache Software License|/LICENSE\b|Apache License,? Version 2\.0")
    wrong = [s for s in statements if not apache.search(s) or re.search("proprietary", s, re.I)]
    assert wrong == []


def test_the_installed_copy_says_apache_too() -> None:
    import importlib.metadata

    try:
        licence = importlib.metadata.metadata("zev_camsdk")["License"]
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("zev_camsdk is imported from the source tree, not installed")
    assert licence == "Apache-2.0"
