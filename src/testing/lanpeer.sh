#!/usr/bin/env bash
# lanpeer.sh CMD [ARG...]: runs CMD in a fresh network namespace joined by a veth pair to a second one, so that
# tests can speak multicast and LAN protocols without any packet reaching the host's own interfaces.
#   first namespace (runs CMD):  198.18.0.1/24, lo up, a route for 224.0.0.0/4 on the veth
#   second namespace:            198.18.0.2/24, the same; its name is in LANPEER_NS for `ip netns exec`
# Both namespaces are removed when CMD ends (its exit status is ours). Exits 77 (skipped) without the rights.
set -euo pipefail
(($#)) || { echo "usage: lanpeer.sh CMD [ARG...]" >&2; exit 2; }

# A run killed outright (SIGKILL runs no trap) leaves its pair behind; the next run removes a pair whose owner is
# gone and in which nothing runs any more.
remove_stale_pairs() {
    local name owner suffix
    while read -r name _; do
        [[ $name =~ ^tzlan-a-(([0-9]+)(-[0-9]+)?)$ ]] || continue
        suffix=${BASH_REMATCH[1]}
        owner=${BASH_REMATCH[2]}
        kill -0 "$owner" 2>/dev/null && continue
        [[ -z $(ip netns pids "$name" 2>/dev/null) && -z $(ip netns pids "tzlan-b-$suffix" 2>/dev/null) ]] || continue
        ip netns del "$name" 2>/dev/null || true
        ip netns del "tzlan-b-$suffix" 2>/dev/null || true
    done < <(ip netns list 2>/dev/null)
}
remove_stale_pairs

# The PID alone is not unique enough: a run killed on its timeout leaves its namespaces behind, and a later run
# that gets the same PID would take the name clash for missing rights and skip.
id=$$-$SRANDOM
first=tzlan-a-$id
second=tzlan-b-$id
cleanup() {
    ip netns del "$first" 2>/dev/null || true
    ip netns del "$second" 2>/dev/null || true
}
if ! ip netns add "$first" 2>/dev/null; then
    echo "lanpeer: cannot make network namespaces (needs root or CAP_SYS_ADMIN); skipped" >&2
    exit 77
fi
trap cleanup EXIT
trap 'exit 143' TERM INT
ip netns add "$second"

ip link add tzveth-a netns "$first" type veth peer name tzveth-b netns "$second"
setup() {
    local ns=$1 dev=$2 address=$3
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$address/24" dev "$dev"
    ip -n "$ns" link set "$dev" up
    ip -n "$ns" route add 224.0.0.0/4 dev "$dev"
}
setup "$first" tzveth-a 198.18.0.1
setup "$second" tzveth-b 198.18.0.2

export LANPEER_NS=$second
status=0
ip netns exec "$first" "$@" || status=$?
exit "$status"
