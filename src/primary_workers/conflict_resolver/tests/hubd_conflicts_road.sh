#!/usr/bin/env bash
# Conflicts through the headless primary: tezgaro-hubd with its workers; two leaves of a stock over a common
# ancestor, posted with curl as replication brings them, are merged into one leaf (left_total L + R - B); a cashbox
# conflict is kept and logged once on the hub's standard error.
set -euo pipefail
hubd=${1:?usage: hubd_conflicts_road.sh path/to/tezgaro-hubd}
road=hubd_conflicts_road
source "$(dirname "$0")/../../../testing/hubd_road.sh"

mkdir -p "$work/data"
"$hubd" --data "$work/data" --port 0 --tenant T1 --workers >"$work/hubd.out" 2>&1 &
pids+=($!)
await "the hub" grep -q 'hazır http://' "$work/hubd.out"
hub=$(sed -n 's/.*hazır \(http:\/\/[0-9.:]*\).*/\1/p' "$work/hubd.out")
key=$(cat "$work/data/hub-secret")

post() {  # body [new_edits]
    curl -sS -H "X-Pairing-Key: $key" -H 'Content-Type: application/json' -X POST --data-binary "$1" \
        "$hub/alldata/_bulk_docs" >"$work/post.json"
    grep -q '"error"' "$work/post.json" && fail "posting $1: $(cat "$work/post.json")"
    return 0
}
leaf() {  # id rev-hash generation ids members
    printf '{"_id":"%s","_rev":"%s-%s","_revisions":{"start":%s,"ids":%s},%s}' "$1" "$3" "$2" "$3" "$4" "$5"
}
pair() {  # id base-members a-members b-members
    post "{\"new_edits\":false,\"docs\":[$(leaf "$1" o 1 '["o"]' "$2")]}"
    post "{\"new_edits\":false,\"docs\":[$(leaf "$1" a 2 '["a","o"]' "$3"),$(leaf "$1" b 2 '["b","o"]' "$4")]}"
}

post '{"docs":[{"_id":"business-day-event:day-0001","db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"2026-12-17T08:00:00.000Z","tenantId":"T1"}]}'

kept='[PrimaryWorkers::ConflictResolver] cashbox kasa-1: kasa hareketi yalnız eklenir, aynı belgenin iki içeriği anormal; iki revizyon korundu, mutabakat gerekir.'
pair kasa-1 '"db_name":"cashbox","amount":100' '"db_name":"cashbox","amount":150' '"db_name":"cashbox","amount":175'
await "the kept cashbox line" grep -qF "$kept" "$work/hubd.out"

pair stock-1 '"db_name":"stocks","left_total":10,"applied_receipts":["r0"]' \
    '"db_name":"stocks","left_total":7,"applied_receipts":["r0","ra"]' \
    '"db_name":"stocks","left_total":8,"applied_receipts":["r0","rb"]'
merged() {
    curl -sS -H "X-Pairing-Key: $key" "$hub/alldata/stock-1?conflicts=true" >"$work/stock.json"
    ! grep -q '_conflicts' "$work/stock.json" && grep -q '"left_total":5' "$work/stock.json"
}
await "the merged stock" merged
grep -q '"applied_receipts":\["r0","rb","ra"\]' "$work/stock.json" || fail "receipts not united: $(cat "$work/stock.json")"

curl -sS -H "X-Pairing-Key: $key" "$hub/alldata/kasa-1?conflicts=true" | grep -q '"_conflicts":\["2-a"\]' \
    || fail "the cashbox conflict was not kept"
[[ $(grep -cF "$kept" "$work/hubd.out") == 1 ]] || fail "the cashbox line is not there once"
echo "hubd_conflicts_road: passed"
