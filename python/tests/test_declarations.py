"""The ctypes declarations against include/zev_camsdk.h: every export, record and callback type, and
the records' sizes and offsets as the C compiler lays them out."""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
import sys
from ctypes import POINTER, c_char, c_char_p, c_float, c_int, c_uint, c_ubyte, c_ulonglong, c_ushort, c_void_p
from pathlib import Path
from typing import Any, Dict, List, Tuple

import pytest
from conftest import BUILD, PACKAGE_PATH, ROOT

from zev_camsdk import _native as N

HEADER = ROOT / "include" / "zev_camsdk.h"

SCALARS: Dict[str, Any] = {
    "int": c_int,
    "unsigned int": c_uint,
    "float": c_float,
    "unsigned short": c_ushort,
    "char": c_char,
    "unsigned char": c_ubyte,
    "unsigned long long": c_ulonglong,
}


def header_text() -> str:
    text = HEADER.read_text()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def split_decl(decl: str) -> Tuple[str, int, str]:
    """'const char *pcIp' -> ('char', 1, 'pcIp'); the name may be absent."""
    decl = " ".join(decl.replace("*", " * ").split())
    words = [w for w in decl.split(" ") if w not in ("const",)]
    stars = words.count("*")
    words = [w for w in words if w != "*"]
    name = ""
    base_words = words
    if len(words) > 1 and " ".join(words) not in SCALARS:
        name, base_words = words[-1], words[:-1]
    return " ".join(base_words), stars, name


def ctype_for(base: str, stars: int) -> Any:
    """The ctypes type the table must use for a C type."""
    if stars == 0:
        if base == "void":
            return None
        if base in SCALARS:
            return SCALARS[base]
        if base in N.RECORDS:
            return N.RECORDS[base]
        if base in N.CALLBACK_TYPES:
            return N.CALLBACK_TYPES[base]
        raise AssertionError(f"unknown C type {base}")
    assert stars == 1, f"{base} with {stars} stars"
    if base == "void":
        return c_void_p
    if base == "char":
        return c_char_p
    return POINTER(ctype_for(base, 0))


def params(text: str) -> List[Any]:
    text = text.strip()
    if text in ("", "void"):
        return []
    return [ctype_for(*split_decl(p)[:2]) for p in text.split(",")]


def header_exports() -> Dict[str, Tuple[Any, List[Any]]]:
    found = {}
    for m in re.finditer(r"^ZEV_CAMSDK_API\s+([\w\s*]*?)\bZEV_CDECL\s+(\w+)\s*\(([^)]*)\)\s*;", header_text(), re.M):
        base, stars, _ = split_decl(m.group(1))
        found[m.group(2)] = (ctype_for(base, stars), params(m.group(3)))
    return found


def header_callbacks() -> Dict[str, Tuple[Any, List[Any]]]:
    found = {}
    pattern = r"typedef\s+(\w+)\s*\(\s*ZEV_STDCALL\s*\*\s*(\w+)\s*\)\s*\((.*?)\)\s*;"
    for m in re.finditer(pattern, header_text(), re.S):
        found[m.group(2)] = (ctype_for(m.group(1), 0), params(m.group(3)))
    return found


def header_records() -> Dict[str, List[Tuple[str, Any]]]:
    found: Dict[str, List[Tuple[str, Any]]] = {}
    for m in re.finditer(r"typedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*(\w+)\s*;", header_text(), re.S):
        assert m.group(1) == m.group(3)
        fields = []
        for decl in m.group(2).split(";"):
            if not decl.strip():
                continue
            dims = [int(d) for d in re.findall(r"\[(\d+)\]", decl)]
            base, stars, name = split_decl(re.sub(r"\[\d+\]", "", decl))
            t = ctype_for(base, stars)
            for d in reversed(dims):
                t = t * d
            fields.append((name, t))
        found[m.group(1)] = fields
    return found


def same_type(a: Any, b: Any) -> bool:
    if a is b:
        return True
    # Arrays are made anew by each `T * n`: compare element type and length.
    if isinstance(a, type) and issubclass(a, ctypes.Array) and isinstance(b, type) and issubclass(b, ctypes.Array):
        return a._length_ == b._length_ and same_type(a._type_, b._type_)
    return False


def differences(table: Dict[str, Tuple[Any, List[Any]]], header: Dict[str, Tuple[Any, List[Any]]]) -> List[str]:
    out = []
    for name in sorted(set(table) | set(header)):
        if name not in table:
            out.append(f"{name}: in the header, not declared")
        elif name not in header:
            out.append(f"{name}: declared, not in the header")
        else:
            (rt, at), (hrt, hat) = table[name], header[name]
            if not same_type(rt, hrt):
                out.append(f"{name}: result {rt} but the header says {hrt}")
            if len(at) != len(hat) or not all(same_type(x, y) for x, y in zip(at, hat)):
                out.append(f"{name}: arguments {at} but the header says {hat}")
    return out


