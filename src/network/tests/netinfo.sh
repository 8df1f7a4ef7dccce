#!/usr/bin/env bash
# The network state and local address as netlink reports them, in a network namespace of its own: a veth pair
# (both ends inside), addresses and routes set per case. Needs the rights to make namespaces (exit 77 without).
set -euo pipefail
tool=${1:?usage: netinfo.sh path/to/tezgaro-cmd}
# Not the PID alone: a run killed on its timeout leaves its namespace behind for a later run with the same PID.
ns=tznetinfo-$$-$SRANDOM
ip netns add "$ns" 2>/dev/null || { echo "netinfo: cannot make a network namespace; skipped" >&2; exit 77; }
trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
trap 'exit 143' TERM INT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns ip link add v0 type veth peer name v1
in_ns ip link set v1 up
failures=0

# Runs both commands and compares their two replies with the expected ones.
expect() {
    local name=$1 status=$2 local_ip=$3 got
    got=$(in_ns "$tool" network_status '{}' get_local_ip '{}')
    local want
    want=$(printf '%s\n%s' "$status" "$local_ip")
    if [[ "$got" == "$want" ]]; then
        echo "ok   $name"
    else
        echo "FAIL $name"; echo "  want: $want" | sed 's/^/  /'; echo "  got:  $got" | sed 's/^/  /'
        failures=$((failures + 1))
    fi
}
missing='reject {"code":"local_ip","detail":"The Local IP Address wasn'"'"'t available in the network interfaces list/table"}'
reset_addresses() { in_ns ip addr flush dev v0; in_ns ip -6 addr flush dev v0 scope global; }

expect "LoopbackOnlyIsDisconnected" 'resolve "disconnected"' "$missing"

in_ns ip link set v0 up
in_ns ip addr add 198.18.5.2/24 dev v0
in_ns ip route add default via 198.18.5.1 dev v0
expect "AddressWithDefaultRouteIsConnectedWithThatAddress" 'resolve "connected"' 'resolve "198.18.5.2"'

in_ns ip route del default
expect "NoDefaultRouteFailsWithLocalIpDespiteLanAddress" 'resolve "connected"' "$missing"

reset_addresses
in_ns ip addr add 169.254.7.7/16 dev v0
expect "OnlyIpv4LinkLocalIsDisconnected" 'resolve "disconnected"' "$missing"

reset_addresses
in_ns ip -6 addr add fe80::77/64 dev v0 nodad
expect "OnlyIpv6LinkLocalIsDisconnected" 'resolve "disconnected"' "$missing"

in_ns ip -6 addr add 2001:db8::5/64 dev v0 nodad
expect "GlobalIpv6OnUpLinkIsConnected" 'resolve "connected"' "$missing"

in_ns ip link set v0 down
expect "AddressesOfADownLinkDoNotCount" 'resolve "disconnected"' "$missing"

((failures == 0))
