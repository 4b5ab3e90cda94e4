#!/usr/bin/env bash
# Fails when src/ returns or stores a result code as a bare number: codes are written by name
# (ZEV_OK, ZEV_ERR_PARAM, ... from include/zev_camsdk.h), and other values that a function hands
# back (counts, sentinels) have names of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='(\breturn[[:space:]]+-?[0-9]+[[:space:]]*;|\*[[:space:]]*pRet[[:space:]]*=[[:space:]]*-?[0-9])'
if hits=$(grep -rnE "$pattern" src --include='*.cpp' --include='*.h'); then
    echo "bare numbers where a named code or value belongs:" >&2
    echo "$hits" >&2
    exit 1
fi
echo "result codes: every one in src/ by name"

# Every result code of the header has its text in the library, word for word as the header says it.
if ! python3 - <<'PY'
import re, sys
header = open("include/zev_camsdk.h", encoding="utf-8").read()
source = open("src/api/result_text.cpp", encoding="utf-8").read()
codes = re.findall(r"^#define (ZEV_OK|ZEV_ERR_[A-Z_]+) +-?[0-9]+ */\*\*< (.*?) \*/", header, re.M)
texts = dict(re.findall(r"\{(ZEV_[A-Z_]+), \"(.*?)\"\}", source))
bad = [f"{name}: header \"{text}\", library \"{texts.get(name)}\"" for name, text in codes if texts.get(name) != text]
bad += [f"{name}: a text for no code of the header" for name in texts if name not in dict(codes)]
if not codes or bad:
    print("result-code texts of src/api/result_text.cpp and the header differ:", *bad, sep="\n  ", file=sys.stderr)
    sys.exit(1)
PY
then
    exit 1
fi
echo "result codes: the library's texts are the header's"
