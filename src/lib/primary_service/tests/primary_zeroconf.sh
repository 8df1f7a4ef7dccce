#!/usr/bin/env bash
# The primary announced on a LAN of network namespaces (lanpeer.sh): tezgaro-cmd runs in the first namespace,
# python3-zeroconf browses from the second. Skipped (77) without namespaces, zeroconf, unshare or curl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?usage: primary_zeroconf.sh path/to/tezgaro-cmd}
if ! /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
    echo "primary_zeroconf: python3-zeroconf is not installed (scripts/setup); skipped" >&2
    exit 77
fi
for tool in unshare curl; do
    command -v "$tool" >/dev/null || { echo "primary_zeroconf: no $tool; skipped" >&2; exit 77; }
done
src=$here/../../..
exec "$src/testing/lanpeer.sh" /usr/bin/python3 "$here/primary_zeroconf.py" "$cmd" "$src/mdns/tests/zeroconf_peer.py"
