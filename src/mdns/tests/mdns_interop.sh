#!/usr/bin/env bash
# Our responder and browser against python3-zeroconf: the test binary runs in the first namespace of
# lanpeer.sh and starts the zeroconf peer in the second. Skipped (77) without namespaces or without zeroconf.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: mdns_interop.sh path/to/tezgaro_mdns_interop_tests}
if ! /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
    echo "mdns_interop: python3-zeroconf is not installed (scripts/setup); skipped" >&2
    exit 77
fi
export ZEROCONF_PEER="$here/zeroconf_peer.py"
exec "$here/../../testing/lanpeer.sh" "$binary"
