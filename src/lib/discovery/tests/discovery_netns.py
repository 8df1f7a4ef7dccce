#!/usr/bin/python3
"""Discovery on a LAN of two namespaces, run inside lanpeer.sh's first one (198.18.0.1): the services live here,
tezgaro-cmd discovers them from the peer namespace (198.18.0.2).

Usage: discovery_netns.py TEZGARO_CMD all|not-found. Every wait is bounded.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lan_peers import (OUR_ADDRESS, Failure, Register, ZeroconfService, call_in_peer, compact,  # noqa: E402
                       expect)

CMD, MODE = sys.argv[1], sys.argv[2]
PRIMARY_NAME = "Tezgaro-POS-Master-cd34ef56._tezgaro-pos._tcp.local."
NOT_FOUND = ("Yerel ağda aktif Ana Kasa bulunamadı. Lütfen Ana Kasanın açık olduğundan emin olun.")


def primary_record(host):
    return {"ip": OUR_ADDRESS, "port": 5984, "name": PRIMARY_NAME, "host_name": host, "backend": "dorvikdb",
            "lan_exposed": True, "role": "master"}


def primary_and_satellite(work):
    register = Register(CMD, "KASA-A", work)
    relay = None
    try:
        register.call("start_primary_service",
                      {"options": {"exposeLan": True, "deviceId": "AB-12:cd-34:EF-56"}})
        lines = call_in_peer(CMD, work, "discover_primary_service", {})
        expect("discover_primary_service's output", lines,
               ["[Secondary Mode] mDNS ile Ana Kasa aranıyor...",
                "[mDNS Keşif Başarılı] -> 198.18.0.1:5984 (Motor: dorvikdb)",
                "resolve " + compact(primary_record("KASA-A.local."))])
        print("ok   TheSecondaryFindsThePrimaryOnTheLan", flush=True)

        relay = ZeroconfService("Tezgaro-POS-Relay", 6984, {"role": "satellite-relay", "backend": "dorvikdb"})
        relay_record = {"ip": OUR_ADDRESS, "port": 6984, "name": "Tezgaro-POS-Relay._tezgaro-pos._tcp.local.",
                        "host_name": "lanpeer-a.local.", "backend": "dorvikdb", "lan_exposed": True,
                        "role": "satellite-relay"}
        lines = call_in_peer(CMD, work, "discover_primary_candidates", {"timeoutMs": 2500})
        verb, _, listed = lines[-1].partition(" ")
        expect("the candidates", (verb, sorted(compact(c) for c in json.loads(listed))),
               ("resolve", sorted([compact(primary_record("KASA-A.local.")), compact(relay_record)])))
        lines = call_in_peer(CMD, work, "discover_active_sync_target", {"timeoutSecs": 2})
        expect("the sync target beside a relay", lines[-1], "resolve " + compact(primary_record("KASA-A.local.")))
        print("ok   TheSyncTargetIsThePrimaryBesideARelay", flush=True)

        expect("advertise", register.call("advertise_satellite_presence", {"terminalId": "T1"}), None)
        lines = call_in_peer(CMD, work, "discover_satellite_peers", {"timeoutSecs": 2})
        expect("the satellites while T1 announces", lines[-1], 'resolve ["T1"]')
        expect("stop", register.call("stop_satellite_presence", {}), None)
        lines = call_in_peer(CMD, work, "discover_satellite_peers", {"timeoutSecs": 2})
        expect("the satellites after the stop", lines[-1], "resolve []")
        print("ok   TheSatelliteIsListedWhileItAnnounces", flush=True)
    finally:
        if relay:
            relay.close()
        register.close()


def unreachable_master(work):
    master = ZeroconfService("Tezgaro-POS-Master-Kapali", 7984, {"role": "master", "backend": "dorvikdb"},
                             listen=False)
    try:
        lines = call_in_peer(CMD, work, "discover_primary_service", {})
        expect("discover_primary_service without a reachable primary", lines,
               ["[Secondary Mode] mDNS ile Ana Kasa aranıyor...",
                "reject " + compact({"code": "lan_primary_not_found", "detail": NOT_FOUND})])
        print("ok   AMasterThatAcceptsNoConnectionIsNotFound", flush=True)
    finally:
        master.close()


def main():
    # A default route on the veth makes 198.18.0.1 this register's local address, as a till's LAN address is.
    subprocess.run(["ip", "route", "add", "default", "via", "198.18.0.2"], check=True)
    cases = [unreachable_master] if MODE == "not-found" else [primary_and_satellite]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for case in cases:
            try:
                case(work)
            except (Failure, subprocess.TimeoutExpired) as failure:
                failures += 1
                print(f"FAIL {case.__name__}: {failure}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
