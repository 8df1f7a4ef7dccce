#!/usr/bin/env bash
# lanpeer.sh runs side by side (the e2e runner starts several at once): a run's start removes the namespaces of a
# run that is gone, never those of one still running, and each run removes only its own at its end.
set -euo pipefail
lanpeer=$(dirname "$0")/../lanpeer.sh
work=$(mktemp -d)
running=
# A failing check still lets the running run end (it waits for the stop file), so nothing is left looping.
trap 'touch "$work/stop"; [[ -n $running ]] && wait "$running" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$1"; }

# A run killed outright: its namespaces are left, their owner's PID is gone.
sh -c 'exit 0' &
dead=$!
wait "$dead"
kill -0 "$dead" 2>/dev/null && fail "PID $dead is alive"
ip netns add "tzlan-a-$dead-1" 2>/dev/null || { echo "no rights for namespaces; skipped"; exit 77; }
ip netns add "tzlan-b-$dead-1"

# A run still going, with two peers.
LANPEER_PEERS=2 "$lanpeer" sh -c 'echo "$LANPEER_NSES" >"$1/nses"; while [ ! -e "$1/stop" ]; do sleep 0.1; done' sh "$work" &
running=$!
# Making namespaces can take many seconds while the kernel tears down others, so wait for the run's line or its
# end, not for a set time; ctest's limit bounds a run that hangs.
while [[ ! -s $work/nses ]] && kill -0 "$running" 2>/dev/null; do sleep 0.1; done
read -r -a nses <"$work/nses" 2>/dev/null || fail "the running run ended without giving its namespaces"
((${#nses[@]} == 2)) || fail "two peers expected, got ${nses[*]}"

# Another run starts and ends meanwhile.
"$lanpeer" true || fail "the second run failed"
has "tzlan-a-$dead-1" && fail "the dead run's first namespace is left"
has "tzlan-b-$dead-1" && fail "the dead run's peer namespace is left"
for ns in "${nses[@]}"; do has "$ns" || fail "the running run lost $ns"; done

# Many runs start at once, as under ctest -j, beside a dead run's pair and a peer left alone by a run killed while
# it removed its namespaces: each may find the other removing them, and none may fail for it.
sh -c 'exit 0' &
dead=$!
wait "$dead"
ip netns add "tzlan-a-$dead-2"
ip netns add "tzlan-b-$dead-2"
ip netns add "tzlan-b2-$dead-3"
starts=()
for ((i = 0; i < 12; i++)); do "$lanpeer" true & starts+=($!); done
for pid in "${starts[@]}"; do wait "$pid" || fail "a run started beside the others failed ($?)"; done
for ns in "tzlan-a-$dead-2" "tzlan-b-$dead-2" "tzlan-b2-$dead-3"; do has "$ns" && fail "the dead run's $ns is left"; done

touch "$work/stop"
wait "$running" || fail "the running run failed"
for ns in "${nses[@]}"; do has "$ns" && fail "$ns is left after its run"; done
echo "ok"
