# The LAN bench's PouchDB scenarios, sourced by bench/server_lan (whose helpers they use).
#   writes:       one satellite's keyed GETs, PUTs and `_bulk_docs` through the hub (tezgaro-hubd, no workers)
#                 beside the same requests to the bare document server with the same guard and the same LAN
#                 caller (pos_guard_serve): what the hub's own layers cost.
#   satellites1, satellites8: N satellites syncing with the primary (tezgaro-hubd --workers and a test printer)
#                 as a register does (bench/lan/satellite.js: two filtered live syncs, their checkpoints, a live
#                 feed with the documents, its connections dropped once), each writing a check of ten events
#                 every 5 s: the primary's CPU (user and kernel) and RSS, its CPU per request, satellite ->
#                 primary lag, ticket -> the primary's live feed and -> the satellites' feeds, event -> printer
#                 bytes, and the share of the satellites' requests that are replication checkpoints.
#                 LAN_PROFILE=perf (or strace) records the primary during the load into LAN_PROFILE_OUT.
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
    load_begin
    local summaries=()
    for ((i = 1; i <= n; i++)); do
        summaries+=("$work/sat-$n-$i.json")
        start_pouchdb_satellite "$i" "${keys[i - 1]}" "${summaries[i - 1]}"
    done
    load_end "satellites $n" "${summaries[@]}"
    stop_primary
}

scenario_satellites1() { satellite_load 1; }
scenario_satellites8() { satellite_load 8; }
