#!/usr/bin/env bash
# tests/netfault/run.sh PROGRAM [ARGS...]: runs the network-fault host PROGRAM (netfault_host) as
# root inside a private network namespace of its own. The namespace starts with nothing but
# loopback; before PROGRAM runs (it makes the camera namespaces and their veth pairs itself) this
# script checks that it has no interface, route or rule beyond loopback, and stops otherwise. All
# that is made lives in namespaces that end with their processes: on exit, also when interrupted,
# the script ends PROGRAM, and with it every camera namespace and this one.
# Exit status: PROGRAM's; 2 when it cannot run; 77 when this machine cannot make namespaces.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
    [ $# -ge 1 ] || { echo "usage: tests/netfault/run.sh PROGRAM [ARGS...]" >&2; exit 2; }
    if [ "$(id -u)" -ne 0 ]; then
        echo "netfault: needs root for network namespaces" >&2
        exit 77
    fi
    for tool in unshare ip nft nsenter; do
        command -v "$tool" >/dev/null || { echo "netfault: $tool is missing" >&2; exit 77; }
    done
    if ! unshare -n true 2>/dev/null; then
        echo "netfault: this machine cannot make network namespaces" >&2
        exit 77
    fi
    exec unshare -n -- bash "$0" --inside "$@"
fi
shift

child=""
NETFAULT_TMP=$(mktemp -d /tmp/netfault.XXXXXX)   # the host's scratch files (vde sockets, batches)
export NETFAULT_TMP
cleanup() {
    if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
        kill -TERM "$child" 2>/dev/null || true
        sleep 1
        kill -KILL "$child" 2>/dev/null || true
    fi
    rm -rf "$NETFAULT_TMP"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

ip link set lo up
# Nothing but loopback: interfaces, IPv4 and IPv6 routes of every table, firewall rules.
links=$(ip -o link show | awk -F': ' '{print $2}' | sort -u | tr '\n' ' ')
if [ "$links" != "lo " ]; then
    echo "netfault: the private namespace has interfaces beyond loopback ($links): nothing is sent" >&2
    exit 2
fi
if ip -4 route show table all | grep -v ' dev lo ' | grep -q . ||
   ip -6 route show table all | grep -v ' dev lo ' | grep -q .; then
    echo "netfault: the private namespace has a route beyond loopback: nothing is sent" >&2
    exit 2
fi
if [ -n "$(nft list ruleset 2>/dev/null)" ]; then
    echo "netfault: the private namespace has firewall rules already: nothing is sent" >&2
    exit 2
fi

"$@" &
child=$!
rc=0
wait "$child" || rc=$?
child=""
exit "$rc"
