#!/usr/bin/env python3
# Run by lanpeer.sh with LANPEER_PEERS=3: a datagram to the mDNS group from any namespace (the first or a peer)
# reaches every other one, and each peer has its own address in 198.18.0.2 ... 198.18.0.4.
import os
import socket
import struct
import subprocess
import sys

GROUP, PORT = "224.0.0.251", 5353
peers = os.environ["LANPEER_NSES"].split()
assert os.environ["LANPEER_NS"] == peers[0], "LANPEER_NS is not the first peer"
assert len(peers) == 3, f"asked for 3 peers, got {peers}"


def in_ns(ns, *argv):
    return ["ip", "netns", "exec", ns, *argv] if ns else list(argv)


def address_of(ns):
    out = subprocess.run(in_ns(ns, "ip", "-4", "-o", "addr", "show", "scope", "global"), capture_output=True, text=True, check=True).stdout
    return out.split()[3].split("/")[0]


def listen(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
    s.settimeout(10)
    print("ready", flush=True)
    seen = set()
    try:
        while len(seen) < count:
            data, _ = s.recvfrom(512)
            seen.add(data.decode())
    except socket.timeout:
        pass
    print(" ".join(sorted(seen)), flush=True)


def send(name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.sendto(name.encode(), (GROUP, PORT))


if len(sys.argv) > 1:
    {"listen": lambda: listen(int(sys.argv[2])), "send": lambda: send(sys.argv[2])}[sys.argv[1]]()
    sys.exit(0)

everyone = [None, *peers]
names = ["first", *[f"peer{i + 1}" for i in range(len(peers))]]
want = [f"198.18.0.{i + 1}" for i in range(len(everyone))]
got = [address_of(ns) for ns in everyone]
assert got == want, f"addresses {got}, want {want}"

me = os.path.abspath(__file__)
listeners = [subprocess.Popen(in_ns(ns, sys.executable, me, "listen", str(len(everyone))), stdout=subprocess.PIPE, text=True) for ns in everyone]
for p in listeners:
    assert p.stdout.readline().strip() == "ready"
for ns, name in zip(everyone, names):
    subprocess.run(in_ns(ns, sys.executable, me, "send", name), check=True)
failed = False
for p, name in zip(listeners, names):
    line = p.stdout.readline().strip()
    heard = set(line.split()) - {name}
    missing = set(names) - {name} - heard
    if p.wait() != 0 or missing:
        print(f"{name} did not hear {sorted(missing)} (heard: {line!r})")
        failed = True
sys.exit(1 if failed else 0)
