#!/usr/bin/env bash
# The business-day guard inside the document server, over loopback with curl: a satellite caller (the LAN
# hub's role) opens a day, a second opening and a rewrite of the stored event are refused with the guard's
# texts, a document of another tenant is refused, and the refusals leave the store as it was.
set -euo pipefail
bin=$1
source "$2/serve_support.sh"

printf 'test-pairing-key\n' >"$work/key"
"$bin" --tenant T1 --lan-key-file "$work/key" serve-options-follow >/dev/null 2>&1 && fail "unknown option accepted"
launch "$bin" --tenant T1 --lan-key-file "$work/key" --data "$work/data" --port 0

post() {  # body; prints the reply body and the status
    curl -s -w ' %{http_code}' -H 'Content-Type: application/json' -H 'X-Pairing-Key: test-pairing-key' \
        -d "$1" "$base/alldata"
}

opening='{"_id":"business-day-event:o1","db_name":"business_day_events","eventType":"business_day_opened",'
opening+='"occurredAt":"2024-05-01T08:00:00Z","tenantId":"T1"}'
out=$(post "$opening")
[[ $out =~ ^\{\"id\":\"business-day-event:o1\",\"ok\":true,\"rev\":\"(1-[0-9a-f]{32})\"\}\ 201$ ]] ||
    fail "first opening: $out"
rev=${BASH_REMATCH[1]}

second='{"_id":"business-day-event:o2","db_name":"business_day_events","eventType":"business_day_opened",'
second+='"occurredAt":"2024-05-01T09:00:00Z","tenantId":"T1"}'
expect_eq "second opening" "$(post "$second")" \
    '{"error":"forbidden","reason":"Zaten açık bir iş günü var — önce kapatılmalı."} 403'

changed="{\"_id\":\"business-day-event:o1\",\"_rev\":\"$rev\",\"db_name\":\"business_day_events\","
changed+='"eventType":"business_day_opened","occurredAt":"2024-05-01T07:00:00Z","tenantId":"T1"}'
expect_eq "changed event" "$(post "$changed")" \
    '{"error":"forbidden","reason":"Immutable event mutasyonu reddedildi: mevcut içerikten farklı bir revizyon yazılamaz."} 403'

expect_eq "other tenant" "$(post '{"_id":"order:1","tenantId":"T2"}')" \
    '{"error":"forbidden","reason":"tenant_mismatch: bu Ana Kasa başka bir işletmeye ait; belge yazılmadı."} 403'
expect_eq "primary-only data" "$(post '{"_id":"report:1","db_name":"reports","tenantId":"T1"}')" \
    '{"error":"forbidden","reason":"primary_only: rapor sayacı, stok miktarı ve masa durumu yalnız ana kasada yazılır; belge yazılmadı."} 403'

[[ $(curl -s "$base/alldata") == *'"doc_count":1,'* ]] || fail "refused writes changed the store: $(curl -s "$base/alldata")"
stop
echo "guard serve check passed"
