#!/usr/bin/env bash
# tzg-band-sim with curl as the client: the health check, the token, CORS, the content type and a waiter call
# that one band takes, with the band writes in the log.
set -euo pipefail
sim=$1
dir=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
key=000102030405060708090a0b0c0d0e0f
cat >"$dir/band.config.json" <<JSON
{"bands":[{"id":"b1","label":"Bar","address":"AA:BB:CC:DD:EE:01","auth_key_hex":"$key"},
          {"id":"b2","label":"Salon","address":"AA:BB:CC:DD:EE:02","auth_key_hex":"$key"}]}
JSON
echo '{"b1":{"reject_after_call_alert_ms":1000}}' >"$dir/scenario.json"
mkfifo "$dir/control"
"$sim" --config "$dir/band.config.json" --scenario "$dir/scenario.json" --port 0 --token-out "$dir/token" \
  --write-log "$dir/writes.jsonl" <"$dir/control" >"$dir/out" 2>"$dir/err" &
pid=$!
exec 3>"$dir/control"
for _ in $(seq 300); do [[ -s $dir/token ]] && break; sleep 0.1; done
[[ -s $dir/token ]] || fail "no token file: $(cat "$dir/out" "$dir/err")"
[[ $(stat -c %a "$dir/token") == 600 ]] || fail "token file mode $(stat -c %a "$dir/token")"
token=$(cat "$dir/token")
line=$(head -n1 "$dir/out")
[[ $line =~ ^\[Band\]\ Gateway\ yayında\ -\>\ http://127\.0\.0\.1:([0-9]+)\ \(2\ bant,\ config:\ .*band\.config\.json\)$ ]] ||
  fail "line: $line"
port=${BASH_REMATCH[1]}
base=http://127.0.0.1:$port
grep -q "$token" "$dir/out" "$dir/err" && fail "the token is in the output"

[[ $(curl -s "$base/health") == ok ]] || fail "health"
code=$(curl -s -o "$dir/body" -w '%{http_code} %{size_download}' "$base/status")
[[ $code == "401 0" ]] || fail "status without token: $code"
for _ in $(seq 300); do
  status=$(curl -s -H "x-band-token: $token" "$base/status")
  [[ $status == '{"b1":true,"b2":true}' ]] && break
  sleep 0.1
done
[[ $status == '{"b1":true,"b2":true}' ]] || fail "status: $status"

preflight() {
  curl -s -D - -o /dev/null -X OPTIONS -H "Origin: $1" -H 'Access-Control-Request-Method: POST' \
    -H 'Access-Control-Request-Headers: content-type,x-band-token' "$base/call" | tr -d '\r' |
    sed -n 's/^access-control-allow-origin: //Ip'
}
[[ $(preflight http://localhost:5173) == http://localhost:5173 ]] || fail "preflight from the dev origin"
[[ -z $(preflight http://evil.test:1) ]] || fail "preflight from another origin"

plain=$(curl -s -w ' %{http_code}' -H "x-band-token: $token" -H 'Content-Type: text/plain' -d '{}' "$base/call")
[[ $plain == 'Expected request with `Content-Type: application/json` 415' ]] || fail "text/plain: $plain"

call() {
  curl -s -H "x-band-token: $token" -H 'Content-Type: application/json' -d "$1" "$base/call"
}
accepted='{"ok":true,"result":"accepted","accepted_by":"b1","error":null}'
reply=$(call '{"table":" 4 "}')
[[ $reply == "$accepted" ]] || fail "call: $reply"
writes() {  # the New Alert writes of band $1, in order
  sed -n "s/^{\"band\":\"$1\",\"uuid\":\"00002a46-0000-1000-8000-00805f9b34fb\",\"hex\":\"\([0-9a-f]*\)\"}$/\1/p" \
    "$dir/writes.jsonl" | tr '\n' ' '
}
for _ in $(seq 100); do [[ $(writes b2) == "03014d6173612034 0300 " ]] && break; sleep 0.1; done
[[ $(writes b1) == "03014d6173612034 " ]] || fail "b1 writes: $(writes b1)"
[[ $(writes b2) == "03014d6173612034 0300 " ]] || fail "b2 writes: $(writes b2)"

call '{"table":"5","call_id":"c-1"}' >"$dir/first" &
first=$!
call '{"table":"5","call_id":"c-1"}' >"$dir/second"
wait "$first"
cmp -s "$dir/first" "$dir/second" || fail "replies differ: $(cat "$dir/first") / $(cat "$dir/second")"
[[ $(cat "$dir/first") == "$accepted" ]] || fail "repeated call: $(cat "$dir/first")"
[[ $(writes b1) == "03014d6173612034 03014d6173612035 " ]] || fail "one alert for one call_id: $(writes b1)"

# Control lines: a device event shows in the band's recent events; a dropped band is reported disconnected.
echo "event b2 09" >&3
for _ in $(seq 100); do
  events=$(curl -s -H "x-band-token: $token" "$base/events/b2")
  [[ $events == *'"code":9,"hex":"09","label":"call_mute"'* ]] && break
  sleep 0.1
done
[[ $events == *'"code":9,"hex":"09","label":"call_mute"'* ]] || fail "events: $events"
echo 'fault b1 {"seen_from_look":null}' >&3
echo "disconnect b1" >&3
for _ in $(seq 100); do
  status=$(curl -s -H "x-band-token: $token" "$base/status")
  [[ $status == '{"b1":false,"b2":true}' ]] && break
  sleep 0.1
done
[[ $status == '{"b1":false,"b2":true}' ]] || fail "status after the disconnect: $status"
# Under a sanitizer the tool's reports go to its standard error, and it ends with _Exit.
grep -q 'ThreadSanitizer\|AddressSanitizer' "$dir/err" && fail "sanitizer report: $(head -n 30 "$dir/err")"
echo ok
