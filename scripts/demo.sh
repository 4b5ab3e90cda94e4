#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the demo against the built-in emulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
./build/tools/zevcam demo
