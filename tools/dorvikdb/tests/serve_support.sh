#!/usr/bin/env bash
# Shared by the checks that run a document server over loopback with curl: a work folder removed on exit, the
# failure helpers, and starting and stopping one server process. Sourced; `set -euo pipefail` is the caller's.
work=$(mktemp -d)
pid=
cleanup() {
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
expect_eq() {  # what, got, wanted
    [[ $2 == "$3" ]] || fail "$1: got [$2], wanted [$3]"
}

# Runs the server command given and waits for its listening line; sets pid and base.
launch() {
    : >"$work/out"
    "$@" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 200); do
        if grep -q "listening on" "$work/out"; then break; fi
        kill -0 "$pid" 2>/dev/null || fail "server exited: $(cat "$work/out")"
        sleep 0.05
    done
    base=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/out")
    [[ -n $base ]] || fail "no listening line: $(cat "$work/out")"
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || fail "server did not stop cleanly"
    pid=
    grep -q "stopped" "$work/out" || fail "no stop line"
}
