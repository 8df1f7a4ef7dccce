# What the cloud-link scripts share, sourced by them: a work folder removed at the end with the programs they
# started, the failure exit, the wait for a condition, the test CA and certificate for "localhost", and
# tzg-fake-cloud started over https.
work=$(mktemp -d)
cloud_pid=
hub_pid=
cleanup() {
    for p in $hub_pid $cloud_pid; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Waits for a condition, checked every 50 ms; the limit only ends a broken run.
until_true() {  # what, command...
    local what=$1
    shift
    for _ in $(seq 2400); do
        if "$@"; then return 0; fi
        sleep 0.05
    done
    fail "$what"
}
# Starts tzg-fake-cloud ($fake) over https with the extra options given; sets plain and https_port.
start_fake_cloud() {  # options...
    sh "$make_certs" "$work/tls" localhost
    "$fake" --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" --data "$work/cloud" --port 0 "$@" \
        >"$work/cloud.out" 2>&1 &
    cloud_pid=$!
    until_true "tzg-fake-cloud did not come up: $(cat "$work/cloud.out")" grep -q "https port" "$work/cloud.out"
    plain=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/cloud.out")
    https_port=$(sed -n 's/.*https port \([0-9]*\).*/\1/p' "$work/cloud.out")
}
stat_of() { curl -s "$plain/_fake/stats" | sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p"; }

secret=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
printf '%s' "$secret" >"$work/secret"
# Starts tezgaro-hubd ($hubd) on $work/hub trusting the test CA, with the extra options given; sets base.
start_hub_with() {  # options...
    : >"$work/hub.out"
    TEZGARO_CA_FILE="$work/tls/ca.pem" "$hubd" --data "$work/hub" --port 0 --secret-file "$work/secret" "$@" \
        >"$work/hub.out" 2>>"$work/hub.err" &
    hub_pid=$!
    until_true "tezgaro-hubd did not come up: $(cat "$work/hub.err")" grep -q "hazır http://" "$work/hub.out"
    base=$(sed -n 's/.*hazır \(http:[^ ]*\).*/\1/p' "$work/hub.out")
}
hub_gone() { ! kill -0 "$hub_pid" 2>/dev/null; }
# SIGTERM, and the hub must end by itself and cleanly; its output joins all.out.
stop_hub() {
    kill -TERM "$hub_pid"
    until_true "tezgaro-hubd did not end on SIGTERM" hub_gone
    wait "$hub_pid" || fail "tezgaro-hubd did not stop cleanly"
    hub_pid=
    cat "$work/hub.out" >>"$work/all.out"
}
