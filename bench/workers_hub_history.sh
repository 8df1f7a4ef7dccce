#!/usr/bin/env bash
# The hub with its workers on a stored history: start to "hazır", RSS after the start and after an order's slip,
# the order's way to its slip, a steady load of a check every 2 s (its ticket documents' and slips' p99, the CPU
# per check, the peak RSS), and a restart after SIGKILL to the next order's slip. The store is a copy of the one
# `bench_workers_history --kept-history N` names; run it once on a 1-day store and once on a year's to compare. Last,
# the store moved to a new folder (as a restore from a backup puts it), started there: the time to quiet (no CPU
# for 1.5 s after "hazır") and what it read to then. Prints one "figure<TAB>value" line each.
set -euo pipefail
hubd=${1:?usage: workers_hub_history.sh tezgaro-hubd tzg-fake-printer DATA_DIR}
printer=${2:?usage: workers_hub_history.sh tezgaro-hubd tzg-fake-printer DATA_DIR}
data=${3:?usage: workers_hub_history.sh tezgaro-hubd tzg-fake-printer DATA_DIR}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
now_ms() { date +%s%3N; }
await() {  # what, command...: up to 120 s
    local what=$1
    shift
    for _ in $(seq 12000); do
        if "$@"; then return 0; fi
        sleep 0.01
    done
    echo "gave up waiting for $what" >&2
    cat "$work/hubd.out" >&2 || true
    exit 1
}
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
hwm_mb() { awk '/^VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

mkdir -p "$work/jobs"
"$printer" --port 0 --dir "$work/jobs" >"$work/printer.out" 2>&1 &
pids+=($!)
await "the printer" grep -q '^listening ' "$work/printer.out"
printer_port=$(sed -n 's/^listening //p' "$work/printer.out")

start_hub() {
    : >"$work/hubd.out"
    "$hubd" --data "$data" --port 0 --tenant T1 --workers >"$work/hubd.out" 2>&1 &
    hub_pid=$!
    pids+=("$hub_pid")
    await "the hub" grep -q 'hazır http://' "$work/hubd.out"
    hub=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")
    key=$(cat "$data/hub-secret")
}
post() {
    curl -sS -H "X-Pairing-Key: $key" -H 'Content-Type: application/json' -X POST --data-binary "$1" \
        "$hub/alldata/_bulk_docs" >"$work/post.json"
    if grep -q '"error"' "$work/post.json"; then echo "refused: $(cat "$work/post.json")" >&2; exit 1; fi
}
open_day=$(ls "$data" >/dev/null; echo "${OPEN_DAY:?OPEN_DAY: the open business day of the stored history}")
event() {  # id check type payload
    printf '{"_id":"check-event:%s","actorId":"staff-1","aggregateId":"%s","businessDayId":"%s","db_name":"check_events","eventType":"%s","occurredAt":"2026-12-17T18:05:00.000Z","operationId":"%s","payload":%s,"schemaVersion":2,"tenantId":"T1","terminalId":"till-1","type":"check_event"}' \
        "$1" "$2" "$open_day" "$3" "$1" "$4"
}
order() {  # a check of 10 events: opened and nine lines
    local docs
    docs=$(event "$1-open" "check-$1" ticket_opened '{"tableId":"t1"}')
    for n in 1 2 3 4 5 6 7 8 9; do
        docs+=,$(event "$1-line-$n" "check-$1" ticket_line_added "{\"lineId\":\"line-$1-line-$n\",\"productId\":\"p-1\",\"productNameSnapshot\":\"Urun 1\",\"quantity\":1}")
    done
    printf '{"docs":[%s]}' "$docs"
}
jobs_printed() { grep -c '^job ' "$work/printer.out" || true; }
printed_more_than() { test "$(jobs_printed)" -gt "$1"; }

t0=$(now_ms)
start_hub
printf 'start to hazir (ms)\t%s\n' $(($(now_ms) - t0))
sleep 2
printf 'RSS 2 s after hazir (MB)\t%s\n' "$(rss_mb "$hub_pid")"
post '{"docs":[{"_id":"settings-Printers-bench","db_name":"settings","key":"Printers","value":[{"name":"Mutfak","device_port":"127.0.0.1:'"$printer_port"'"}],"updatedAt":"2027-01-01T10:00:00.000Z"},
{"_id":"settings-PrintAutomation-bench","db_name":"settings","key":"PrintAutomation","value":{"autoPrintOrders":true,"autoPrintPayments":false},"updatedAt":"2027-01-01T10:00:00.000Z"}]}'
for n in 1 2 3 4 5; do
    before=$(jobs_printed)
    t=$(now_ms)
    post "$(order "bench-$RANDOM-$n")"
    await "slip $n" printed_more_than "$before"
    printf 'order to slip %s (ms)\t%s\n' "$n" $(($(now_ms) - t))
done
printf 'RSS after the orders (MB)\t%s\n' "$(rss_mb "$hub_pid")"

