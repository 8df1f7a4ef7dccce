#!/usr/bin/env bash
# scripts/check-includes on a copy of the tree: the copy as it stands passes; an include planted from src/printer/
# into src/backend/, the Kitchen worker's class included from the kitchen board's routes, a link edge from the
# printer to the backend, a folder's private header included from another folder, a folder without a row and a
# ring in the table are each refused.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$repo"
# The sources the check reads: src/ and every component (a folder with include/ and a CMakeLists.txt).
for dir in src */; do
  dir=${dir%/}
  if [[ $dir == src || ( -d $dir/include && -f $dir/CMakeLists.txt ) ]]; then
    git ls-files -z -- "$dir" | xargs -0 cp --parents -t "$work"
  fi
done
mkdir -p "$work/scripts" && cp scripts/check-includes "$work/scripts/"

fail() { echo "FAIL: $*" >&2; exit 1; }
refused() {  # refused NAME PATTERN: the check fails and names the problem
  local out
  if out=$("$work/scripts/check-includes" "$work" 2>&1); then fail "$1: passed"; fi
  grep -qF -- "$2" <<<"$out" || fail "$1: no '$2' in: $out"
}

"$work/scripts/check-includes" "$work" >/dev/null || fail "the tree as it stands is refused"

cp "$work/src/printer/raw_send.cpp" "$work/raw_send.cpp"
echo '#include "backend/mod.hpp"' >>"$work/src/printer/raw_send.cpp"
refused "printer to backend" 'printer may not include backend ("backend/mod.hpp")'
cp "$work/raw_send.cpp" "$work/src/printer/raw_send.cpp"

cp "$work/src/lan_kitchen/routes/kitchen_state.cpp" "$work/kitchen_state.cpp"
echo '#include "primary_workers/kitchen/worker/kitchen_worker.hpp"' >>"$work/src/lan_kitchen/routes/kitchen_state.cpp"
refused "the board's routes to the Kitchen worker" \
  'lan_kitchen/routes may not include primary_workers/kitchen/worker ("primary_workers/kitchen/worker/kitchen_worker.hpp")'
cp "$work/kitchen_state.cpp" "$work/src/lan_kitchen/routes/kitchen_state.cpp"

cp "$work/src/printer/CMakeLists.txt" "$work/printer.cmake"
printf 'target_link_libraries(tezgaro_printer\n  PUBLIC tezgaro_backend)\n' >>"$work/src/printer/CMakeLists.txt"
refused "a link edge from the printer to the backend" "tezgaro_printer (printer) may not link tezgaro_backend (backend)"
cp "$work/printer.cmake" "$work/src/printer/CMakeLists.txt"
sed -i 's/^  LINKS tezgaro_commands /  LINKS tezgaro_lan_hub tezgaro_commands /' "$work/src/printer/CMakeLists.txt"
grep -q "LINKS tezgaro_lan_hub" "$work/src/printer/CMakeLists.txt" || fail "the printer's LINKS line moved: mend the plant"
refused "a link of tezgaro_library() from the printer to the hub" "tezgaro_printer (printer) may not link tezgaro_lan_hub (lan_hub)"
cp "$work/printer.cmake" "$work/src/printer/CMakeLists.txt"

echo '#pragma once' >"$work/src/mdns/planted_private.hpp"
echo '#include "mdns/planted_private.hpp"' >>"$work/src/mdns/responder.cpp"
"$work/scripts/check-includes" "$work" >/dev/null || fail "a private header included by its own folder is refused"
echo '#include "mdns/planted_private.hpp"' >>"$work/src/printer/raw_send.cpp"
refused "a private header from another folder" 'src/mdns/planted_private.hpp is private to mdns ("mdns/planted_private.hpp")'
cp "$work/raw_send.cpp" "$work/src/printer/raw_send.cpp"
rm "$work/src/mdns/planted_private.hpp"
cp src/mdns/responder.cpp "$work/src/mdns/responder.cpp"

mkdir "$work/src/unlisted" && echo '#include "common/log.hpp"' >"$work/src/unlisted/a.cpp"
refused "a folder without a row" "src/unlisted/a.cpp: its folder src/unlisted has no row"
rm -r "$work/src/unlisted"

sed -i 's/^common:$/common: shell/' "$work/scripts/check-includes"
refused "a ring in the table" "the table has a ring"
echo "check-includes: all cases hold"
