#!/usr/bin/env bash
# The quarantine's copy road: `role-quarantine` on a tmpfs of its own (a mount namespace of the test), so the
# rename cannot cross and the store is copied. The copy is whole and the original goes; a tmpfs too small for
# the store fails the reset with the copy's own error, leaves no partial copy and removes nothing.
# Skipped (77) where no mount namespace can be made.
set -euo pipefail
cmd=${1:?usage: copy_road.sh path/to/tezgaro-cmd}
if ! unshare -rm true 2>/dev/null; then
    echo "copy_road: cannot make a mount namespace; skipped" >&2
    exit 77
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
folder=$data/com.tezgaro.pos
mkdir -p "$folder/role-quarantine"
head -c 3145728 /dev/urandom >"$folder/alldata.tlvd"
sum=$(sha256sum <"$folder/alldata.tlvd")
echo '{}' >"$folder/lan-terminals.json"
status=0

# Everything on the tmpfs is checked inside the namespace: it goes with it.
out=$(XDG_DATA_HOME=$data unshare -rm sh -c '
    mount -t tmpfs -o size=8m tmpfs "$1/role-quarantine" || exit 77
    "$0" reset_app_data "{\"quarantine\":true}" | grep -v "^\["
    for f in "$1"/role-quarantine/alldata-*.tlvd; do echo "copy $(sha256sum <"$f")"; done
    ls "$1"
' "$cmd" "$folder") || { [[ $? == 77 ]] && exit 77; }
expected="resolve null
copy $sum
pouch-data
role-quarantine"
[[ $out == "$expected" ]] || { echo "copy road:" >&2; echo "$out" >&2; status=1; }

head -c 3145728 /dev/urandom >"$folder/alldata.tlvd"
sum=$(sha256sum <"$folder/alldata.tlvd")
echo '{}' >"$folder/lan-terminals.json"
out=$(XDG_DATA_HOME=$data unshare -rm sh -c '
    mount -t tmpfs -o size=1m tmpfs "$1/role-quarantine" || exit 77
    "$0" reset_app_data "{\"quarantine\":true}" | grep -v "^\["
    echo "quarantine: $(ls "$1/role-quarantine")"
' "$cmd" "$folder")
expected='reject {"code":"app_data","detail":"kasa deposu karantinaya alınamadı: No space left on device"}
quarantine: '
[[ $out == "$expected" ]] || { echo "full tmpfs:" >&2; echo "$out" >&2; status=1; }
[[ $(sha256sum <"$folder/alldata.tlvd") == "$sum" ]] || { echo "the store changed" >&2; status=1; }
[[ -f $folder/lan-terminals.json ]] || { echo "an entry went after the failed quarantine" >&2; status=1; }
exit "$status"