# The steady load: a check of 10 events every 2 s. Each check's way from its post to its ticket document (as
# the change feed brings it) and to its slip, and the hub's CPU (utime + stime) over the load per check.
now_us() { echo "${EPOCHREALTIME/./}"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The nearest-rank 99th percentile of the numbers on stdin.
p99() { sort -n | awk '{v[NR] = $1} END {r = int(NR * 0.99); if (r < NR * 0.99) ++r; print v[r]}'; }
load_checks=${BENCH_LOAD_CHECKS:-10}
since=$(curl -sS -H "X-Pairing-Key: $key" "$hub/alldata" | sed -n 's/.*"update_seq":"\{0,1\}\([^",}]*\).*/\1/p')
# Each line of the feed with the microsecond it arrived (read from the sequence before the load: nothing missed).
curl -sSN -H "X-Pairing-Key: $key" "$hub/alldata/_changes?feed=continuous&heartbeat=5000&since=$since" |
    while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done >"$work/feed.txt" &
pids+=($!)
posted=()
: >"$work/slips.txt"
cpu_before=$(cpu_ticks "$hub_pid")
for n in $(seq "$load_checks"); do
    before=$(jobs_printed)
    t=$(now_us)
    posted+=("$t")
    post "$(order "load-$RANDOM-$n")"
    await "the slip of load check $n" printed_more_than "$before"
    echo $(($(now_us) - t)) >>"$work/slips.txt"
    left=$((t + 2000000 - $(now_us)))
    if ((left > 0)); then sleep "$(printf '%d.%06d' $((left / 1000000)) $((left % 1000000)))"; fi
done
cpu_after=$(cpu_ticks "$hub_pid")
# A check's ticket document: the first kitchen ticket the feed brings after its post (checks go one at a time).
tickets_in() { awk -v from="$1" -v to="$2" '$1 >= from && $1 < to && /"id":"kitchen-ticket:/ {print $1; exit}' "$work/feed.txt"; }
all_tickets_seen() {
    local n
    for ((n = 0; n < load_checks; ++n)); do
        [[ -n $(tickets_in "${posted[n]}" "${posted[n + 1]:-99999999999999999}") ]] || return 1
    done
}
await "every load check's ticket document" all_tickets_seen
for ((n = 0; n < load_checks; ++n)); do
    echo $(($(tickets_in "${posted[n]}" "${posted[n + 1]:-99999999999999999}") - posted[n]))
done >"$work/tickets.txt"
printf 'event to ticket document p99 (ms)\t%s\n' "$(p99 <"$work/tickets.txt" | awk '{printf "%.1f", $1 / 1000}')"
printf 'event to slip p99 (ms)\t%s\n' "$(p99 <"$work/slips.txt" | awk '{printf "%.1f", $1 / 1000}')"
printf 'CPU per new check (ms)\t%s\n' \
    "$(awk -v ticks=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" -v n="$load_checks" 'BEGIN {printf "%.1f", ticks * 1000 / hz / n}')"
printf 'peak RSS (MB)\t%s\n' "$(hwm_mb "$hub_pid")"

kill -9 "$hub_pid"
wait "$hub_pid" 2>/dev/null || true
t0=$(now_ms)
start_hub
printf 'restart after SIGKILL to hazir (ms)\t%s\n' $(($(now_ms) - t0))
# What the restart read to its "hazır" (recovery and the start), beside the store file it read from.
printf 'bytes read by the restart to hazir (MB)\t%s\n' "$(awk '/^rchar/ {printf "%.1f", $2 / 1048576}' "/proc/$hub_pid/io")"
printf 'store file (MB)\t%s\n' "$(du -m --apparent-size "$data/alldata.tlvd" | cut -f1)"
before=$(jobs_printed)
post "$(order "bench-after-kill-$RANDOM")"
await "the slip after the restart" printed_more_than "$before"
printf 'restart after SIGKILL to the next slip (ms)\t%s\n' $(($(now_ms) - t0))
printf 'RSS after the restart (MB)\t%s\n' "$(rss_mb "$hub_pid")"

# The store moved to a new folder: its kept copies name the file, not the folder, so the start reads no more than
# a start in the old folder does.
kill "$hub_pid"
wait "$hub_pid" 2>/dev/null || true
moved=$data.moved
mv "$data" "$moved"
t0=$(now_ms)
: >"$work/hubd.out"
"$hubd" --data "$moved" --port 0 --tenant T1 --workers >"$work/hubd.out" 2>&1 &
hub_pid=$!
pids+=("$hub_pid")
await "the hub in the new folder" grep -q 'hazır http://' "$work/hubd.out"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$hub_pid/stat"; }
last=$(cpu_ticks)
quiet_since=$(now_ms)
read_at_quiet=$(awk '/^rchar/ {print $2}' "/proc/$hub_pid/io")
while (($(now_ms) - quiet_since < 1500)); do
    sleep 0.25
    now=$(cpu_ticks)
    if [[ $now != "$last" ]]; then
        last=$now
        quiet_since=$(now_ms)
        read_at_quiet=$(awk '/^rchar/ {print $2}' "/proc/$hub_pid/io")
    fi
done
printf 'moved store, start to quiet (ms)\t%s\n' $((quiet_since - t0))
printf 'moved store, bytes read to quiet (MB)\t%s\n' "$(awk -v b="$read_at_quiet" 'BEGIN {printf "%.1f", b / 1048576}')"
kill "$hub_pid"
wait "$hub_pid" 2>/dev/null || true
mv "$moved" "$data"
