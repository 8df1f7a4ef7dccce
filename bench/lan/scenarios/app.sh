# The LAN bench's app scenario, sourced by bench/server_lan (whose helpers it uses).
#   app:  two register pages (the shipped app, ui/dist, in Chromium in the shell stand-in, driven by
#         playwright-core: bench/lan/app.mjs) beside two PouchDB satellites (bench/lan/satellite.js) on one
#         primary (tezgaro-hubd --workers, the test printer), in four namespaces, each writing the same order
#         of nine lines every 5 s (SATELLITE_EVERY_MS) for APP_SECONDS (default 300): the pages' order -> last
#         slip byte (the click on "Gönder" as the page gets it to the job file) beside the PouchDB satellites'
#         event -> printer, same run, each peer's first order left out as its warm-up; rows "app 2"
#         (printer_p99_ms the PouchDB satellites', app_slip_p99_ms and app_slip_p50_ms the pages'), and
#         app_b4_p99_ms, the pages' own B4 measures (from the tap on a table's card to its painted order-entry
#         screen), whose p50 goes to standard error beside it.
#         LAN_TRACE: a folder for each order's road (the watcher's trace, watch-trace-app-2.json, and the pages'
#         summaries; bench/lan/road.py reads them step by step).
SCENARIOS+=(app)

scenario_app() {
    local n=2 i
    # Long enough for a p99 that is not the one slowest order: about 60 orders a peer at one each 5 s.
    local seconds=${APP_SECONDS:-300}
    # Each page takes its own run of tables (a slip is found by its table's name): 100 each of the store's 200.
    ((seconds * 1000 / ${SATELLITE_EVERY_MS:-5000} < 100)) || fail "app: more orders a page than its 100 tables"
    ((${#satellites[@]} >= 2 * n)) || fail "app needs LAN_PEERS >= $((2 * n))"
    # Without the pages' prerequisites the other scenarios still run.
    if [[ ! -f $root/ui/dist/index.html || ! -d $root/ui/node_modules/playwright-core || ! -x /usr/bin/chromium ]]; then
        say "app skipped: it needs ui/dist, ui's packages and /usr/bin/chromium (scripts/build, npm --prefix ui ci)"
        return 0
    fi
    # A hub with its identity (organization, device, platform device, generation), as a paired register needs to
    # write.
    start_primary --workers --organization org-bench --device-id hub-bench --platform-device-id pd-bench --generation 1
    node "$root/bench/lan/app.mjs" seed "$LOOPBACK" "$TILL_KEY" "$PRINTER_PORT" || fail "the app's store was not seeded"
    local keys=() tokens=()
    for ((i = 1; i <= n; i++)); do
        pair_satellite "$i"
        keys+=("$SAT_KEY")
    done
    for ((i = n + 1; i <= 2 * n; i++)); do
        register_satellite "$i"
        tokens+=("$SAT_TOKEN")
    done
    # Both kinds write the same order (the pages' nine lines, as schema-valid events) at the same rate.
    local -x SATELLITE_LINES SATELLITE_EVERY_MS=${SATELLITE_EVERY_MS:-5000}
    SATELLITE_LINES=$(node "$root/bench/lan/app.mjs" lines) || fail "the app's order lines"
    # The pages attach as the load begins; each counts its orders from its waiter's sign-in.
    load_begin
    local summaries=() pages=()
    for ((i = 1; i <= n; i++)); do
        summaries+=("$work/app-pouchdb-$i.json")
        start_pouchdb_satellite "$i" "${keys[i - 1]}" "${summaries[i - 1]}"
    done
    for ((i = 1; i <= n; i++)); do
        local out=$work/app-page-$i.json
        pages+=("$out")
        SATELLITE_MS=$((seconds * 1000)) in_satellite $((n + i)) node "$root/bench/lan/app.mjs" register "$PRIMARY" \
            "${tokens[i - 1]}" "terminal-app-$i" "$JOBS" $((1 + (i - 1) * 100)) >"$out" &
        LOAD_PEERS+=($!)
        pids+=($!)
    done
    load_end "app $n" "${summaries[@]}" "${pages[@]}"
    # LAN_TRACE: a folder for each order's road (the watcher's trace and the pages' orders), for a reader.
    if [[ -n ${LAN_TRACE:-} ]]; then cp "${pages[@]}" "$LAN_TRACE/"; fi
    python3 - "app $n" "${pages[@]}" <<'EOF'
import json, math, sys
name, files = sys.argv[1], sys.argv[2:]
slips, failures, b4 = [], 0, []
for path in files:
    s = json.loads(open(path).read().strip().splitlines()[-1])
    slips += s["slipsMs"]; failures += s["failures"]; b4 += s.get("b4Ms", [])
    for e in s.get("errors", []): sys.stderr.write(f"[server_lan] {s['name']}: {e}\n")
slips.sort()
b4.sort()
# The nearest rank, as the watcher takes the PouchDB satellites' percentiles.
def pct(values, p): return values[max(0, math.ceil(p / 100 * len(values)) - 1)] if values else None
for counter, value in [("app_slip_p50_ms", pct(slips, 50)), ("app_slip_p99_ms", pct(slips, 99)), ("app_b4_p99_ms", pct(b4, 99))]:
    if value is not None: print(f"{name}\t{counter}\t{value:.3f}")
print(f"{name}\tapp_orders\t{len(slips):.2f}")
sys.stderr.write(f"[server_lan] {name}: pages' order -> last slip p50/p99 {pct(slips, 50)}/{pct(slips, 99)} ms over {len(slips)} orders, {failures} failed\n")
if b4: sys.stderr.write(f"[server_lan] {name}: pages' B4 (table -> order entry) p50/p99 {pct(b4, 50)}/{pct(b4, 99)} ms over {len(b4)}\n")
EOF
    stop_primary
}
