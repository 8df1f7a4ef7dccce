#!/usr/bin/env bash
# Runs the loopback-9100 cases of the printer tests in a user and network namespace of their own (lo up), where
# port 9100 of loopback belongs to the test and nothing reaches the host. Exits 77 (skipped) without the rights.
set -euo pipefail
binary=${1:?usage: loopback_9100.sh path/to/tezgaro_printer_tests}
if ! unshare -rn true 2>/dev/null; then
    echo "loopback_9100: cannot make a network namespace; skipped" >&2
    exit 77
fi
exec unshare -rn bash -c 'ip link set lo up && TEZGARO_OWN_LOOPBACK_9100=1 exec "$0" --gtest_filter="RawSendLoopback9100.*"' "$binary"
