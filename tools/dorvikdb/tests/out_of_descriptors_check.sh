#!/usr/bin/env bash
# `dorvikdb serve` under a low descriptor limit with more connections held than it may open: it says so once
# for the whole shortage instead of spinning through failed accepts, and serves again once the clients let go.
set -euo pipefail
bin=$1
source "$(dirname "${BASH_SOURCE[0]}")/serve_support.sh"

# The low limit is the server's alone: this shell keeps its own to hold the connections.
ulimit -n 4096
launch bash -c 'ulimit -n 256 && exec "$0" serve --data "$1" --port 0' "$bin" "$work/data"
port=${base##*:}

held=()
for _ in $(seq 400); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    held+=("$fd")
done
shortage="cannot accept connections"
# A hang guard only: the line comes as soon as the limit is reached.
for _ in $(seq 600); do
    if grep -q "$shortage" "$work/out"; then break; fi
    sleep 0.05
done
grep -q "$shortage" "$work/out" || fail "nothing said about the descriptors: $(cat "$work/out")"
grep -q "Too many open files" "$work/out" || fail "the error is not named: $(cat "$work/out")"

for fd in "${held[@]}"; do exec {fd}>&-; done
out=$(curl -s --max-time 120 "$base/")
[[ $out == *'"couchdb":"Welcome"'* ]] || fail "not serving after the clients closed: [$out] $(cat "$work/out")"
# One line when a shortage begins and one when it ends, whatever the number of accepts that failed between.
shortages=$(grep -c "$shortage" "$work/out")
expect_eq "lines about the shortage" "$shortages" "$(grep -c "accepting connections again" "$work/out")"
stop
echo "out of descriptors check passed"
