#!/usr/bin/env bash
# kitchen_on_lan.sh HUBD: a kitchen display on the LAN pairs with a headless primary by the till's code and
# reads its identity with the device token alone; the till's own app issues codes and removes the display.
# Run under lanpeer.sh: the hub binds all interfaces of the first namespace, the display's curl runs in the
# second (LANPEER_NS). No device token may reach lan-kitchen.json.
set -euo pipefail
hubd=$1
with_app=${2:-no}  # yes: the hub was built with the kitchen app
[[ -n ${LANPEER_NS:-} ]] || { echo "kitchen_on_lan: run under lanpeer.sh" >&2; exit 2; }

work=$(mktemp -d)
hub_pid=
cleanup() {
    [[ -n $hub_pid ]] && kill "$hub_pid" 2>/dev/null && wait "$hub_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

secret=till-secret-$RANDOM$RANDOM$RANDOM
satellite_token=device-token-$RANDOM$RANDOM$RANDOM
printf '%s' "$secret" >"$work/secret"
mkdir "$work/data"
"$hubd" --data "$work/data" --port 5984 --bind 0.0.0.0 --secret-file "$work/secret" --tenant T1 \
    >"$work/hub.out" 2>"$work/hub.err" &
hub_pid=$!
for _ in $(seq 1 300); do
    grep -q 'hazır' "$work/hub.out" 2>/dev/null && break
    kill -0 "$hub_pid" 2>/dev/null || { cat "$work/hub.err" >&2; exit 1; }
    sleep 0.1
done
grep -q 'hazır' "$work/hub.out" || { echo "kitchen_on_lan: the hub never got ready" >&2; exit 1; }

fail() { echo "kitchen_on_lan: $*" >&2; exit 1; }
# curl's answer as "STATUS BODY"; the headers stay in $work/headers.
answer() {
    local status
    status=$("$@" -sS -D "$work/headers" -o "$work/reply" -w '%{http_code}')
    printf '%s %s' "$status" "$(cat "$work/reply")"
}
till() {
    local method=$1 path=$2 body=${3:-}
    answer curl -X "$method" -H "X-Pairing-Key: $secret" -H 'Content-Type: application/json' \
        ${body:+--data-binary "$body"} "http://127.0.0.1:5984$path"
}
# The display's calls from the other namespace: keyless, with the extra curl arguments given.
display() {
    local method=$1 path=$2
    shift 2
    answer ip netns exec "$LANPEER_NS" curl -X "$method" "$@" "http://198.18.0.1:5984$path"
}
expect() {
    local got=$1 want=$2 what=$3
    [[ $got == $want ]] || fail "$what: got '$got', wanted '$want'"
}
header() { tr -d '\r' <"$work/headers" | sed -n "s/^$1: //Ip"; }

if [[ $(display GET /_tezgaro/terminals) == 200\ * ]]; then
    echo "kitchen_on_lan: the hub runs without its security layer; skipped" >&2
    exit 77
fi

# A satellite's key K, to show that a paired key does not reach the till's kitchen paths either.
digest=$(printf '%s' "$satellite_token" | sha256sum | cut -d' ' -f1)
[[ $(till PUT /_tezgaro/registered-satellites "[{\"deviceId\":\"device-2\",\"name\":\"Kasa 2\",\"tokenHash\":\"$digest\"}]") == 200\ * ]] ||
    fail "registered list"
paired=$(display POST /_tezgaro/pair -H 'Content-Type: application/json' \
    --data-binary "{\"terminalId\":\"t1\",\"deviceToken\":\"$satellite_token\"}")
key=$(sed -n 's/.*"pairingKey":"\([0-9a-f]*\)".*/\1/p' <<<"$paired")
[[ ${#key} == 64 ]] || fail "satellite pairing: $paired"

issued=$(till POST /_tezgaro/kitchen/pairing-codes)
[[ $issued == 201\ * ]] || fail "pairing code: $issued"
[[ $(header Cache-Control) == no-store ]] || fail "the code's reply may be cached"
code=$(sed -n 's/.*"code":"\([^"]*\)".*/\1/p' <<<"$issued")
[[ $code =~ ^[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$ ]] || fail "code form: $issued"
[[ $(display POST /_tezgaro/kitchen/pairing-codes -H "X-Pairing-Key: $key") == '403 '*lan_surface_restricted* ]] ||
    fail "a satellite's key issued a kitchen code"
[[ $(display POST /_tezgaro/kitchen/pairing-codes) == 401\ * ]] || fail "a keyless caller issued a kitchen code"

paired=$(display POST /_tezgaro/kitchen/pair --data-binary "{\"code\":\"$code\",\"deviceName\":\"Izgara\"}")
[[ $paired == 200\ * ]] || fail "kitchen pairing: $paired"
token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$paired")
id=$(sed -n 's/.*"deviceId":"\(kds-lan-[0-9a-f]*\)".*/\1/p' <<<"$paired")
[[ ${#token} == 64 && ${#id} == 24 ]] || fail "kitchen pairing reply: $paired"
[[ $(display POST /_tezgaro/kitchen/pair --data-binary "{\"code\":\"$code\"}") == 401\ *'"invalid-code"'* ]] ||
    fail "a code paired twice"

expect "$(display GET /_tezgaro/kitchen/me -H "Authorization: Device $token")" \
    "200 {\"deviceId\":\"$id\",\"name\":\"Izgara\",\"tenantId\":\"T1\"}" "identity"
[[ $(display GET /_tezgaro/kitchen/me -H "Authorization: device $token") == 401\ *'"unauthorized"'* ]] ||
    fail "the scheme in lower case was taken"
[[ $(display HEAD /_tezgaro/kitchen/me -I) == 401\ * ]] || fail "a keyless HEAD of the identity"
[[ $(display GET /_tezgaro/kitchen/devices -H "Authorization: Device $token") == 401\ * ]] ||
    fail "a display reached the device list"
[[ $(till GET /_tezgaro/kitchen/devices) == *"\"deviceId\":\"$id\""* ]] || fail "the till does not list the display"
[[ $(till DELETE "/_tezgaro/kitchen/devices/$id") == 204\ * ]] || fail "removal"
[[ $(display GET /_tezgaro/kitchen/me -H "Authorization: Device $token") == 401\ *'"device-revoked"'* ]] ||
    fail "a removed display's token still works"
[[ $(grep -c "$token" "$work/data/lan-kitchen.json") == 0 ]] || fail "a device token reached lan-kitchen.json"

# The app's paths, keyless from the LAN.
[[ $(display GET /kitchen -I) == 308\ * && $(header Location) == /kitchen/ ]] || fail "no redirect to /kitchen/"
if [[ $with_app == yes ]]; then
    app_status=200
    [[ $(display GET /kitchen/) == "200 "*'<title>Tezgaro Mutfak</title>'* && $(header Cache-Control) == no-cache ]] ||
        fail "the page of the built-in app"
else
    app_status=503
    expect "$(display GET /kitchen/)" "503 Mutfak ekranı bu kasa derlemesinde yok." "the build without the app"
fi
for path in /kitchen/assets/ /kitchen/a/../index.html /kitchen//index.html; do
    [[ $(display GET "$path" --path-as-is) == 404\ * ]] || fail "$path was not refused"
done
# A browser loading the app opens several connections at once.
loads=()
for i in 1 2 3 4 5 6; do
    ip netns exec "$LANPEER_NS" curl -s -o /dev/null -w '%{http_code}\n' http://198.18.0.1:5984/kitchen/ >"$work/parallel.$i" &
    loads+=($!)
done
wait "${loads[@]}"
for i in 1 2 3 4 5 6; do
    [[ $(cat "$work/parallel.$i") == "$app_status" ]] || fail "parallel connection $i: $(cat "$work/parallel.$i")"
done
echo "kitchen_on_lan: ok"
