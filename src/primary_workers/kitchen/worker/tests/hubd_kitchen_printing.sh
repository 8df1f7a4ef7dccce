#!/usr/bin/env bash
# hubd_kitchen_printing.sh HUBD FAKE_PRINTER: the PouchDB test of the headless primary's printing, with the interop
# suite's PouchDB (installed from its lockfile when missing). Exits 77 (skipped) without Node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
interop=$here/../../../../../tests/interop
command -v node >/dev/null || { echo "hubd_kitchen_printing: node is missing; skipped" >&2; exit 77; }
source "$here/../../../../testing/interop_modules.sh"
interop_modules "$interop"
HUBD_BIN=$1 FAKE_PRINTER_BIN=$2 exec node --test --test-concurrency=1 "$here/hubd_kitchen_printing.test.js"
