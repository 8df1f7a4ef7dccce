#!/bin/sh
# caller_id_ring.sh TEZGARO_CMD RING_LIBRARY: the two commands through tezgaro-cmd, the library's path given with
# spaces around it, and a call rung from outside the program while it runs.
set -eu
cmd=$1
library=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect() {
    if [ "$1" != "$2" ]; then
        printf 'expected:\n%s\ngot:\n%s\n' "$2" "$1" >&2
        exit 1
    fi
}

out=$(env -u TEZGARO_CIDSHOW_DLL XDG_DATA_HOME="$work/data" "$cmd" caller_id_status '{}' caller_id_start '{}')
expect "$out" 'resolve {"supported":false,"active":false,"reason":"C812A için TEZGARO_CIDSHOW_DLL tanımlı değil; resmi CIDShow SDK içindeki cid.dll dosyasının mutlak yolunu girin."}
resolve {"supported":false,"active":false,"reason":"C812A için TEZGARO_CIDSHOW_DLL tanımlı değil; resmi CIDShow SDK içindeki cid.dll dosyasının mutlak yolunu girin."}'

out=$(TEZGARO_CIDSHOW_DLL=" $library " TZG_CID_RING="$work/ring" XDG_DATA_HOME="$work/data" "$cmd" \
    caller_id_start '{}' --exec "$here/ring S1 1 5551234 d o" --exec "$here/ring S1 2 '   ' d o" \
    caller_id_status '{}')
expect "$out" 'resolve {"supported":true,"active":true,"reason":null}
event caller-id-event {"deviceSerial":"S1","line":"1","phoneNumber":"5551234","dateTime":"d","other":"o"}
resolve {"supported":true,"active":true,"reason":null}'
echo ok
