#!/usr/bin/env bash
# The whole cloud road through tezgaro-hubd --workers: the Cloud worker asks tzg-fake-cloud (standing in for the
# platform and the cloud database, over https with a CA this test makes) for a couch token, the link replicates
# with it, a renewed token replaces it, a refused device shows as offline with the platform's problem code, and
# no token shows in the hub's output.
#   hubd_cloud_road.sh TEZGARO_HUBD TZG_FAKE_CLOUD MAKE_CERTS
set -euo pipefail
hubd=$1
fake=$2
make_certs=$3
source "$(dirname "$0")/cloud_test_lib.sh"

device_token=DEVtok9f3a1c
printf '%s\n' "$device_token" >"$work/device-token"
printf 'READERtok7d2\n' >"$work/reader-token"
# A grant of 150 s is renewed after 30 s, the shortest renewal.
start_fake_cloud --token-file "$work/reader-token" --platform-device-token-file "$work/device-token" \
    --grant-seconds 150 --platform-refuse-file "$work/refuse" --bearer-log "$work/bearers"
printf '{"baseUrl":"https://localhost:%s/api/","deviceToken":"%s","locationId":"L1","appVersion":"1.0.0"}' \
    "$https_port" "$device_token" >"$work/cloud-config.json"

start_hub() { start_hub_with --workers --app-version 1.0.0 --cloud-config-file "$work/cloud-config.json"; }
state_line() { grep -qxF "[tezgaro-hubd] primary-cloud-state $1" "$work/hub.out"; }
grants() { curl -s "$plain/_fake/stats" | sed -n 's/.*"grants":\[\([^]]*\)\].*/\1/p' | tr -d '"' | tr ',' '\n'; }
in_cloud() {
    [[ $(curl -s -H "Authorization: Bearer READERtok7d2" "$plain/alldata/$1") == *"\"_id\":\"$1\""* ]]
}
renewed_bearer_used() {
    local second
    second=$(grants | sed -n 2p)
    [[ -n $second ]] && grep -qx "$second" "$work/bearers"
}

start_hub
until_true "no connecting state: $(cat "$work/hub.out")" state_line '{"state":"connecting"}'
until_true "no active state: $(cat "$work/hub.out") $(cat "$work/hub.err")" state_line '{"state":"active"}'
reply=$(curl -s -X PUT -H "X-Pairing-Key: $secret" -H 'Content-Type: application/json' \
    --data-binary '{"kind":"probe"}' "$base/alldata/road-1")
[[ $reply == *'"ok":true'* ]] || fail "the hub refused the probe: $reply"
until_true "the hub's document never reached the cloud" in_cloud road-1
until_true "no heartbeat reached the platform" eval '[[ $(stat_of heartbeats) -ge 1 ]]'
until_true "the renewed token was never used" renewed_bearer_used
# Every database request of the hub carried a bearer the platform granted.
granted=$(grants)
while read -r bearer; do
    [[ $bearer == READERtok7d2 ]] && continue
    grep -qxF "$bearer" <<<"$granted" || fail "a request carried a bearer never granted"
done <"$work/bearers"
stop_hub

# The platform refuses the device: offline, with its problem code.
printf '401 device-token-invalid\n' >"$work/refuse"
start_hub
until_true "no offline state with the problem: $(cat "$work/hub.out")" \
    state_line '{"state":"offline","unauthorizedProblem":"device-token-invalid"}'
stop_hub

for f in all.out hub.err; do
    for secret_text in "$device_token" $(grants); do
        [[ $(grep -c "$secret_text" "$work/$f") == 0 ]] || fail "a token shows in $f"
    done
done
echo "hubd cloud road: ok"
