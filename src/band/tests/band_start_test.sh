#!/usr/bin/env bash
# The product's start through the set-up hook of tezgaro-cmd (and the window program when given), in a
# network namespace of its own so that 127.0.0.1:8787 is this test's: disabled, no file, no Bluetooth, a mock
# BlueZ with one adapter (the gateway serves, band_gateway_connection gives its URL and token), the port held.
#   band_start_test.sh TEZGARO_CMD BLUEZ_MOCK_HELPER [TEZGARO_POS]
set -euo pipefail
# A build of the components alone (a sanitizer's) may lack the programs: skipped, not failed.
for program in "$1" "${3:-$1}"; do
  [[ -x $program ]] || { echo "skipped: $program is not built"; exit 77; }
done
if [[ ${BAND_START_IN_NAMESPACE:-} != 1 ]]; then
  exec env BAND_START_IN_NAMESPACE=1 unshare -rn bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
cmd=$1
helper=$2
pos=${3:-}
py=/usr/bin/python3
D=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$D"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_DATA_HOME=$D
unset TEZGARO_BAND_DISABLE TEZGARO_BAND_CONFIG BAND_ALLOWED_ORIGINS BAND_DEBUG
data_file=$D/com.tezgaro.pos/band.config.json
# Waits (at most 30 s) until the file holds a [Band] line other than the lookup's.
wait_line='for i in $(seq 300); do grep -q "^\[Band\] Gateway" "$0" && exit 0; sleep 0.1; done' 

out=$(TEZGARO_BAND_DISABLE= "$cmd" --setup 2>&1)
[[ $out == "[Band] TEZGARO_BAND_DISABLE tanımlı — gateway başlatılmadı." ]] || fail "disabled: $out"

out=$(TEZGARO_BAND_CONFIG=$D/nowhere.json "$cmd" --setup 2>&1)
[[ $out == "[Band] band.config.json bulunamadı — bileklik gateway'i kapalı (aranan: [\"$D/nowhere.json\", \"$data_file\"])." ]] ||
  fail "no file: $out"

mkdir -p "$(dirname "$data_file")"
cat >"$data_file" <<'JSON'
{"bands":[{"id":"b1","label":"Bar","address":"AA:BB:CC:DD:EE:01","auth_key_hex":"000102030405060708090a0b0c0d0e0f"}]}
JSON
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$D/no-bus "$cmd" --setup --exec "sh -c '$wait_line' $D/err" >"$D/out" 2>"$D/err"
[[ $(cat "$D/err") == "[Band] Gateway başlatılamadı: hiç BLE adaptörü bulunamadı — bu makinede Bluetooth donanımı yok mu?" ]] ||
  fail "no bus: $(cat "$D/out" "$D/err")"

# A private bus standing in for the system bus, with the mock BlueZ and one adapter on it.
coproc BUS { exec dbus-daemon --session --nofork --print-address 2>/dev/null; }
pids+=("$BUS_PID")
read -r address <&"${BUS[0]}"
export DBUS_SYSTEM_BUS_ADDRESS=$address
"$py" -m dbusmock --system --template bluez5 >/dev/null 2>&1 &
pids+=("$!")
"$py" "$helper" wait
"$py" "$helper" add-adapter hci0 >/dev/null

health='for i in $(seq 300); do [ "$(curl -s http://127.0.0.1:8787/health)" = ok ] && exit 0; sleep 0.1; done; exit 1'
"$cmd" --setup --exec "sh -c '$health'" band_gateway_connection '{}' >"$D/out" 2>"$D/err"
[[ $(head -n1 "$D/out") == "[Band] Gateway yayında -> http://127.0.0.1:8787 (1 bant, config: $data_file)" ]] ||
  fail "serving: $(cat "$D/out" "$D/err")"
grep -q 'ThreadSanitizer\|AddressSanitizer' "$D/err" && fail "sanitizer report: $(head -n 30 "$D/err")"
reply=$(sed -n '2p' "$D/out")
[[ $reply =~ ^resolve\ \{\"url\":\"http://127\.0\.0\.1:8787\",\"token\":\"([0-9a-f]{64})\"\}$ ]] || fail "connection: $reply"
token=${BASH_REMATCH[1]}
[[ $(cat "$D/out" "$D/err" | grep -o "$token" | wc -l) == 1 ]] || fail "the token shows outside its reply"
curl -s -o /dev/null --max-time 2 http://127.0.0.1:8787/health && fail "the gateway outlived its program"

"$py" -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1",8787)); s.listen(); print("held", flush=True); time.sleep(600)' >"$D/held" &
pids+=("$!")
for _ in $(seq 100); do [[ -s $D/held ]] && break; sleep 0.1; done
"$cmd" --setup --exec "sh -c '$wait_line' $D/err" band_gateway_connection '{}' >"$D/out" 2>"$D/err"
[[ $(cat "$D/err") == "[Band] Gateway başlatılamadı: 127.0.0.1:8787 bağlanamadı (bağımsız alt-projeler/apps/band çalışıyor olabilir): Address already in use" ]] ||
  fail "held: $(cat "$D/err")"
[[ $(cat "$D/out") == "resolve null" ]] || fail "held connection: $(cat "$D/out")"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'

if [[ -n $pos ]]; then
  # The window program prints the same line, and its clean stop frees the port for the next copy.
  # Under Xvfb the web view paints on the CPU (see src/shell/tests/run_shell_tests.sh).
  WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 xvfb-run -a "$pos" >"$D/pos" 2>"$D/pos-err" &
  runner=$!
  for _ in $(seq 600); do grep -q '^\[Band\] Gateway' "$D/pos" && break; sleep 0.1; done
  [[ $(grep '^\[Band\]' "$D/pos") == "[Band] Gateway yayında -> http://127.0.0.1:8787 (1 bant, config: $data_file)" ]] ||
    fail "window program: $(cat "$D/pos" "$D/pos-err" | tail -20)"
  # Only the program this test started: a child of its own xvfb-run.
  program=$(pgrep -P "$runner" -x "$(basename "$pos")")
  [[ -n $program ]] || fail "the window program is not a child of its xvfb-run"
  kill -TERM "$program"
  wait "$runner" || true
  "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",8787))' || fail "8787 still held after the stop"
fi
echo ok
