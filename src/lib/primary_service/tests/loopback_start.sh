#!/usr/bin/env bash
# The primary started through the bridge in a fresh UTS and network namespace: the reply, the hub's answer
# from the root while it runs, null from stop_services, no connection afterwards and the store closed at the
# program's end. Skipped (77) without the rights.
set -euo pipefail
cmd=${1:?usage: loopback_start.sh path/to/tezgaro-cmd}
if ! unshare -un true 2>/dev/null; then
    echo "loopback_start: cannot make namespaces (needs root); skipped" >&2
    exit 77
fi
export XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
# curl's answers go to files: the hub logs on the same output whenever its start walks end, and such a line
# may land between a reply and its newline.
answers=$XDG_DATA_HOME/answers
out=$(unshare -un sh -c 'hostname KASA-1; ip link set lo up; "$0" start_primary_service \
    "{\"options\":{\"exposeLan\":false,\"deviceId\":\"AB-12:cd-34:EF-56\"}}" \
    --exec "curl -s -o $1.root http://127.0.0.1:5984/" stop_services "{}" \
    --exec "curl -s -o $1.after http://127.0.0.1:5984/ || echo no-connection > $1.after"' "$cmd" "$answers" |
    grep -v '^\[')
expected_reply='resolve {"ip":"127.0.0.1","port":5984,"name":"Tezgaro-POS-Master-cd34ef56","host_name":"KASA-1.local.","backend":"dorvikdb","lan_exposed":false,"role":"master","start_id":1}'
mapfile -t lines <<<"$out"
answer() { cat "$answers.$1" 2>/dev/null || echo "(none)"; }
lines=("${lines[0]}" "$(answer root)" "${lines[1]}" "$(answer after)")
status=0
[[ ${lines[0]} == "$expected_reply" ]] || { echo "reply: ${lines[0]}" >&2; status=1; }
# Without the till's key the hub's security layer refuses the request.
no_key='{"error":"unauthorized","reason":"Geçerli bir terminal eşleştirme anahtarı gerekli (X-Pairing-Key başlığı)."}'
[[ ${lines[1]} == "$no_key" ]] || { echo "root: ${lines[1]}" >&2; status=1; }
[[ ${lines[2]} == "resolve null" ]] || { echo "stop: ${lines[2]}" >&2; status=1; }
[[ ${lines[3]} == "no-connection" ]] || { echo "after stop: ${lines[3]}" >&2; status=1; }
store=$XDG_DATA_HOME/com.tezgaro.pos/alldata.tlvd
[[ -f $store ]] || { echo "no store in the data folder" >&2; status=1; }
# The program's end waited for the store's close: the header's flags byte no longer marks the file in use.
flags=$(od -An -tu1 -j9 -N1 "$store" | tr -d ' ')
(( (flags & 2) == 0 )) || { echo "the store was left marked in use (flags $flags)" >&2; status=1; }
exit "$status"
