#!/usr/bin/env bash
# The kitchen board through the headless primary: tezgaro-hubd with its workers turns a POS order into a slip
# on a test printer and a ticket; a display paired with the till's code reads that ticket with its token alone
# (curl, and Node's fetch as the app polls), gets 304 for an unchanged board and a new tag after a write,
# filters by printer, lists the saved printers, and reports the ticket PREPARING (twice) and READY.
set -euo pipefail
hubd=${1:?usage: hubd_kitchen_board.sh path/to/tezgaro-hubd path/to/tzg-fake-printer}
printer=${2:?usage: hubd_kitchen_board.sh path/to/tezgaro-hubd path/to/tzg-fake-printer}
road=hubd_kitchen_board
source "$(dirname "$0")/../../../testing/hubd_road.sh"
expect() {
    [[ $1 == "$2" ]] || fail "$3: got '$1', wanted '$2'"
}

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

# The till's calls, with its key.
till() {  # method path [body]
    curl -sS -X "$1" -H "X-Pairing-Key: $key" -H 'Content-Type: application/json' ${3:+--data-binary "$3"} "$hub$2"
}
post() { till POST /alldata/_bulk_docs "$1"; }
now=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
event() {  # id check type payload
    printf '{"_id":"check-event:%s","actorId":"staff-1","aggregateId":"%s","businessDayId":"business-day-event:day-0001","db_name":"check_events","eventType":"%s","occurredAt":"%s","operationId":"%s","payload":%s,"schemaVersion":2,"tenantId":"T1","terminalId":"till-1","type":"check_event"}' \
        "$1" "$2" "$3" "$now" "$1" "$4"
}

post '{"docs":[{"_id":"business-day-event:day-0001","db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"'"$now"'","tenantId":"T1"},
{"_id":"t12","db_name":"tables","name":"Masa 12"},
{"_id":"settings-Printers","db_name":"settings","key":"Printers","value":[{"name":"Mutfak","device_port":"127.0.0.1:'"$printer_port"'"},{"name":"Bar","device_port":"127.0.0.1:'"$printer_port"'"},{"name":""}],"updatedAt":"2026-12-17T10:00:00.000Z"},
{"_id":"settings-PrintAutomation","db_name":"settings","key":"PrintAutomation","value":{"autoPrintOrders":true,"autoPrintPayments":false},"updatedAt":"2026-12-17T10:00:00.000Z"}]}' \
    >"$work/setup.json"
grep -q '"error"' "$work/setup.json" && fail "setting up: $(cat "$work/setup.json")"

post "$(printf '{"docs":[%s,%s]}' "$(event A1-open check-41 ticket_opened '{"tableId":"t12"}')" \
    "$(event A1-line-1 check-41 ticket_line_added '{"lineId":"line-A1-line-1","productNameSnapshot":"Adana Kebap","quantity":2}')")" \
    >"$work/order.json"
grep -q '"error"' "$work/order.json" && fail "the order: $(cat "$work/order.json")"
await "the slip" grep -q '^job 1 ' "$work/printer.out"
tickets() {
    till GET '/alldata/_all_docs?include_docs=true&startkey=%22kitchen-ticket:%22&endkey=%22kitchen-ticket:%EF%BF%B0%22'
}
has_ticket() { tickets | jq -e '.rows[] | select(.doc.checkId == "check-41")' >/dev/null; }
await "the order's ticket" has_ticket
ticket=$(tickets | jq -r '.rows[] | select(.doc.checkId == "check-41") | .id' | head -1)
order_printer=$(tickets | jq -r '.rows[] | select(.doc.checkId == "check-41") | .doc.printer' | head -1)

# A display pairs with the till's code and polls with its token alone.
code=$(till POST /_tezgaro/kitchen/pairing-codes | jq -r .code)
paired=$(curl -sS -X POST -H 'Content-Type: application/json' --data-binary "{\"code\":\"$code\",\"deviceName\":\"Izgara\"}" \
    "$hub/_tezgaro/kitchen/pair")
token=$(jq -r .token <<<"$paired")
device=$(jq -r .deviceId <<<"$paired")
[[ $token =~ ^[0-9a-f]{64}$ ]] || fail "no token: $paired"
board() {  # [curl arguments]; curl writes no file for an empty body
    rm -f "$work/board"
    curl -sS -D "$work/headers" -o "$work/board" -w '%{http_code}' -H "Authorization: Device $token" "$@"
}
etag() { tr -d '\r' <"$work/headers" | sed -n 's/^etag: //Ip'; }

expect "$(curl -sS -o /dev/null -w '%{http_code}' "$hub/_tezgaro/kitchen/tickets")" 401 "a poll without a token"
expect "$(board "$hub/_tezgaro/kitchen/tickets")" 200 "the first poll"
jq -e --arg id "$ticket" '.tickets[] | select(.ticketId == $id and .status == "NEW" and .tableName == "Masa 12")' \
    "$work/board" >/dev/null || fail "the order's ticket is not on the board: $(cat "$work/board")"
