# The LAN bench's PouchDB scenarios, sourced by bench/server_lan (whose helpers they use).
#   writes:       one satellite's keyed GETs, PUTs and `_bulk_docs` through the hub (tezgaro-hubd, no workers)
#                 beside the same requests to the bare document server with the same guard and the same LAN
#                 caller (pos_guard_serve): what the hub's own layers cost.
#   satellites1, satellites8: N satellites in live sync with the primary (tezgaro-hubd --workers and a test
#                 printer), each writing a check of ten events every 5 s: the primary's CPU (user and kernel)
#                 and RSS, satellite -> primary lag, ticket -> live feed, event -> printer bytes, and the share
#                 of the satellites' requests that are replication checkpoints. LAN_PROFILE=perf (or strace)
#                 records the primary during the load into LAN_PROFILE_OUT.
SCENARIOS+=(writes satellites1 satellites8)

scenario_writes() {
    start_primary
    pair_satellite 1
    local key=$SAT_KEY
    in_satellite 1 node "$root/bench/lan/writes.js" "$PRIMARY/alldata" "$key" >"$work/hub_writes.tsv"
    stop_primary

    local dir=$work/bare
    mkdir -p "$dir/data"
    printf 'admin:bench-%s\n' "$RANDOM$RANDOM" >"$dir/admin"
    printf '%s\n' "$key" >"$dir/key"
    taskset -c "$primary_cores" "$BIN/pos_guard_serve" --tenant T1 --lan-key-file "$dir/key" \
        --data "$dir/data" --host 198.18.0.1 --port 0 --admin-file "$dir/admin" --allowed-host 198.18.0.1 \
        >"$dir/out" 2>&1 &
    local bare_pid=$!
    pids+=($bare_pid)
    await "the bare server" grep -q 'listening on http://' "$dir/out"
    local bare
    bare=$(sed -n 's/.*listening on \(http:\/\/[0-9.:]*\).*/\1/p' "$dir/out")
    in_satellite 1 node "$root/bench/lan/writes.js" "$bare/alldata" "$key" >"$work/bare_writes.tsv"
    kill "$bare_pid" 2>/dev/null || true

    local figure ns
    while IFS=$'\t' read -r figure ns; do row_time "hub $figure" "$ns"; done <"$work/hub_writes.tsv"
    while IFS=$'\t' read -r figure ns; do row_time "bare $figure" "$ns"; done <"$work/bare_writes.tsv"
    paste "$work/hub_writes.tsv" "$work/bare_writes.tsv" |
        awk -F'\t' '{printf "[server_lan] %-24s hub %8.0f us  bare %8.0f us  %.2fx\n", $1, $2 / 1e3, $4 / 1e3, $2 / $4}' >&2
}

