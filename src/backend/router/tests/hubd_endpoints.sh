#!/usr/bin/env bash
# The satellites' endpoints through tezgaro-hubd started on loopback with a known identity and its secret: the
# handshake's bytes, the payment-terminal password cleared by an empty PUT, the business day of an empty store.
#   hubd_endpoints.sh TEZGARO_HUBD
set -euo pipefail
hubd=$1
work=$(mktemp -d)
pid=
cleanup() {
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

secret=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
printf '%s' "$secret" >"$work/secret"
mkfifo "$work/out"
"$hubd" --data "$work/data" --port 0 --bind 127.0.0.1 --secret-file "$work/secret" --tenant T1 --organization O1 \
    --device-id kasa-1 --generation 5 --platform-device-id plat-1 >"$work/out" 2>&1 &
pid=$!
exec 3<"$work/out"
base=
while IFS= read -r line <&3; do
    if [[ $line == *"hazır http://"* ]]; then
        base=${line##* }
        break
    fi
done
[[ -n $base ]] || { echo "tezgaro-hubd did not come up" >&2; exit 1; }
cat <&3 >/dev/null &

failures=0
expect() {  # what got expected
    if [[ $2 != "$3" ]]; then
        echo "FAIL $1:" >&2
        echo "  got      $2" >&2
        echo "  expected $3" >&2
        failures=$((failures + 1))
    fi
}
call() {  # method path [body]: the reply's body; its head goes to $work/head
    local args=(-s -D "$work/head" -X "$1" -H "X-Pairing-Key: $secret")
    [[ $# -ge 3 ]] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
    curl "${args[@]}" "$base$2"
}

expect "handshake v=2" "$(call GET '/_tezgaro/handshake?v=2')" \
    '{"dbName":"alldata","deviceId":"kasa-1","generation":5,"node":"tezgaro-foundation-primary","organizationId":"O1","platformDeviceId":"plat-1","protocolVersion":2,"supersededBy":null,"tenantId":"T1"}'

expect "inpos PUT" "$(call PUT /_tezgaro/inpos '{"password":"  gizli  "}')" '{"ok":true}'
expect "inpos GET" "$(call GET /_tezgaro/inpos)" '{"password":"  gizli  "}'
expect "inpos PUT empty" "$(call PUT /_tezgaro/inpos '{"password":""}')" '{"ok":true}'
expect "inpos GET after clearing" "$(call GET /_tezgaro/inpos)" '{"password":null}'
expect "inpos cache-control" "$(grep -i '^cache-control:' "$work/head" | tr -d '\r')" "cache-control: no-store"

expect "business day" "$(call GET /_tezgaro/business-day)" \
    '{"closedAt":null,"currentBusinessDayId":null,"openedAt":null,"primaryGeneration":5,"status":"none","transitionVersion":0}'

# Nothing is configured to relay to: refused before the body is looked at.
expect "telemetry without a target" "$(call POST /_tezgaro/telemetry/errors 'kasa')" \
    '{"error":"relay_unavailable","reason":"Ana kasa platforma bağlı değil."}'
expect "telemetry of another kind" "$(call POST /_tezgaro/telemetry/metrics '{}'; head -1 "$work/head" | tr -d '\r')" \
    "HTTP/1.1 404 Not Found"

((failures == 0))
