#!/usr/bin/env bash
# The kitchen road through the headless primary: tezgaro-hubd with its workers and a test printer saved in the
# settings; a POS order posted with curl comes out as one slip between the printer's margins and a "DISPATCHED"
# event; the same batch posted again prints nothing (the next order's slip is the next job).
set -euo pipefail
hubd=${1:?usage: hubd_kitchen_road.sh path/to/tezgaro-hubd path/to/tzg-fake-printer}
printer=${2:?usage: hubd_kitchen_road.sh path/to/tezgaro-hubd path/to/tzg-fake-printer}
road=hubd_kitchen_road
source "$(dirname "$0")/../../../../testing/hubd_road.sh"

mkdir -p "$work/jobs" "$work/data"
"$printer" --port 0 --dir "$work/jobs" >"$work/printer.out" 2>&1 &
pids+=($!)
await "the printer" grep -q '^listening ' "$work/printer.out"
printer_port=$(sed -n 's/^listening //p' "$work/printer.out")

"$hubd" --data "$work/data" --port 0 --tenant T1 --workers >"$work/hubd.out" 2>&1 &
pids+=($!)
await "the hub" grep -q 'hazır http://' "$work/hubd.out"
hub=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")
key=$(cat "$work/data/hub-secret")

post() {
    curl -sS -H "X-Pairing-Key: $key" -H 'Content-Type: application/json' -X POST --data-binary "$1" \
        "$hub/alldata/_bulk_docs"
}
event() {  # id check type payload
    printf '{"_id":"check-event:%s","actorId":"staff-1","aggregateId":"%s","businessDayId":"business-day-event:day-0001","db_name":"check_events","eventType":"%s","occurredAt":"2026-12-17T18:05:00.000Z","operationId":"%s","payload":%s,"schemaVersion":2,"tenantId":"T1","terminalId":"till-1","type":"check_event"}' \
        "$1" "$2" "$3" "$1" "$4"
}
order() {  # order check table product
    printf '{"docs":[%s,%s]}' "$(event "$1-open" "$2" ticket_opened "{\"tableId\":\"$3\"}")" \
        "$(event "$1-line-1" "$2" ticket_line_added "{\"lineId\":\"line-$1-line-1\",\"productNameSnapshot\":\"$4\",\"quantity\":1}")"
}

post '{"docs":[{"_id":"business-day-event:day-0001","db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"2026-12-17T08:00:00.000Z","tenantId":"T1"},
{"_id":"t12","db_name":"tables","name":"Masa 12"},{"_id":"t13","db_name":"tables","name":"Masa 13"},
{"_id":"settings-Printers","db_name":"settings","key":"Printers","value":[{"name":"Mutfak","device_port":"127.0.0.1:'"$printer_port"'"}],"updatedAt":"2026-12-17T10:00:00.000Z"},
{"_id":"settings-PrintAutomation","db_name":"settings","key":"PrintAutomation","value":{"autoPrintOrders":true,"autoPrintPayments":false},"updatedAt":"2026-12-17T10:00:00.000Z"}]}' \
    >"$work/setup.json"
grep -q '"error"' "$work/setup.json" && fail "setting up: $(cat "$work/setup.json")"

first=$(order A1 check-41 t12 "Adana Kebap")
post "$first" >"$work/order.json"
grep -q '"error"' "$work/order.json" && fail "the order: $(cat "$work/order.json")"
await "the first slip" grep -q '^job 1 ' "$work/printer.out"
job=$work/jobs/job-0001.bin
[[ $(head -c 3 "$job" | xxd -p) == 0a0a0a ]] || fail "the slip does not open with the margin: $(head -c 8 "$job" | xxd -p)"
[[ $(tail -c 8 "$job" | xxd -p) == 1b64081b690a0a0a ]] || fail "the slip does not end with the cut: $(tail -c 8 "$job" | xxd -p)"
grep -aq 'MASA NO: Masa 12' "$job" || fail "no table on the slip"
grep -aq 'Adana Kebap' "$job" || fail "no line on the slip"

dispatched() {
    curl -sS -H "X-Pairing-Key: $key" \
        "$hub/alldata/_all_docs?include_docs=true&startkey=%22kitchen-event:%22&endkey=%22kitchen-event:%EF%BF%B0%22" \
        | grep -q '"status":"DISPATCHED"'
}
await "the DISPATCHED event" dispatched

# The same batch again is refused document by document and prints nothing: the next job is the next order's.
post "$first" >/dev/null
post "$(order A2 check-42 t13 Ayran)" >/dev/null
await "the second slip" grep -q '^job 2 ' "$work/printer.out"
grep -aq 'MASA NO: Masa 13' "$work/jobs/job-0002.bin" || fail "the second job is not the second order's"
[[ ! -e $work/jobs/job-0003.bin ]] || fail "a third job was printed"
echo "hubd_kitchen_road: passed"
