#!/usr/bin/env bash
# Discovery between two registers on a LAN of network namespaces (lanpeer.sh): our primary, our satellite
# announcement and python3-zeroconf services in the first namespace, tezgaro-cmd discovering from the second.
#   discovery_netns.sh TEZGARO_CMD [not-found]
# `not-found` runs only the case that waits out the primary search's whole 8 s. Skipped (77) without namespaces,
# zeroconf or unshare.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?usage: discovery_netns.sh path/to/tezgaro-cmd [not-found]}
if ! /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
    echo "discovery_netns: python3-zeroconf is not installed (scripts/setup); skipped" >&2
    exit 77
fi
command -v unshare >/dev/null || { echo "discovery_netns: no unshare; skipped" >&2; exit 77; }
exec "$here/../../../testing/lanpeer.sh" /usr/bin/python3 "$here/discovery_netns.py" "$(realpath "$cmd")" "${2:-all}"
