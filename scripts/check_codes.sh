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
