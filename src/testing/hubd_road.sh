# Sourced by the road scripts that drive tezgaro-hubd with curl: a work folder removed at the end with every
# process started into `pids`, `fail` naming the road and showing the hub's output, and `await`. Set `road`
# (the script's name for its messages) before sourcing.
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$road: $*" >&2
    echo "--- hubd" >&2
    cat "$work/hubd.out" >&2 || true
    exit 1
}
# Waits up to 30 s for a command to succeed.
await() {
    local what=$1
    shift
    for _ in $(seq 300); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "gave up waiting for $what"
}
