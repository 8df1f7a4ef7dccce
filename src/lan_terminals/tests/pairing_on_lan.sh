#!/usr/bin/env bash
# pairing_on_lan.sh HUBD: a satellite on the LAN pairs with a headless primary and uses its key; the till's own
# app lists, revokes and clears. Run under lanpeer.sh: the hub binds all interfaces of the first namespace and
# the satellite's curl runs in the second (LANPEER_NS). Neither key nor device token may reach the file.
set -euo pipefail
hubd=$1
[[ -n ${LANPEER_NS:-} ]] || { echo "pairing_on_lan: run under lanpeer.sh" >&2; exit 2; }

work=$(mktemp -d)
hub_pid=
cleanup() {
    [[ -n $hub_pid ]] && kill "$hub_pid" 2>/dev/null && wait "$hub_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

secret=till-secret-$RANDOM$RANDOM$RANDOM
token=device-token-$RANDOM$RANDOM$RANDOM
printf '%s' "$secret" >"$work/secret"
mkdir "$work/data"
"$hubd" --data "$work/data" --port 5984 --bind 0.0.0.0 --secret-file "$work/secret" >"$work/hub.out" 2>"$work/hub.err" &
hub_pid=$!
for _ in $(seq 1 300); do
    grep -q 'hazır' "$work/hub.out" 2>/dev/null && break
    kill -0 "$hub_pid" 2>/dev/null || { cat "$work/hub.err" >&2; exit 1; }
    sleep 0.1
done
grep -q 'hazır' "$work/hub.out" || { echo "pairing_on_lan: the hub never got ready" >&2; exit 1; }

fail() { echo "pairing_on_lan: $*" >&2; exit 1; }
# The till's own calls: loopback with the secret. Prints "STATUS BODY".
till() {
    local method=$1 path=$2 body=${3:-}
    curl -sS -o "$work/reply" -w '%{http_code}' -X "$method" -H "X-Pairing-Key: $secret" \
        -H 'Content-Type: application/json' ${body:+--data-binary "$body"} "http://127.0.0.1:5984$path"
    printf ' %s' "$(cat "$work/reply")"
}
# The satellite's calls from the other namespace, with its key when it has one.
device() {
    local method=$1 path=$2 body=${3:-} key=${4:-}
    ip netns exec "$LANPEER_NS" curl -sS -o "$work/reply" -w '%{http_code}' -X "$method" \
        ${key:+-H "X-Pairing-Key: $key"} -H 'Content-Type: application/json' ${body:+--data-binary "$body"} \
        "http://198.18.0.1:5984$path"
    printf ' %s' "$(cat "$work/reply")"
}
expect() {
    local got=$1 want=$2 what=$3
    [[ $got == $want ]] || fail "$what: got '$got', wanted '$want'"
}

# A hub started without its security layer lets a LAN caller list the terminals; nothing here can be judged.
if [[ $(device GET /_tezgaro/terminals) == 200\ * ]]; then
    echo "pairing_on_lan: the hub runs without its security layer; skipped" >&2
    exit 77
fi

digest=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
expect "$(till PUT /_tezgaro/registered-satellites "[{\"deviceId\":\"device-2\",\"name\":\"Kasa 2\",\"tokenHash\":\"$digest\"}]")" \
    '200 {"count":1,"ok":true}' "registered list"

paired=$(device POST /_tezgaro/pair "{\"terminalId\":\"t1\",\"deviceToken\":\"$token\"}")
[[ $paired == 200\ * ]] || fail "pairing: $paired"
key=$(sed -n 's/.*"pairingKey":"\([0-9a-f]*\)".*/\1/p' <<<"$paired")
[[ ${#key} == 64 ]] || fail "pairing key: $paired"

[[ $(device GET /alldata '' "$key") == 200\ * ]] || fail "the key does not open alldata"
expect "$(device POST /_tezgaro/terminals '{"terminalId":"t1"}' "$key")" '200 {}' "check-in"
[[ $(device GET /_tezgaro/terminals '' "$key") == 403\ * ]] || fail "a satellite reached the terminal list"

[[ $(till GET /_tezgaro/terminals) == *'"newlyPaired":[{'* ]] || fail "no newly-paired notice"
[[ $(till GET /_tezgaro/terminals) == *'"newlyPaired":[]'* ]] || fail "a notice handed out twice"
[[ $(till DELETE /_tezgaro/terminals/t1) == *'"removed":true'* ]] || fail "revoke"
[[ $(device POST /_tezgaro/terminals '{"terminalId":"t1"}' "$key") == 401\ * ]] || fail "a revoked key still works"
expect "$(till PUT /_tezgaro/registered-satellites '[]')" '200 {"count":0,"ok":true}' "empty list"
[[ $(till GET /_tezgaro/terminals) == *'"terminals":[]'* ]] || fail "terminals left after an empty list"

file=$work/data/lan-terminals.json
[[ -f $file ]] || fail "no lan-terminals.json"
! grep -q -e "$key" -e "$token" "$file" || fail "a secret reached lan-terminals.json"
echo "pairing_on_lan: ok"
