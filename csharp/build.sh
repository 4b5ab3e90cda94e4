#!/usr/bin/env bash
# build.sh OUT_DIR: builds ZevCamSdk.dll (with its Mono dllmap, ZevCamSdk.dll.config), the GateDemo
# sample and the benchmark into OUT_DIR with Mono's mcs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT_DIR}
mkdir -p "$out"
mcs -langversion:7 -target:library -unsafe -optimize+ -debug -nowarn:1591 -doc:"$out/ZevCamSdk.xml" \
    -r:System.Core.dll -out:"$out/ZevCamSdk.dll" "$here"/ZevCamSdk/*.cs
cp "$here/ZevCamSdk/ZevCamSdk.dll.config" "$out/"
mcs -langversion:7 -target:exe -optimize+ -r:"$out/ZevCamSdk.dll" -out:"$out/GateDemo.exe" \
    "$here"/examples/GateDemo/*.cs
mcs -langversion:7 -target:exe -unsafe -optimize+ -r:"$out/ZevCamSdk.dll" -r:System.Core.dll \
    -out:"$out/ZevCamBench.exe" "$here"/bench/*.cs
