#!/usr/bin/env bash
# tezgaro-hubd's cloud link against `dorvikdb serve` on loopback: a document written on the hub arrives in the
# cloud, the version marker follows the clean full push, a marker with white space around the version counts as
# that version, another version pushes fully again, and the token shows in no output and no sync-status reply.
#   hubd_cloud.sh TEZGARO_HUBD DORVIKDB
set -euo pipefail
hubd=$1
dorvikdb=$2
work=$(mktemp -d)
cloud_pid=
hub_pid=
cleanup() {
    for p in $hub_pid $cloud_pid; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Waits for a condition, checked every 50 ms; the limit only ends a broken run.
until_true() {  # what, command...
    local what=$1
    shift
    for _ in $(seq 1200); do
        if "$@"; then return 0; fi
        sleep 0.05
    done
    fail "$what"
}

"$dorvikdb" serve --data "$work/cloud" --port 0 >"$work/cloud.out" 2>&1 &
cloud_pid=$!
until_true "dorvikdb serve did not come up" grep -q "listening on" "$work/cloud.out"
cloud=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/cloud.out")
token=TOKc10udl1nk
printf '{"url":"%s/alldata","token":"%s"}' "$cloud" "$token" >"$work/target.json"

secret=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
printf '%s' "$secret" >"$work/secret"
start_hub() {  # version
    : >"$work/hub.out"
    "$hubd" --data "$work/hub" --port 0 --secret-file "$work/secret" --app-version "$1" \
        --remote-sync-file "$work/target.json" >"$work/hub.out" 2>>"$work/hub.err" &
    hub_pid=$!
    until_true "tezgaro-hubd did not come up: $(cat "$work/hub.err")" grep -q "hazır http://" "$work/hub.out"
    base=$(sed -n 's/.*hazır \(http:[^ ]*\).*/\1/p' "$work/hub.out")
}
stop_hub() {
    kill -TERM "$hub_pid"
    wait "$hub_pid" || fail "tezgaro-hubd did not stop cleanly"
    hub_pid=
    cat "$work/hub.out" >>"$work/all.out"
}
hub() {  # method path [body]
    local args=(-s -X "$1" -H "X-Pairing-Key: $secret")
    [[ $# -ge 3 ]] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
    curl "${args[@]}" "$base$2"
}
marker_is() { [[ -f $work/hub/cloud-push.version && $(cat "$work/hub/cloud-push.version") == "$1" ]]; }
in_cloud() { [[ $(curl -s "$cloud/alldata/$1") == *"\"_id\":\"$1\""* ]]; }
pending_zero() {
    hub GET /_tezgaro/sync-status >>"$work/status.replies"
    [[ $(hub GET /_tezgaro/sync-status) == *'"pendingChanges":0'* ]]
}

start_hub 1.0.0
reply=$(hub PUT /alldata/probe-1 '{"kind":"probe"}')
[[ $reply == *'"ok":true'* ]] || fail "the hub refused the probe: $reply"
until_true "the hub's document never reached the cloud" in_cloud probe-1
until_true "the full push left no marker" marker_is 1.0.0
until_true "sync-status never showed pendingChanges 0" pending_zero
grep -qx "\[DorvikDB Backend\] Bulut itmesi bu sürüm için baştan karşılaştırılıyor." "$work/hub.out" ||
    fail "no full-push line"
stop_hub

# The same version with white space around it resumes; the version line does not come.
printf ' 1.0.0\n' >"$work/hub/cloud-push.version"
start_hub 1.0.0
until_true "the link did not start" grep -q "JWT ile kuruldu" "$work/hub.out"
grep -q "baştan karşılaştırılıyor" "$work/hub.out" && fail "a marked version pushed fully again"
stop_hub

start_hub 1.0.1
until_true "a new version left no marker" marker_is 1.0.1
hub GET /_tezgaro/sync-status >>"$work/status.replies"
stop_hub

for f in all.out hub.err status.replies; do
    if grep -q "$token" "$work/$f"; then fail "the token shows in $f"; fi
    if grep -qF "$cloud" "$work/$f"; then fail "the cloud address shows in $f"; fi
done
echo "hubd cloud link: ok"
