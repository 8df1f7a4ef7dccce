#!/usr/bin/env bash
# scripts/check-includes on a copy of the tree: the copy as it stands passes; an include planted from src/printer/
# into src/backend/, a folder without a row and a ring in the table are each refused.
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

mkdir "$work/src/unlisted" && echo '#include "common/log.hpp"' >"$work/src/unlisted/a.cpp"
refused "a folder without a row" "src/unlisted/a.cpp: its folder src/unlisted has no row"
rm -r "$work/src/unlisted"

sed -i 's/^common:$/common: shell/' "$work/scripts/check-includes"
refused "a ring in the table" "the table has a ring"
echo "check-includes: all cases hold"