def test_every_export_is_declared_as_the_header_says() -> None:
    header = header_exports()
    # Counted on its own, so that a prototype the pattern misses cannot go unchecked.
    assert len(header) == header_text().count("ZEV_CDECL ZEV_CAMSDK_")
    assert differences(N.EXPORTS, header) == []


def test_a_declaration_that_disagrees_is_caught() -> None:
    header = header_exports()
    wrong = dict(N.EXPORTS)
    wrong["ZEV_CAMSDK_Connect"] = (c_int, wrong["ZEV_CAMSDK_Connect"][1])  # the handle cut to an int
    del wrong["ZEV_CAMSDK_Trigger"]
    wrong["ZEV_CAMSDK_SetGpioVal"] = (c_int, [c_void_p, c_int, c_uint])
    found = differences(wrong, header)
    assert len(found) == 3, found


def test_callback_types_match_the_header() -> None:
    header = header_callbacks()
    assert set(header) == set(N.CALLBACK_TYPES)
    table = {name: (cb._restype_, list(cb._argtypes_)) for name, cb in N.CALLBACK_TYPES.items()}
    assert differences(table, header) == []


def test_records_match_the_header_field_for_field() -> None:
    header = header_records()
    assert set(header) == set(N.RECORDS)
    for name, fields in header.items():
        ours = N.RECORDS[name]._fields_
        assert [f for f, _ in ours] == [f for f, _ in fields], name
        for (field, t), (_, ht) in zip(ours, fields):
            assert same_type(t, ht), f"{name}.{field}: {t} against {ht}"
    assert ctypes.sizeof(N.LprResult) == 1276
    assert ctypes.sizeof(N.ZevCamStats) == 128


def test_record_sizes_and_offsets_match_the_c_compiler(tmp_path: Path) -> None:
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc is None:
        pytest.skip("no C compiler")
    lines = ["#include <stddef.h>", "#include <stdio.h>", '#include "zev_camsdk.h"', "int main(void) {"]
    for name, fields in header_records().items():
        lines.append(f'    printf("{name} %zu\\n", sizeof({name}));')
        for field, _ in fields:
            lines.append(f'    printf("{name}.{field} %zu\\n", offsetof({name}, {field}));')
    lines += ["    return 0;", "}"]
    src = tmp_path / "sizes.c"
    src.write_text("\n".join(lines) + "\n")
    exe = tmp_path / "sizes"
    subprocess.run([cc, "-I", str(ROOT / "include"), str(src), "-o", str(exe)], check=True)
    c_figures = dict(line.split() for line in subprocess.run([str(exe)], capture_output=True, text=True).stdout.split("\n") if line)
    ours = {}
    for name, record in N.RECORDS.items():
        ours[name] = str(ctypes.sizeof(record))
        for field, _ in record._fields_:
            ours[f"{name}.{field}"] = str(getattr(record, field).offset)
    assert ours == c_figures


def run_python(code: str, **env_changes: str) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    env.pop("ZEV_CAMSDK_LIBRARY", None)
    env.update(env_changes)
    env["PYTHONPATH"] = PACKAGE_PATH
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=30)


def test_library_is_found_by_variable_then_installed_name() -> None:
    probe = "import zev_camsdk; lib = zev_camsdk.library(); print(lib._name)"
    # A wrong path is an error that names the variable; it does not fall back silently.
    r = run_python(probe, ZEV_CAMSDK_LIBRARY="/nonexistent/libzev_camsdk.so")
    assert r.returncode != 0 and "ZEV_CAMSDK_LIBRARY" in r.stderr and "LibraryNotFound" in r.stderr
    # Without the variable, the installed name is found through the loader's path.
    r = run_python(probe, LD_LIBRARY_PATH=str(BUILD))
    assert r.returncode == 0, r.stderr
    assert "libzev_camsdk.so" in r.stdout
    # Found nowhere: the error says both ways.
    r = run_python(probe, LD_LIBRARY_PATH="/nonexistent")
    if r.returncode == 0:
        pytest.skip("a libzev_camsdk is installed on this machine")
    assert "ZEV_CAMSDK_LIBRARY" in r.stderr and "libzev_camsdk.so.1" in r.stderr


def test_the_package_is_fully_typed() -> None:
    pytest.importorskip("mypy")
    package = str(Path(PACKAGE_PATH) / "zev_camsdk")
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.devnull, package],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr


def test_the_result_codes_are_the_headers() -> None:
    from zev_camsdk import errors

    defined = {
        name: int(value)
        for name, value in re.findall(r"#define\s+(ZEV_(?:OK|ERR_\w+))\s+(\d+)", HEADER.read_text())
    }
    assert defined and {c.name: c.value for c in errors.ResultCode} == defined
    for name, value in defined.items():
        assert getattr(errors, name) == value
    # The texts are the library's own, for every code it has and for one it has not.
    lib = N.loaded()
    for code in [*defined.values(), 7, 99]:
        assert errors.error_for(code).meaning == lib.ZEV_CAMSDK_ResultText(code).decode()
