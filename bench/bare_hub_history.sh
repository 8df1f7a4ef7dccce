#!/usr/bin/env bash
# The hub without its workers on a stored history: the time from start until its start passes are done (no CPU
# spent for 1.5 s after "hazır"), and its RSS then. Prints one "figure<TAB>value" line each. The store is one
# that bench_workers_history wrote (see workers_hub_history.sh); the hub is stopped at the end.
set -euo pipefail
hubd=${1:?usage: bare_hub_history.sh tezgaro-hubd DATA_DIR}
data=${2:?usage: bare_hub_history.sh tezgaro-hubd DATA_DIR}
out=$(mktemp)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -f "$out"' EXIT
now_ms() { date +%s%3N; }
t0=$(now_ms)
"$hubd" --data "$data" --port 0 --tenant T1 >"$out" 2>&1 &
pid=$!
for _ in $(seq 12000); do
    if grep -q 'hazır http://' "$out"; then break; fi
    sleep 0.01
done
grep -q 'hazır http://' "$out" || { echo "gave up waiting for the hub" >&2; cat "$out" >&2; exit 1; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
last=$(cpu_ticks)
quiet_since=$(now_ms)
while (($(now_ms) - quiet_since < 1500)); do
    sleep 0.25
    now=$(cpu_ticks)
    if [[ $now != "$last" ]]; then
        last=$now
        quiet_since=$(now_ms)
    fi
done
printf 'start to quiet (ms)\t%s\n' $((quiet_since - t0))
printf 'RSS when quiet (MB)\t%s\n' "$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")"
