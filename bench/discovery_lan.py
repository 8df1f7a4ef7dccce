#!/usr/bin/python3
"""The two sides of bench/discovery_lan. `primary CMD RUNS` runs in lanpeer.sh's first namespace: it starts our
primary there and times both searches from the peer namespace. `zeroconf RUNS` is the baseline, run there.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../src/lib/discovery/tests"))
from lan_peers import NS, PRIMARY_TYPE, Register  # noqa: E402


def zeroconf_runs(runs):
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

    for _ in range(runs):
        connected = threading.Event()
        start = time.perf_counter_ns()
        zc = Zeroconf(ip_version=IPVersion.V4Only)

        def on_change(zeroconf, service_type, name, state_change):
            if state_change is not ServiceStateChange.Added or connected.is_set():
                return
            info = zeroconf.get_service_info(service_type, name, timeout=3000)
            if info is None:
                return
            for address in info.parsed_addresses():
                with socket.socket() as probe:
                    probe.settimeout(0.5)
                    if probe.connect_ex((address, info.port)) == 0:
                        connected.set()
                        return

        browser = ServiceBrowser(zc, PRIMARY_TYPE, handlers=[on_change])
        found = connected.wait(10)
        elapsed = time.perf_counter_ns() - start
        browser.cancel()
        zc.close()
        if not found:
            sys.exit("zeroconf did not resolve the primary within 10 s")
        print(elapsed, flush=True)


def timed_runs(cmd, runs, work):
    primary = Register(cmd, "KASA-A", work)
    secondary = Register(cmd, "KASA-B", work, in_peer=True)
    try:
        primary.call("start_primary_service", {"options": {"exposeLan": True, "deviceId": "AB-12:cd-34:EF-56"}})
        ours = []
        for _ in range(runs):
            start = time.perf_counter_ns()
            found = secondary.call("discover_primary_service", {})
            ours.append(time.perf_counter_ns() - start)
            if found["ip"] != "198.18.0.1":
                sys.exit(f"found {found}")
        baseline = subprocess.run(["ip", "netns", "exec", NS, sys.executable, os.path.abspath(__file__),
                                   "zeroconf", str(runs)], capture_output=True, text=True, check=True, timeout=300)
        theirs = [int(line) for line in baseline.stdout.split()]
    finally:
        secondary.close()
        primary.close()
    print(f"# ours {ours}; theirs {theirs}", file=sys.stderr)
    print(f"discover_primary_service\t{statistics.median(ours):.0f}")
    print(f"zeroconf browse, resolve and connect\t{statistics.median(theirs):.0f}")


if __name__ == "__main__":
    if sys.argv[1] == "zeroconf":
        zeroconf_runs(int(sys.argv[2]))
    else:
        subprocess.run(["ip", "route", "add", "default", "via", "198.18.0.2"], check=True)
        with tempfile.TemporaryDirectory() as work:
            timed_runs(sys.argv[2], int(sys.argv[3]), work)
