#!/usr/bin/env bash
# hubd_conflicts_replication.sh HUBD DORVIKDB: tezgaro-hubd with its workers and a second document server, kept in
# step by PouchDB replication (the interop suite's PouchDB, installed from its lockfile when missing); see the test.
# Exits 77 (skipped) without Node.
set -euo pipefail
hubd=${1:?usage: hubd_conflicts_replication.sh path/to/tezgaro-hubd path/to/dorvikdb}
dorvikdb=${2:?usage: hubd_conflicts_replication.sh path/to/tezgaro-hubd path/to/dorvikdb}
here=$(cd "$(dirname "$0")" && pwd)
interop=$here/../../../../tests/interop
command -v node >/dev/null || { echo "hubd_conflicts_replication: node is missing; skipped" >&2; exit 77; }
source "$here/../../../testing/interop_modules.sh"
interop_modules "$interop"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "hubd_conflicts_replication: $*" >&2
    for f in hubd serve; do echo "--- $f" >&2; cat "$work/$f.out" >&2 || true; done
    exit 1
}
await() {  # what file pattern: up to 30 s
    for _ in $(seq 300); do
        if grep -q "$3" "$2"; then return 0; fi
        sleep 0.1
    done
    fail "gave up waiting for $1"
}

mkdir -p "$work/hub" "$work/peer"
"$hubd" --data "$work/hub" --port 0 --tenant T1 --workers >"$work/hubd.out" 2>&1 &
pids+=($!)
"$dorvikdb" serve --data "$work/peer" --port 0 >"$work/serve.out" 2>&1 &
pids+=($!)
await "the hub" "$work/hubd.out" 'hazır http://'
await "the second server" "$work/serve.out" 'listening on'
export HUB_URL=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")/alldata
export PEER_URL=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/serve.out")/alldata
export HUB_KEY=$(cat "$work/hub/hub-secret")
node --test "$here/conflicts_replication.test.js" || fail "the replication test failed"
