#!/usr/bin/env bash
# lanpeer.sh CMD [ARG...]: runs CMD in a fresh network namespace joined to LANPEER_PEERS (default 1) more, so that
# tests can speak multicast and LAN protocols without any packet reaching the host's own interfaces.
#   first namespace (runs CMD):  198.18.0.1/24, lo up, a route for 224.0.0.0/4 on the LAN side
#   peer namespace i (1..N):     198.18.0.(i+1)/24, the same
# One peer is a veth pair (tzveth-a in the first, tzveth-b in the peer); more peers hang on a bridge (tzbr) in the
# first, each by its own veth (tzveth-a<i> there, tzveth-b in the peer), so multicast from any reaches all.
# The peers' names are in LANPEER_NSES (space-separated, in address order), the first also in LANPEER_NS, for
# `ip netns exec`. All namespaces are removed when CMD ends (its exit status is ours). Exits 77 (skipped) without
# the rights.
set -Eeuo pipefail
# A step that fails ends the run under set -e; say which, or the test that called us sees only an early end.
trap 'echo "lanpeer: \"$BASH_COMMAND\" failed (line $LINENO)" >&2' ERR
(($#)) || { echo "usage: lanpeer.sh CMD [ARG...]" >&2; exit 2; }
peers=${LANPEER_PEERS:-1}
[[ $peers =~ ^[0-9]+$ ]] && ((peers >= 1 && peers <= 200)) || { echo "lanpeer: LANPEER_PEERS must be 1..200" >&2; exit 2; }

# A run killed outright (SIGKILL runs no trap) leaves its namespaces behind, all of them or, killed while making
# or removing them, some; the next run removes those whose owner is gone and in which nothing runs any more.
remove_stale_pairs() {
    local listed suffix owner names name busy
    listed=$(ip netns list 2>/dev/null | awk '{print $1}' || true)
    for suffix in $(sed -nE 's/^tzlan-(a|b[0-9]*)-([0-9]+(-[0-9]+)?)$/\2/p' <<<"$listed" | sort -u); do
        owner=${suffix%%-*}
        kill -0 "$owner" 2>/dev/null && continue
        names=$(grep -E "^tzlan-(a|b[0-9]*)-${suffix}\$" <<<"$listed" || true)
        # Another run may remove the same stale pair meanwhile; a namespace gone under us is not a failure.
        busy=
        for name in $names; do busy+=$(ip netns pids "$name" 2>/dev/null || true); done
        [[ -z $busy ]] || continue
        for name in $names; do ip netns del "$name" 2>/dev/null || true; done
    done
}
remove_stale_pairs

# The PID alone is not unique enough: a run killed on its timeout leaves its namespaces behind, and a later run
# that gets the same PID would take the name clash for missing rights and skip.
id=$$-$SRANDOM
first=tzlan-a-$id
names=()
for ((i = 1; i <= peers; i++)); do
    if ((i == 1)); then names+=("tzlan-b-$id"); else names+=("tzlan-b$i-$id"); fi
done
cleanup() {
    ip netns del "$first" 2>/dev/null || true
    local ns
    for ns in "${names[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}
if ! ip netns add "$first" 2>/dev/null; then
    echo "lanpeer: cannot make network namespaces (needs root or CAP_SYS_ADMIN); skipped" >&2
    exit 77
fi
trap cleanup EXIT
trap 'exit 143' TERM INT
for ns in "${names[@]}"; do ip netns add "$ns"; done

setup() {
    local ns=$1 dev=$2 address=$3
    ip -n "$ns" link set lo up
    [[ -n $address ]] && ip -n "$ns" addr add "$address/24" dev "$dev"
    ip -n "$ns" link set "$dev" up
    [[ -n $address ]] && ip -n "$ns" route add 224.0.0.0/4 dev "$dev"
    return 0
}
if ((peers == 1)); then
    ip link add tzveth-a netns "$first" type veth peer name tzveth-b netns "${names[0]}"
    setup "$first" tzveth-a 198.18.0.1
else
    # Without snooping the bridge floods multicast to every port, whoever has joined what.
    ip -n "$first" link add tzbr type bridge mcast_snooping 0
    for ((i = 1; i <= peers; i++)); do
        ip link add "tzveth-a$i" netns "$first" type veth peer name tzveth-b netns "${names[i - 1]}"
        ip -n "$first" link set "tzveth-a$i" master tzbr
        ip -n "$first" link set "tzveth-a$i" up
    done
    setup "$first" tzbr 198.18.0.1
fi
for ((i = 1; i <= peers; i++)); do setup "${names[i - 1]}" tzveth-b "198.18.0.$((i + 1))"; done

export LANPEER_NS=${names[0]}
export LANPEER_NSES="${names[*]}"
status=0
ip netns exec "$first" "$@" || status=$?
exit "$status"
