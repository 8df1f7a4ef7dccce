#!/usr/bin/env bash
# Runs the command in a network namespace of its own with only loopback up, so the update feed, the hub's port and
# the driver meet no other program's; where no namespace can be made (no privilege) it runs as it is.
set -euo pipefail
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
