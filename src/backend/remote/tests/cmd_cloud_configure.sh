#!/usr/bin/env bash
# configure_primary_cloud through the bridge on a started primary, in a network namespace of its own: a plain
# http platform address is refused with the address check's text (the Cloud worker runs, so the refusal is its
# own, not "no cloud worker"), and none is accepted. Skipped (77) without the rights to make the namespace.
set -euo pipefail
cmd=${1:?usage: cmd_cloud_configure.sh path/to/tezgaro-cmd}
if ! unshare -un true 2>/dev/null; then
    echo "cmd_cloud_configure: cannot make namespaces (needs root); skipped" >&2
    exit 77
fi
export XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
out=$(unshare -un sh -c 'ip link set lo up; "$0" start_primary_service "{\"options\":{\"exposeLan\":false}}" \
    configure_primary_cloud \
    "{\"config\":{\"baseUrl\":\"http://platform.example\",\"deviceToken\":\"d\",\"locationId\":\"L\"}}" \
    configure_primary_cloud "{\"config\":null}" stop_services "{}"' "$cmd" | grep -v '^\[')
mapfile -t lines <<<"$out"
status=0
[[ ${lines[0]} == resolve* ]] || { echo "start: ${lines[0]}" >&2; status=1; }
refused='reject {"code":"lan_server","detail":"Uzak senkron adresi https olmalı."}'
[[ ${lines[1]} == "$refused" ]] || { echo "http platform: ${lines[1]}" >&2; status=1; }
[[ ${lines[2]} == "resolve null" ]] || { echo "none: ${lines[2]}" >&2; status=1; }
exit "$status"
