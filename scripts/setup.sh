#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, with apt-get, only where it is missing.
set -euo pipefail
packages=(cmake g++ ninja-build pkg-config liblog4cxx-dev libcjson-dev libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-dev locales libqrencode-dev)
# API reference, Debian packages and their check, the screen page's screenshot test (a CJK font for
# Chinese plates)
packages+=(doxygen dpkg-dev lintian chromium fonts-liberation fonts-wqy-microhei libpng-dev)
# the command-line tools' parser and their manual pages
packages+=(libcli11-dev help2man)
# the Python package and its tests
packages+=(python3 python3-pytest python3-pytest-xdist python3-setuptools python3-wheel python3-pip python3-venv mypy)
# the C# assembly: Mono's compiler and runtime, NUnit and its console runner
packages+=(mono-mcs mono-runtime mono-devel nunit-console libnunit-cil-dev)
# the MQTT bridge: broker and clients for its tests, its libraries
packages+=(mosquitto mosquitto-clients libmosquitto-dev libyaml-cpp-dev libsqlite3-dev openssl
           libmicrohttpd-dev curl)
# the emulated camera's own login digest
packages+=(libssl-dev)
# Network faults: namespaces, veth pairs and routes, firewall rules, delayed links
packages+=(iproute2 nftables vde2)
# (The Windows build's cross compilers and Wine are installed by scripts/build-windows.sh: 32-bit
# Wine needs the i386 architecture added first.)
# (The arm64 build's cross compiler, qemu-user and the arm64 packages of the dependencies are
# installed by scripts/build-arm64.sh: they need the arm64 architecture added first.)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