# N satellites for LAN_SECONDS; rows named "satellites N".
satellite_load() {
    local n=$1 i
    ((n <= ${#satellites[@]})) || fail "satellites$n needs LAN_PEERS >= $n"
    start_primary --workers
    seed_primary
    local keys=()
    for ((i = 1; i <= n; i++)); do
        pair_satellite "$i"
        keys+=("$SAT_KEY")
    done
    node "$root/bench/lan/watch.js" "$LOOPBACK/alldata" "$TILL_KEY" "$JOBS" >"$work/watch.json" </dev/null &
    local watch_pid=$!
    pids+=($watch_pid)
    sleep 1
    local before after start end tracer=
    case ${LAN_PROFILE:-} in
        perf) perf record -g -o "${LAN_PROFILE_OUT:-$work/perf.data}" -p "$PRIMARY_PID" 2>/dev/null & tracer=$! ;;
        strace) strace -c -f -o "${LAN_PROFILE_OUT:-$work/strace.txt}" -p "$PRIMARY_PID" 2>/dev/null & tracer=$! ;;
    esac
    before=$(cpu_ticks "$PRIMARY_PID")
    local switched
    switched=$(switches "$PRIMARY_PID")
    start=$(date +%s%N)
    local sats=()
    for ((i = 1; i <= n; i++)); do
        SATELLITE_MS=$((seconds * 1000)) SATELLITE_DAY=business-day-event:bench-day \
            in_satellite "$i" node "$root/bench/lan/satellite.js" "$PRIMARY/alldata" "${keys[i - 1]}" "s$i" \
            >"$work/sat-$n-$i.json" &
        sats+=($!)
        pids+=($!)
    done
    for p in "${sats[@]}"; do wait "$p" || fail "a satellite failed"; done
    after=$(cpu_ticks "$PRIMARY_PID")
    switched=$(($(switches "$PRIMARY_PID") - switched))
    end=$(date +%s%N)
    if [[ -n $tracer ]]; then
        kill -INT "$tracer" 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
    fi
    local rss
    rss=$(rss_mb "$PRIMARY_PID")
    kill -TERM "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
    stop_primary

    local hz
    hz=$(getconf CLK_TCK)
    python3 - "$n" "$before" "$after" "$start" "$end" "$hz" "$rss" "$switched" "$work/watch.json" "$work"/sat-"$n"-*.json <<'PY'
import json, sys
n, before, after, start, end, hz, rss, switched, watch, *sats = sys.argv[1:]
u0, s0 = map(int, before.split()); u1, s1 = map(int, after.split())
wall = (int(end) - int(start)) / 1e9
user, kernel = (u1 - u0) / int(hz), (s1 - s0) / int(hz)
cpu = user + kernel
w = json.load(open(watch))
requests = {}
checks = failures = 0
for path in sats:
    s = json.loads(open(path).read().strip().splitlines()[-1])
    checks += s["checks"]; failures += s["failures"]
    for kind, count in s["requests"].items(): requests[kind] = requests.get(kind, 0) + count
total = sum(requests.values()) or 1
name = f"satellites {n}"
rows = [
    ("cpu_per_s_ms", 1000 * cpu / wall), ("kernel_per_s_ms", 1000 * kernel / wall), ("rss_mb", float(rss)),
    ("lag_p99_ms", w["lag_p99_ms"]), ("ticket_feed_p99_ms", w["ticket_feed_p99_ms"]),
    ("printer_p99_ms", w["printer_p99_ms"]),
]
for counter, value in rows:
    if value is not None: print(f"{name}\t{counter}\t{value:.3f}")
share = 100 * requests.get("checkpoint", 0) / total
kernel_share = 100 * kernel / cpu if cpu else 0
print(f"{name}: primary CPU\t{100 * cpu / wall:.1f}% of a core, {kernel_share:.0f}% in the kernel\t-\t"
      f"{requests.get('checkpoint', 0)} of {total} requests checkpoints ({share:.0f}%)\t-\t-\t{checks} checks")
detail = ", ".join(f"{k} {v}" for k, v in sorted(requests.items()))
sys.stderr.write(
    f"[server_lan] {name}: {checks} checks ({failures} push failures) in {wall:.0f} s; primary CPU "
    f"{100 * cpu / wall:.1f}% of a core ({kernel_share:.0f}% kernel), RSS {rss} MB; lag p50/p99 "
    f"{w['lag_p50_ms']}/{w['lag_p99_ms']} ms over {w['events']} events; ticket -> feed p50/p99 "
    f"{w['ticket_feed_p50_ms']}/{w['ticket_feed_p99_ms']} ms over {w['tickets']} tickets; event -> printer p50/p99 "
    f"{w['printer_p50_ms']}/{w['printer_p99_ms']} ms over {w['printed']}; requests {total}: {detail}; "
    f"checkpoints {share:.0f}%; {int(switched) / total:.2f} thread switches per request, "
    f"{1e6 * cpu / total:.0f} us CPU per request\n")
PY
}

scenario_satellites1() { satellite_load 1; }
scenario_satellites8() { satellite_load 8; }
