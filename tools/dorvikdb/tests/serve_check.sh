#!/usr/bin/env bash
# `dorvikdb serve` on a fresh folder, checked with curl over loopback: the error replies, the root, UUIDs,
# document creation, the administrator file with its sessions and the Host check, the loopback default and a
# clean stop on SIGTERM.
set -euo pipefail
bin=$1
source "$(dirname "${BASH_SOURCE[0]}")/serve_support.sh"

# Starts dorvikdb serve on the work folder with the given options.
start() {
    launch "$bin" serve --data "$work/data" --port 0 "$@"
}

start
[[ $base == http://127.0.0.1:* ]] || fail "default host is not loopback: $base"

out=$(curl -s -D "$work/h" -X PATCH "$base/alldata")
expect_eq "405 body" "$out" '{"error":"method_not_allowed","reason":"Only DELETE,GET,HEAD,POST,PUT allowed"}'
grep -qi '^allow: DELETE,GET,HEAD,POST,PUT' "$work/h" || fail "405 without Allow"
grep -qi '^x-content-type-options: nosniff' "$work/h" || fail "no nosniff"

expect_eq "404" "$(curl -s "$base/nope")" '{"error":"not_found","reason":"Database does not exist."}'

head -c $((64 * 1024 * 1024 + 1)) /dev/zero >"$work/big"
out=$(curl -s -w ' %{http_code}' -H 'Content-Type: application/json' --data-binary @"$work/big" "$base/alldata")
expect_eq "413" "$out" '{"error":"too_large","reason":"the request entity is too large"} 413'

[[ $(curl -s "$base/") == *'"couchdb":"Welcome"'* ]] || fail "no welcome object"
count=$(curl -s "$base/_uuids?count=1001" | grep -o '"[0-9a-f]\{32\}"' | wc -l)
expect_eq "uuids" "$count" 1000

out=$(curl -s -w ' %{http_code}' -H 'Content-Type: application/json' -d '{}' "$base/alldata")
[[ $out =~ ^\{\"id\":\"[0-9a-f]{32}\",\"ok\":true,\"rev\":\"1-[0-9a-f]{32}\"\}\ 201$ ]] || fail "POST /alldata: $out"
stop

# The store file keeps the document across a restart.
start
[[ $(curl -s "$base/alldata") == *'"doc_count":1,'* ]] || fail "document lost across restart"
stop

printf 'boss:s3cret:x\n' >"$work/admin"
start --admin-file "$work/admin"
expect_eq "delete without credentials" "$(curl -s -w ' %{http_code}' -X DELETE "$base/alldata")" \
    '{"error":"unauthorized","reason":"You are not authorized to access this db."} 401'
expect_eq "delete with wrong credentials" "$(curl -s -o /dev/null -w '%{http_code}' -u boss:wrong -X DELETE "$base/alldata")" 401
attributes='; Version=1; Max-Age=600; Path=/; HttpOnly; SameSite=Strict'
login=$(curl -s -D "$work/h" -d 'name=boss&password=s3cret%3Ax' "$base/_session")
expect_eq "login" "$login" '{"name":"boss","ok":true,"roles":["_admin"],"userCtx":{"name":"boss","roles":["_admin"]}}'
cookie=$(sed -n 's/^[Ss]et-[Cc]ookie: \(AuthSession=[A-Za-z0-9_-]*\)\(;.*\)\r$/\1/p' "$work/h")
attrs=$(sed -n 's/^[Ss]et-[Cc]ookie: AuthSession=[A-Za-z0-9_-]*\(;.*\)\r$/\1/p' "$work/h")
[[ -n $cookie ]] || fail "login without a session cookie: $(cat "$work/h")"
expect_eq "login cookie" "$attrs" "$attributes"
curl -s -D "$work/h" -o /dev/null -b "$cookie" "$base/alldata"
grep -q "^HTTP/1.1 200" "$work/h" || fail "cookie refused: $(cat "$work/h")"
grep -qF "Set-Cookie: $cookie$attributes" "$work/h" || fail "no refreshed cookie: $(cat "$work/h")"
expect_eq "malformed cookie" "$(curl -s -w ' %{http_code}' -b AuthSession=YQ "$base/alldata")" \
    '{"error":"bad_request","reason":"Malformed AuthSession cookie. Please clear your cookies."} 400'
expect_eq "foreign host" "$(curl -s -w ' %{http_code}' -H 'Host: evil.example:5984' "$base/")" \
    '{"error":"bad_request","reason":"Host evil.example:5984 is not allowed (see --allowed-host)"} 400'
stop

# A host named on the command line is accepted beside the loopback names; others still are not.
start --admin-file "$work/admin" --allowed-host pos.example --allowed-host 10.0.0.7
expect_eq "allowed host" "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: pos.example:5984' "$base/")" 200
expect_eq "allowed address" "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: 10.0.0.7' "$base/")" 200
expect_eq "loopback still allowed" "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: localhost' "$base/")" 200
expect_eq "other host" "$(curl -s -w ' %{http_code}' -H 'Host: evil.example' "$base/")" \
    '{"error":"bad_request","reason":"Host evil.example is not allowed (see --allowed-host)"} 400'
expect_eq "delete as admin" "$(curl -s -u 'boss:s3cret:x' -X DELETE "$base/alldata")" '{"ok":true}'
stop

# Without an administrator every caller is one: such a server is refused anywhere but loopback.
if "$bin" serve --data "$work/data" --host 0.0.0.0 --port 0 >"$work/out" 2>&1; then fail "served 0.0.0.0 without admin"; fi
grep -q "without --admin-file" "$work/out" || fail "no refusal text: $(cat "$work/out")"
if "$bin" serve --port 1 >"$work/out" 2>&1; then fail "served without --data"; fi
echo "serve check passed"
