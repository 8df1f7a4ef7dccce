#!/usr/bin/env bash
# Waiter calls through the headless primary to the real wristband gateway over simulated bands: tezgaro-hubd
# with its workers, pointed at tzg-band-sim by TEZGARO_BAND_URL and its token. A call for a check moved from
# "Salon 1" to "Bahçe 5" rings the band once with "Bahçe 5" and is acknowledged once the band accepts; a later
# change of it sends nothing; a call the band mutes is not acknowledged and not sent again.
set -euo pipefail
hubd=${1:?usage: hubd_band_road.sh path/to/tezgaro-hubd path/to/tzg-band-sim}
sim=${2:?usage: hubd_band_road.sh path/to/tezgaro-hubd path/to/tzg-band-sim}
work=$(mktemp -d)
pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "hubd_band_road: $*" >&2
    echo "--- hubd" >&2
    cat "$work/hubd.out" >&2 || true
    echo "--- band writes" >&2
    cat "$work/writes.jsonl" >&2 || true
    exit 1
}
# Waits up to 60 s for a command to succeed.
await() {
    local what=$1
    shift
    for _ in $(seq 600); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "gave up waiting for $what"
}

key=000102030405060708090a0b0c0d0e0f
echo "{\"bands\":[{\"id\":\"b1\",\"label\":\"Bar\",\"address\":\"AA:BB:CC:DD:EE:01\",\"auth_key_hex\":\"$key\"}]}" \
    >"$work/band.config.json"
echo '{"b1":{"reject_after_call_alert_ms":300}}' >"$work/scenario.json"
mkfifo "$work/control"
"$sim" --config "$work/band.config.json" --scenario "$work/scenario.json" --port 0 --token-out "$work/token" \
    --write-log "$work/writes.jsonl" <"$work/control" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec 3>"$work/control"
await "the gateway's token" test -s "$work/token"
port=$(sed -n 's/^\[Band\] Gateway yayında -> http:\/\/127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$work/sim.out")
[[ -n $port ]] || fail "no gateway port: $(cat "$work/sim.out")"
token=$(cat "$work/token")
band_up() { [[ $(curl -s -H "x-band-token: $token" "http://127.0.0.1:$port/status") == '{"b1":true}' ]]; }
await "the band" band_up

mkdir -p "$work/data"
TEZGARO_BAND_URL=" http://127.0.0.1:$port/ " TEZGARO_BAND_TOKEN="$token" \
    "$hubd" --data "$work/data" --port 0 --tenant T1 --organization ORG1 --workers >"$work/hubd.out" 2>&1 &
pids+=($!)
await "the hub" grep -q 'hazır http://' "$work/hubd.out"
hub=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")
pairing=$(cat "$work/data/hub-secret")

post() {
    curl -sS -H "X-Pairing-Key: $pairing" -H 'Content-Type: application/json' -X POST --data-binary "$1" \
        "$hub/alldata/_bulk_docs" >"$work/post.json"
    grep -q '"error"' "$work/post.json" && fail "posting: $(cat "$work/post.json")"
    return 0
}
doc() { curl -sS -H "X-Pairing-Key: $pairing" "$hub/alldata/$1"; }
event() {  # id, check, type, time, payload
    printf '{"_id":"check-event:%s","actorId":"staff-1","aggregateId":"%s","businessDayId":"business-day-event:day-0001","db_name":"check_events","eventType":"%s","occurredAt":"%s","operationId":"%s","payload":%s,"schemaVersion":2,"tenantId":"T1","terminalId":"till-1","type":"check_event"}' \
        "$1" "$2" "$3" "$4" "$1" "$5"
}
now=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
waiter_call() {  # id, check
    printf '{"_id":"%s","db_name":"menu_staff_notifications","kind":"WAITER_CALL","status":"OPEN","checkId":"%s","createdAt":"%s"}' \
        "$1" "$2" "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)"
}
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# The band's call alerts (category 3 on the alert characteristic) that carry the label, whatever text stands
# around it; the handshake's chunked writes also start 0301 and carry random bytes, so they must not count.
alerts() { grep '"uuid":"00002a46-' "$work/writes.jsonl" | grep -c "\"hex\":\"0301[0-9a-f]*$(hex "$1")" || true; }

post '{"docs":[{"_id":"business-day-event:day-0001","db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"'"$now"'","tenantId":"T1"},
{"_id":"t-salon","db_name":"tables","name":"Salon 1"},
{"_id":"t-bahce","db_name":"tables","name":"Bahçe 5"}]}'
post "{\"docs\":[$(event c1-open c1 ticket_opened 2026-12-17T18:00:00.000Z '{"tableId":"t-salon"}'),$(event c1-move c1 ticket_transferred 2026-12-17T18:10:00.000Z '{"fromTableId":"t-salon","toTableId":"t-bahce"}'),$(event c2-open c2 ticket_opened 2026-12-17T18:20:00.000Z '{"tableId":"t-salon"}')]}"

# Accepted: one ring with the table the check moved to, then the acknowledgement.
post "{\"docs\":[$(waiter_call w1 c1)]}"
acknowledged() { doc w1 | grep -q '"acknowledgedAt":"'; }
await "the acknowledgement of w1" acknowledged
w1=$(doc w1)
ack=$(sed -n 's/.*"acknowledgedAt":"\([^"]*\)".*/\1/p' <<<"$w1")
upd=$(sed -n 's/.*"updatedAt":"\([^"]*\)".*/\1/p' <<<"$w1")
[[ -n $ack && $ack == "$upd" ]] || fail "acknowledgedAt $ack, updatedAt $upd: $w1"
[[ $w1 == *'"status":"OPEN"'* ]] || fail "the call's status changed: $w1"
[[ $(alerts "Bahçe 5") -eq 1 ]] || fail "not one alert with Bahçe 5"
[[ $(alerts "Salon 1") -eq 0 ]] || fail "an alert with the table the check left"

# Muted: the band no longer accepts; it mutes the call while it rings.
echo 'fault b1 {}' >&3
post "{\"docs\":[$(waiter_call w2 c-yok)]}"
ringing() { [[ $(alerts "?") -ge 1 ]]; }
await "the alert of w2" ringing
echo "event b1 09" >&3
# A later change of both calls, then a third call: the cycle that sends w3 would have sent w1 or w2 again.
rev=$(sed -n 's/.*"_rev":"\([^"]*\)".*/\1/p' <<<"$w1")
post "{\"docs\":[$(sed "s/\"_rev\":\"$rev\"/\"_rev\":\"$rev\",\"note\":\"yeniden\"/" <<<"$w1")]}"
post "{\"docs\":[$(waiter_call w3 c2)]}"
third() { [[ $(alerts "Salon 1") -ge 1 ]]; }
await "the alert of w3" third
echo "event b1 09" >&3
[[ $(alerts "Bahçe 5") -eq 1 ]] || fail "w1 was sent again after its change"
[[ $(alerts "?") -eq 1 ]] || fail "the muted w2 was sent again"
[[ $(alerts "Salon 1") -eq 1 ]] || fail "w3 not sent once"
doc w2 | grep -q acknowledgedAt && fail "the muted call was acknowledged: $(doc w2)"
grep -q "$token" "$work/hubd.out" && fail "the token is in the hub's output"
echo ok
