#!/usr/bin/env bash
# get_secure_storage_key with no session bus at all: the file road, for real. Two runs answer the same key,
# the key file is for its owner only, the store's failure is logged on standard error and standard output
# holds the reply alone. Then a bus that takes the connection and never answers: the call gives up on it and
# answers the same key from the file.
set -euo pipefail
cmd=${1:?usage: file_road.sh path/to/tezgaro-cmd}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
status=0
run() {
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$data/run" XDG_DATA_HOME="$data" \
        "$cmd" get_secure_storage_key '{}' 2>"$data/stderr"
}
first=$(run)
second=$(run)
[[ $first =~ ^resolve\ \"[0-9a-f]{64}\"$ ]] || { echo "first reply: $first" >&2; status=1; }
[[ $second == "$first" ]] || { echo "second reply: $second, first: $first" >&2; status=1; }
grep -q '^\[secure_key\] anahtarlık okunamadı, dosya yedeği kullanılıyor: ' "$data/stderr" ||
    { echo "no store failure line:" >&2; cat "$data/stderr" >&2; status=1; }
file=$data/com.tezgaro.pos/secure-storage.key
[[ $(stat -c %a "$file") == 600 ]] || { echo "key file mode $(stat -c %a "$file")" >&2; status=1; }
[[ "resolve \"$(cat "$file")\"" == "$first" ]] || { echo "the file holds another key" >&2; status=1; }

# The silent bus: a listener that accepts and never says a word.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' "$data/bus" &
listener=$!
trap 'kill "$listener" 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do [[ -S $data/bus ]] && break; sleep 0.1; done
silent=$(env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$data/bus" XDG_DATA_HOME="$data" \
    "$cmd" get_secure_storage_key '{}' 2>"$data/stderr")
[[ $silent == "$first" ]] || { echo "silent bus reply: $silent" >&2; status=1; }
grep -q '^\[secure_key\] anahtarlık okunamadı, dosya yedeği kullanılıyor: Gizli bilgi hizmeti zamanında yanıt vermedi$' \
    "$data/stderr" || { echo "silent bus:" >&2; cat "$data/stderr" >&2; status=1; }
exit "$status"