tag=$(etag)
[[ $tag == W/\"*\" ]] || fail "no weak tag: '$tag'"
expect "$(tr -d '\r' <"$work/headers" | sed -n 's/^cache-control: //Ip')" no-cache "the board's cache header"

expect "$(board -H "If-None-Match: $tag" "$hub/_tezgaro/kitchen/tickets")" 304 "an unchanged board"
[[ ! -s $work/board ]] || fail "a 304 with a body: $(cat "$work/board")"
expect "$(etag)" "$tag" "the 304's tag"

# The app's own poll: Node's fetch with the last tag.
node -e '
const [url, token, tag] = process.argv.slice(1);
(async () => {
  const first = await fetch(url, { headers: { Authorization: `Device ${token}` } });
  const second = await fetch(url, { headers: { Authorization: `Device ${token}`, "If-None-Match": first.headers.get("etag") } });
  const body = await first.json();
  if (first.status !== 200 || second.status !== 304 || !Array.isArray(body.tickets) || !body.serverTime.endsWith("Z"))
    throw new Error(`fetch saw ${first.status} then ${second.status}: ${JSON.stringify(body)}`);
})().catch((e) => { console.error(e.message); process.exit(1); });
' "$hub/_tezgaro/kitchen/tickets" "$token" "$tag" || fail "the Node client"

# A write to alldata moves the tag; a ticket of another printer (as the till writes one) shows only under its filter.
post '{"docs":[{"_id":"t13","db_name":"tables","name":"Masa 13"}]}' >/dev/null
expect "$(board -H "If-None-Match: $tag" "$hub/_tezgaro/kitchen/tickets")" 200 "the board after a write"
[[ $(etag) != "$tag" ]] || fail "the tag did not move with the write"
post '{"docs":[{"_id":"kitchen-ticket:check-77:Bar","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"check-77","tableName":"Masa 13","source":"POS","owner":"Ali","items":[{"lineId":"l1","name":"Ayran","quantity":1}],"printer":"Bar","placedAt":"'"$now"'"}]}' \
    >"$work/bar.json"
grep -q '"error"' "$work/bar.json" && fail "the Bar ticket: $(cat "$work/bar.json")"
expect "$(board "$hub/_tezgaro/kitchen/tickets?printers=Bar")" 200 "the Bar board"
expect "$(jq -c '[.tickets[].ticketId]' "$work/board")" '["kitchen-ticket:check-77:Bar"]' "Bar's tickets"
expect "$(board "$hub/_tezgaro/kitchen/tickets?printers=$order_printer")" 200 "the order printer's board"
expect "$(jq -c '[.tickets[].ticketId]' "$work/board")" "[\"$ticket\"]" "the order printer's tickets"
expect "$(board "$hub/_tezgaro/kitchen/printers")" 200 "the printers"
expect "$(cat "$work/board")" '{"printers":["Mutfak","Bar"]}' "the saved printers"

# Status reports: PREPARING twice, then READY, which the board then shows.
status_event() {  # status [tenant]
    printf '{"_id":"kitchen-event:%s:%s","db_name":"kitchen_events","type":"kitchen_event","schemaVersion":1,"createdAt":"%s","updatedAt":"%s","deviceId":"%s","tenantId":"%s","ticketId":"%s","checkId":"check-41","status":"%s","kitchenDeviceId":"%s","occurredAt":"%s"}' \
        "$ticket" "$1" "$2" "$2" "$device" "${3:-T1}" "$ticket" "$1" "$device" "$2"
}
report() {  # ticket-id body
    curl -sS -o "$work/status" -w '%{http_code}' -X POST -H "Authorization: Device $token" \
        -H 'Content-Type: application/json' --data-binary "$2" "$hub/_tezgaro/kitchen/tickets/$1/status"
}
at=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
expect "$(report "$ticket" "$(status_event PREPARING "$at")")" 200 "PREPARING"
expect "$(jq -r .idempotent "$work/status")" false "the first PREPARING"
expect "$(report "$ticket" "$(status_event PREPARING "$at")")" 200 "PREPARING again"
expect "$(jq -r .idempotent "$work/status")" true "the repeated PREPARING"
expect "$(report "$ticket" "$(status_event READY "$at")")" 200 "READY"
expect "$(jq -r .idempotent "$work/status")" false "READY"
stored=$(till GET "/alldata/kitchen-event:$ticket:READY")
expect "$(jq -r .kitchenDeviceId <<<"$stored")" "$device" "the stored event's display"
expect "$(board "$hub/_tezgaro/kitchen/tickets")" 200 "the board after READY"
expect "$(jq -r --arg id "$ticket" '.tickets[] | select(.ticketId == $id) | .status + " " + .statusAt' "$work/board")" \
    "READY $at" "the ticket's status"

missing=kitchen-ticket:check-00:Mutfak
expect "$(report "$missing" "$(status_event READY "$at" | sed "s/$ticket/$missing/g")")" 404 "a report on no ticket"
expect "$(report "$ticket" "$(status_event PREPARING "$at" T2)")" 403 "another business's report"
expect "$(jq -r .reason "$work/status")" "Olay başka bir işletmeye ait." "another business's refusal"
expect "$(report "$ticket" "$(head -c 16385 /dev/zero | tr '\0' ' ')")" 413 "a report over its row's limit"
echo "hubd_kitchen_board: passed"
