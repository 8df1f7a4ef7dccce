#!/usr/bin/env bash
# The reset of a running primary in a network namespace of its own: the real hub starts on the folder, the reset
# stops it, quarantines its store and clears the folder; afterwards nothing listens and only `pouch-data` (and
# the quarantine) is left. Skipped (77) without the rights to make the namespace.
set -euo pipefail
cmd=${1:?usage: running_hub.sh path/to/tezgaro-cmd}
if ! unshare -rn true 2>/dev/null; then
    echo "running_hub: cannot make a network namespace; skipped" >&2
    exit 77
fi
export XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
folder=$XDG_DATA_HOME/com.tezgaro.pos
out=$(unshare -rn sh -c 'ip link set lo up; "$0" start_primary_service "{\"options\":{\"exposeLan\":false}}" \
    reset_app_data "{\"quarantine\":true}" \
    --exec "curl -s http://127.0.0.1:5984/ || echo no-connection; ls $1"' "$cmd" "$folder" |
    grep -E '^(resolve|reject|\[Reset App Data\]|no-connection|[a-z])')
mapfile -t lines <<<"$out"
status=0
expect() {  # index, pattern
    [[ ${lines[$1]-} =~ $2 ]] || { echo "line $1: ${lines[$1]-<none>} (wanted $2)" >&2; status=1; }
}
expect 0 '^resolve \{"ip":"127\.0\.0\.1","port":5984,'
expect 1 '^\[Reset App Data\] Servisler durduruluyor ve kanonik veri klasörü temizleniyor\.\.\.$'
expect 2 "^\[Reset App Data\] Kasa deposu karantinaya alındı: $folder/role-quarantine/alldata-[0-9]+\.tlvd$"
expect 3 "^\[Reset App Data\] Kanonik veri klasörü sıfırlandı: $folder$"
expect 4 '^resolve null$'
expect 5 '^no-connection$'
expect 6 '^pouch-data$'
expect 7 '^role-quarantine$'
[[ ${#lines[@]} == 8 ]] || { echo "more lines than wanted:" >&2; echo "$out" >&2; status=1; }
exit "$status"
