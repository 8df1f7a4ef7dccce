#!/usr/bin/env bash
# pouchdb_lan.sh HUB_PEER: the PouchDB test against the hub peer, with the interop suite's PouchDB (installed
# from its lockfile when missing). Exits 77 (skipped) without Node or outside src/testing/lanpeer.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
interop=$here/../../../../tests/interop
command -v node >/dev/null || { echo "pouchdb_lan: node is missing; skipped" >&2; exit 77; }
[[ -n ${LANPEER_NS:-} ]] || { echo "pouchdb_lan: runs inside src/testing/lanpeer.sh; skipped" >&2; exit 77; }
source "$here/../../../testing/interop_modules.sh"
interop_modules "$interop"
HUB_PEER=$1 exec node --test "$here/pouchdb_lan.test.js"
