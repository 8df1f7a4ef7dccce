#!/usr/bin/env bash
# tezgaro-hubd's cloud link against tzg-fake-cloud over https with a CA this test makes: a document written on the
# hub arrives in the cloud, the version marker follows the clean full push, a restart of the same version sends the
# cloud nothing again, a marker with white space around the version counts as that version, another version pushes
# fully again, a refused document leaves the marker alone, a stalled cloud holds neither SIGTERM nor the next start,
# a refused token reaches sync-status as an error without the token, and neither the token nor the cloud's address
# shows in any output or sync-status reply.
#   hubd_cloud.sh TEZGARO_HUBD TZG_FAKE_CLOUD MAKE_CERTS
set -euo pipefail
hubd=$1
fake=$2
make_certs=$3
source "$(dirname "$0")/cloud_test_lib.sh"

token=TOKc10udl1nk
printf '%s\n' "$token" >"$work/token"
start_fake_cloud --token-file "$work/token" --refuse-id refused-1 --stall-file "$work/stall"
cloud_address="localhost:$https_port"
printf '{"url":"https://%s/alldata","token":"%s"}' "$cloud_address" "$token" >"$work/target.json"

start_hub() { start_hub_with --app-version "$1" --remote-sync-file "$work/target.json"; }  # version
hub() {  # method path [body]
    local args=(-s -X "$1" -H "X-Pairing-Key: $secret")
    [[ $# -ge 3 ]] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
    curl "${args[@]}" "$base$2"
}
marker_is() { [[ -f $work/hub/cloud-push.version && $(cat "$work/hub/cloud-push.version") == "$1" ]]; }
in_cloud() { [[ $(curl -s -H "Authorization: Bearer $token" "$plain/alldata/$1") == *"\"_id\":\"$1\""* ]]; }
pending_zero() {
    local reply
    reply=$(hub GET /_tezgaro/sync-status)
    printf '%s\n' "$reply" >>"$work/status.replies"
    [[ $reply == *'"pendingChanges":0'* ]]
}
link_started() { grep -q "JWT ile kuruldu" "$work/hub.out"; }
full_push_line() { grep -qx "\[DorvikDB Backend\] Bulut itmesi bu sürüm için baştan karşılaştırılıyor." "$work/hub.out"; }

start_hub 1.0.0
for doc in probe-1 _design/app; do  # the design document is the newest change, which the push leaves out
    reply=$(hub PUT "/alldata/$doc" '{"kind":"probe"}')
    [[ $reply == *'"ok":true'* ]] || fail "the hub refused $doc: $reply"
done
until_true "the hub's document never reached the cloud" in_cloud probe-1
until_true "the full push left no marker" marker_is 1.0.0
until_true "sync-status never showed pendingChanges 0" pending_zero
full_push_line || fail "no full-push line"
in_cloud _design/app && fail "a design document reached the cloud"
stop_hub

# The same version resumes from its checkpoint: the cloud receives nothing again.
received=$(stat_of received)
start_hub 1.0.0
until_true "the link did not start" link_started
until_true "sync-status never showed pendingChanges 0 on the restart" pending_zero
full_push_line && fail "a marked version pushed fully again"
[[ $(stat_of received) == "$received" ]] || fail "a restart of the marked version sent documents again"
stop_hub

# White space around the marked version counts as that version.
printf ' 1.0.0\n' >"$work/hub/cloud-push.version"
start_hub 1.0.0
until_true "the link did not start" link_started
full_push_line && fail "' 1.0.0' pushed fully again"
stop_hub

start_hub 1.0.1
until_true "a new version left no marker" marker_is 1.0.1
full_push_line || fail "1.0.1 did not push fully"
reply=$(hub PUT /alldata/refused-1 '{"kind":"probe"}')
[[ $reply == *'"ok":true'* ]] || fail "the hub refused refused-1: $reply"
stop_hub

# A document the cloud refuses: one report line, and the marker stays that of the last clean push.
start_hub 1.0.2
report="[DorvikDB Backend] Bulut tam itmesinde ret/yazma hatası (1 ret, 1 yazma hatası); cloud-push.version yazılmadı."
until_true "the refusal went unnoticed" grep -qxF "$report" "$work/hub.out"
[[ $(grep -cF "Bulut tam itmesinde" "$work/hub.out") == 1 ]] || fail "more than one refusal line"
until_true "sync-status never showed docsDenied 1" eval '[[ $(hub GET /_tezgaro/sync-status) == *"\"docsDenied\":1"* ]]'
marker_is 1.0.1 || fail "a push with a refusal moved the marker"
stop_hub

# A stalled cloud holds the full push's requests; SIGTERM still ends the hub, and the next one on its folder starts.
touch "$work/stall"
start_hub 1.0.3
until_true "the stalled cloud was never asked" eval '[[ $(stat_of held) -gt 0 ]]'
stop_hub
marker_is 1.0.1 || fail "a stopped full push moved the marker"
start_hub 1.0.3
until_true "the link did not start after the stalled stop" link_started
stop_hub
hub GET /_tezgaro/sync-status >/dev/null 2>&1 || true

# A token the cloud refuses: the replication's error reaches sync-status without the token.
rm -f "$work/stall"
wrong=WRONGtok55x
printf '{"url":"https://%s/alldata","token":"%s"}' "$cloud_address" "$wrong" >"$work/target.json"
start_hub 1.0.3
has_error() {
    local reply
    reply=$(hub GET /_tezgaro/sync-status)
    printf '%s\n' "$reply" >>"$work/status.replies"
    [[ $reply == *'"lastError":"'* ]]
}
until_true "a refused token left no error in sync-status" has_error
stop_hub

for f in all.out hub.err status.replies; do
    if grep -q "$wrong" "$work/$f"; then fail "the refused token shows in $f"; fi
    [[ -f $work/$f ]] || continue
    if grep -q "$token" "$work/$f"; then fail "the token shows in $f"; fi
    if grep -qF "$cloud_address" "$work/$f"; then fail "the cloud address shows in $f"; fi
done
echo "hubd cloud link: ok"
