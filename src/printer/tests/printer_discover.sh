#!/usr/bin/env bash
# printer_discover against real peers in network namespaces (lanpeer.sh): the register on 198.18.0.1/24 with a
# second address there; printers on 198.18.0.10 and 198.18.0.5 port 9100 in the peer namespace (listed in address
# text order: .10 before .5); zeroconf there
# announcing an _ipp._tcp printer at a loopback address of the register (mDNS takes only private or loopback
# addresses), one at a public address (data only, never probed) and one whose 9100 is closed.
# Usage: printer_discover.sh TEZGARO_CMD FAKE_PRINTER. Exits 77 (skipped) without namespaces or zeroconf.
set -euo pipefail
trap "exit 1" TERM INT
here=$(cd "$(dirname "$0")" && pwd)
if [[ "${1:-}" != --inside ]]; then
    cmd=${1:?usage: printer_discover.sh path/to/tezgaro-cmd path/to/tzg-fake-printer}
    fake=${2:?usage: printer_discover.sh path/to/tezgaro-cmd path/to/tzg-fake-printer}
    if ! /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
        echo "printer_discover: python3-zeroconf is not installed (scripts/setup); skipped" >&2
        exit 77
    fi
    exec "$here/../../testing/lanpeer.sh" "$0" --inside "$cmd" "$fake"
fi
# Refuse to run anywhere but inside lanpeer.sh's namespace. The listing is taken whole: `grep -q` in a pipe would
# quit at the first match and, with pipefail, a late write of `ip` would fail on the closed pipe under load.
veth=$(ip -o addr show dev tzveth-a 2>/dev/null || true)
[[ -n "${LANPEER_NS:-}" && "$veth" == *" 198.18.0.1/"* ]] || { echo "not in lanpeer" >&2; exit 2; }
cmd=$2 fake=$3
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
peer() { ip netns exec "$LANPEER_NS" "$@"; }

ip addr add 198.18.0.3/24 dev tzveth-a
peer ip addr add 198.18.0.10/24 dev tzveth-b
peer ip addr add 198.18.0.5/24 dev tzveth-b

# Waits until a helper's output shows it is ready; the limit (60 s) only ends a broken run on a loaded machine.
wait_for() {
    local out=$1 word=$2
    for _ in $(seq 600); do grep -q "$word" "$out" && return 0; sleep 0.1; done
    echo "no \"$word\" from a helper: $(cat "$out")" >&2
    exit 1
}

# Starts a fake printer (optionally in the peer namespace) and waits until it listens.
start_printer() {
    local out=$work/printer-$1.out
    shift
    "$@" >"$out" 2>&1 &
    pids+=($!)
    wait_for "$out" listening
}
start_printer a10 ip netns exec "$LANPEER_NS" "$fake" --host 198.18.0.10 --port 9100
start_printer a5 ip netns exec "$LANPEER_NS" "$fake" --host 198.18.0.5 --port 9100
start_printer loop "$fake" --host 127.0.0.5 --port 9100

mkfifo "$work/announce.in"
peer /usr/bin/python3 "$here/printer_mdns_peer.py" \
    "_ipp._tcp.local.,Mutfak,127.0.0.5,ty=TM-T20,mfg=Tezgaro" \
    "_printer._tcp.local.,Uzak,203.0.113.7,ty=Uzak" \
    "_pdl-datastream._tcp.local.,Kapali,127.0.0.6,ty=Kapali" <"$work/announce.in" >"$work/announce.out" 2>&1 &
pids+=($!)
exec 3>"$work/announce.in"
wait_for "$work/announce.out" announced

failures=0
check() {
    local name=$1 want=$2 got
    got=$(XDG_DATA_HOME=$work "$cmd" printer_discover '{"timeoutMs":3000}' | /usr/bin/python3 "$here/discover_summary.py")
    if [[ "$got" == "$want" ]]; then
        echo "ok   $name"
    else
        echo "FAIL $name"; echo "  want: $want"; echo "  got:  $got"
        failures=$((failures + 1))
    fi
}
check "MdnsAndScannedPrintersInAddressTextOrder" \
    "127.0.0.5 mdns Mutfak._ipp._tcp.local. TM-T20 Tezgaro _ipp._tcp.local.|198.18.0.10 ip_scan ESC/POS 198.18.0.10 - - raw|198.18.0.5 ip_scan ESC/POS 198.18.0.5 - - raw"

# Port 5353 held without address reuse: our responder cannot start.
/usr/bin/python3 -c 'import socket,time; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("0.0.0.0",5353)); print("held",flush=True); time.sleep(120)' \
    >"$work/hold.out" &
pids+=($!)
wait_for "$work/hold.out" held
check "AnMdnsStartFailureStillListsTheScannedPrinters" \
    "198.18.0.10 ip_scan ESC/POS 198.18.0.10 - - raw|198.18.0.5 ip_scan ESC/POS 198.18.0.5 - - raw"
kill "${pids[0]}" "${pids[1]}"
wait "${pids[0]}" "${pids[1]}" 2>/dev/null || true
check "WithNothingFoundTheMdnsErrorIsReturned" "error printer_discovery_failed printer_discover could not start mDNS"
((failures == 0))
