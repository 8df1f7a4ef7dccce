#!/usr/bin/env bash
# The marketplace road through the headless primary: tezgaro-hubd with its workers, a day open, both automation
# switches on, the delivery table, a product of a printed category and a test printer saved. A received order
# posted with curl becomes an opening, its lines and the acceptance, and its slip reaches the printer; posting it
# again changes nothing (the next order's slip is the next job).
set -euo pipefail
hubd=${1:?usage: hubd_orders_road.sh path/to/tezgaro-hubd path/to/tzg-fake-printer}
printer=${2:?usage: hubd_orders_road.sh path/to/tezgaro-hubd path/to/tzg-fake-printer}
road=hubd_orders_road
source "$(dirname "$0")/../../../testing/hubd_road.sh"

mkdir -p "$work/jobs" "$work/data"
"$printer" --port 0 --dir "$work/jobs" >"$work/printer.out" 2>&1 &
pids+=($!)
await "the printer" grep -q '^listening ' "$work/printer.out"
printer_port=$(sed -n 's/^listening //p' "$work/printer.out")

"$hubd" --data "$work/data" --port 0 --tenant T1 --organization ORG1 --workers >"$work/hubd.out" 2>&1 &
pids+=($!)
await "the hub" grep -q 'hazır http://' "$work/hubd.out"
hub=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")
key=$(cat "$work/data/hub-secret")

post() {
    curl -sS -H "X-Pairing-Key: $key" -H 'Content-Type: application/json' -X POST --data-binary "$1" \
        "$hub/alldata/_bulk_docs"
}
listing() {  # id prefix
    curl -sS -H "X-Pairing-Key: $key" \
        "$hub/alldata/_all_docs?include_docs=true&startkey=%22$1%22&endkey=%22$1%EF%BF%B0%22"
}
count() {  # id prefix, text
    listing "$1" | grep -o "$2" | wc -l
}
received() {  # order id, product name
    printf '{"docs":[{"_id":"marketplace-event:recv-%s","db_name":"marketplace_events","type":"marketplace_event","schemaVersion":1,"operationId":"recv-%s","eventType":"marketplace_order_received","aggregateId":"%s","source":"platform","terminalId":"cloud","actorId":"platform","occurredAt":"2026-12-17T12:00:00.000Z","payload":{"platform":"yemekci","platformOrderId":"P-%s","totalKurus":3000,"items":[{"productId":"p-lahmacun","externalName":"%s","unitPriceKurus":1250,"quantity":2},{"productId":"p-ayran","externalName":"Ayran","unitPriceKurus":500,"quantity":1}]}}]}' \
        "$1" "$1" "$1" "$1" "$2"
}

post '{"docs":[{"_id":"business-day-event:day-0001","db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"2026-12-17T08:00:00.000Z","tenantId":"T1"},
{"_id":"t-paket","db_name":"tables","name":"Paket Servis"},
{"_id":"cat-grill","db_name":"categories","printer":"Mutfak"},
{"_id":"p-lahmacun","db_name":"products","cat_id":"cat-grill","name":"Lahmacun","tax_value":8},
{"_id":"p-ayran","db_name":"products","cat_id":"cat-grill","name":"Ayran","tax_value":8},
{"_id":"settings-Printers","db_name":"settings","key":"Printers","value":[{"name":"Mutfak","device_port":"127.0.0.1:'"$printer_port"'"}],"updatedAt":"2026-12-17T10:00:00.000Z"},
{"_id":"settings-PrintAutomation","db_name":"settings","key":"PrintAutomation","value":{"autoPrintOrders":true,"autoPrintPayments":false},"updatedAt":"2026-12-17T10:00:00.000Z"},
{"_id":"settings-OrderAutomation","db_name":"settings","key":"OrderAutomation","value":{"autoApproveQrOrders":true,"autoApproveMarketplaceOrders":true},"updatedAt":"2026-12-17T10:00:00.000Z"}]}' \
    >"$work/setup.json"
grep -q '"error"' "$work/setup.json" && fail "setting up: $(cat "$work/setup.json")"

first=$(received o-1 Lahmacun)
post "$first" >"$work/order.json"
grep -q '"error"' "$work/order.json" && fail "the order: $(cat "$work/order.json")"
accepted() { [[ $(count marketplace-event: '"eventType":"marketplace_order_accepted"') -ge "$1" ]]; }
await "the acceptance" accepted 1
[[ $(count check-event: '"eventType":"ticket_opened"') -eq 1 ]] || fail "not one opening: $(listing check-event:)"
[[ $(count check-event: '"eventType":"ticket_line_added"') -eq 3 ]] || fail "not three lines: $(listing check-event:)"
[[ $(count check-event: '"orderLineCount":3') -eq 3 ]] || fail "the lines do not count three"
[[ $(count check-event: '"tenantId":"ORG1"') -eq 4 ]] || fail "the events are not the organization's"
[[ $(count check-event: '"locationId":"T1"') -eq 4 ]] || fail "the events are not the tenant's location"
await "the first slip" grep -q '^job 1 ' "$work/printer.out"
grep -aq 'Lahmacun' "$work/jobs/job-0001.bin" || fail "no Lahmacun on the slip"
grep -aq 'Ayran' "$work/jobs/job-0001.bin" || fail "no Ayran on the slip"

# The same order again is refused as a conflict and changes nothing: the next job is the next order's.
post "$first" >/dev/null
post "$(received o-2 Pide)" >/dev/null
await "the second acceptance" accepted 2
await "the second slip" grep -q '^job 2 ' "$work/printer.out"
[[ $(count check-event: '"eventType":"ticket_opened"') -eq 2 ]] || fail "the first order was opened again"
[[ $(count check-event: '"eventType":"ticket_line_added"') -eq 6 ]] || fail "lines were written twice"
[[ ! -e $work/jobs/job-0003.bin ]] || fail "a third job was printed"
if grep -q 'PrimaryWorkers::Orders' "$work/hubd.out"; then fail "the Orders worker logged"; fi
echo "hubd_orders_road: passed"
