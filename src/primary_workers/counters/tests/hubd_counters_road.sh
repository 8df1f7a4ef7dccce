#!/usr/bin/env bash
# Report counters through the headless primary: tezgaro-hubd with its workers and a business day open; a check
# opened, given a line, paid in cash and closed, posted with curl as a satellite posts it. The cash report then
# counts it once, with the day's contribution in `open_day`; posting the same events again changes nothing, which
# a later pass (seen through a card payment's report) shows by leaving the cash report's revision as it was.
set -euo pipefail
hubd=${1:?usage: hubd_counters_road.sh path/to/tezgaro-hubd}
road=hubd_counters_road
source "$(dirname "$0")/../../../testing/hubd_road.sh"

mkdir -p "$work/data"
TZ=Europe/Istanbul "$hubd" --data "$work/data" --port 0 --tenant T1 --workers >"$work/hubd.out" 2>&1 &
pids+=($!)
await "the hub" grep -q 'hazır http://' "$work/hubd.out"
hub=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")
key=$(cat "$work/data/hub-secret")

post() {  # body; the reply lands in post.json
    curl -sS -H "X-Pairing-Key: $key" -H 'Content-Type: application/json' -X POST --data-binary "$1" \
        "$hub/alldata/_bulk_docs" >"$work/post.json"
}
post_new() {
    post "$1"
    grep -q '"error"' "$work/post.json" && fail "posting $1: $(cat "$work/post.json")"
    return 0
}
event() {  # operation check type payload
    printf '{"_id":"check-event:%s","db_name":"check_events","type":"check_event","schemaVersion":2,' "$1"
    printf '"operationId":"%s","eventType":"%s","aggregateId":"%s",' "$1" "$3" "$2"
    printf '"businessDayId":"business-day-event:day-0001","terminalId":"till-1","actorId":"garson-1",'
    printf '"occurredAt":"2026-12-17T09:00:00.000Z","tenantId":"T1","payload":%s}' "$4"
}
report() {  # id -> report.json
    curl -sS -H "X-Pairing-Key: $key" "$hub/alldata/$1" >"$work/report.json"
}
# The report as a check of its members: count, amount, and the day of its `open_day` with the same two.
counted() {  # id count amount
    report "$1"
    python3 - "$work/report.json" "$2" "$3" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
count, amount = int(sys.argv[2]), int(sys.argv[3])
day = doc.get("open_day") or {}
sys.exit(0 if doc.get("count") == count and doc.get("amountKurus") == amount
         and day.get("business_day_id") == "business-day-event:day-0001"
         and day.get("count") == count and day.get("amountKurus") == amount else 1)
PY
}
revision() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["_rev"])' "$work/report.json"; }

post_new '{"docs":[{"_id":"business-day-event:day-0001","db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"2026-12-17T08:00:00.000Z","tenantId":"T1"}]}'

check="[$(event o1-open check-1 ticket_opened '{"tableId":"masa-1"}'),$(event o1-line-0 check-1 ticket_line_added \
    '{"productId":"p-ayran","productNameSnapshot":"Ayran","unitPrice":1250,"quantity":1}'),$(event p1-pay check-1 \
    payment_recorded '{"method":"cash","amount":1250}'),$(event c1-close check-1 ticket_closed \
    '{"expectedTotal":1250,"recordedPaymentTotal":1250}')]"
post_new "{\"docs\":$check}"
await "the cash report" counted report:Store:Nakit 1 1250
rev=$(revision)
counted report:Table:masa-1 1 1250 || fail "the table report: $(cat "$work/report.json")"
counted report:Product:p-ayran 1 1250 || fail "the product report: $(cat "$work/report.json")"

# The same events again: refused as already there, and nothing is counted twice.
post "{\"docs\":$check}"
grep -q '"conflict"' "$work/post.json" || fail "the events posted again were not refused: $(cat "$work/post.json")"
post_new "{\"docs\":[$(event p2-pay check-2 payment_recorded '{"method":"card","amount":700}')]}"
await "the card report" counted report:Store:Kart 1 700
counted report:Store:Nakit 1 1250 || fail "the cash report changed: $(cat "$work/report.json")"
[[ $(revision) == "$rev" ]] || fail "the cash report was written again: $rev -> $(revision)"
grep -q 'Rapor yazılamadı\|Sayaç turu tamamlanamadı' "$work/hubd.out" && fail "the counters logged a failure"
echo "hubd_counters_road: passed"
