#!/usr/bin/env bash
# kitchen_app_files.sh HUBD TABLE DIST CERT_PEM: the hub built with the kitchen app serves the seven files of its
# table, in path order, byte for byte as the app's build wrote them; the page names exactly the two hashed
# assets, and the certificate is the DER form of the system's copy.
set -euo pipefail
hubd=$1 table=$2 dist=$3 pem=$4
work=$(mktemp -d)
hub_pid=
cleanup() {
    [[ -n $hub_pid ]] && kill "$hub_pid" 2>/dev/null && wait "$hub_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "kitchen_app_files: $*" >&2; exit 1; }

# The table's paths, as compiled.
sed -n 's/^    {"\([^"]*\)", std::string_view(FILE_[0-9]*, [0-9]*)},$/\1/p' "$table" >"$work/paths"
[[ $(wc -l <"$work/paths") -eq 7 ]] || fail "the table holds $(wc -l <"$work/paths") entries, not seven: $(tr '\n' ' ' <"$work/paths")"
LC_ALL=C sort -c "$work/paths" || fail "the table is not in ascending path order"
mapfile -t paths <"$work/paths"
expected='^assets/index-[A-Za-z0-9_-]+\.js assets/style-[A-Za-z0-9_-]+\.css icons/icon-192\.png icons/icon-512\.png index\.html isrgrootx1\.crt manifest\.json$'
[[ "${paths[*]}" =~ $expected ]] || fail "unexpected table: ${paths[*]}"
script=${paths[0]} sheet=${paths[1]}

# The page refers to exactly the two assets, by relative path.
grep -o '"\./assets/[^"]*"' "$dist/index.html" | tr -d '"' | LC_ALL=C sort >"$work/named"
printf './%s\n./%s\n' "$script" "$sheet" >"$work/want"
cmp -s "$work/named" "$work/want" || fail "index.html names $(tr '\n' ' ' <"$work/named")"

mkdir "$work/data"
"$hubd" --data "$work/data" --bind 127.0.0.1 --port 0 >"$work/hub.out" 2>"$work/hub.err" &
hub_pid=$!
port=
for _ in $(seq 1 300); do
    port=$(sed -n 's/.*hazır http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$work/hub.out" | head -n1)
    [[ -n $port ]] && break
    kill -0 "$hub_pid" 2>/dev/null || { cat "$work/hub.err" >&2; fail "the hub ended"; }
    sleep 0.1
done
[[ -n $port ]] || fail "the hub never got ready"
base=http://127.0.0.1:$port/kitchen

for path in "${paths[@]}"; do
    curl -sf -o "$work/got" "$base/$path" || fail "GET /kitchen/$path failed"
    if [[ $path == isrgrootx1.crt ]]; then
        openssl x509 -in "$pem" -outform DER -out "$work/der"
        cmp "$work/got" "$work/der" || fail "the served certificate is not the DER form of $pem"
        [[ $(stat -c %s "$work/got") -eq 1391 ]] || fail "the certificate has $(stat -c %s "$work/got") bytes"
    else
        cmp "$work/got" "$dist/$path" || fail "/kitchen/$path differs from the build's file"
    fi
done

curl -sI "$base/$script" | tr -d '\r' >"$work/head"
grep -qx 'HTTP/1.1 200 OK' "$work/head" || fail "HEAD of the script: $(head -n1 "$work/head")"
grep -qix 'content-type: text/javascript; charset=utf-8' "$work/head" || fail "script content type: $(cat "$work/head")"
grep -qix 'cache-control: public, max-age=31536000, immutable' "$work/head" || fail "script cache header: $(cat "$work/head")"
curl -sI "$base/" | tr -d '\r' | grep -qix 'cache-control: no-cache' || fail "the page is not revalidated"
echo "kitchen_app_files: seven files served from the table"
