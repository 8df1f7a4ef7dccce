#!/usr/bin/python3
"""The primary's mDNS announcement as a LAN peer sees it, run inside lanpeer.sh's first namespace.

Usage: primary_zeroconf.py TEZGARO_CMD ZEROCONF_PEER. Every primary is a `tezgaro-cmd --jsonl` of its own in a
UTS namespace of its own (its host name is part of what is announced); python3-zeroconf browses from the peer
namespace for the whole run. Every wait is for an event, bounded by WAIT_SECONDS.
"""
import ctypes
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CMD, PEER = sys.argv[1], sys.argv[2]
NS = os.environ["LANPEER_NS"]
SERVICE_TYPE = "_tezgaro-pos._tcp.local."
OUR_ADDRESS = "198.18.0.1"
WAIT_SECONDS = 30
PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


def die_with_parent(sig=signal.SIGKILL):
    # A child that outlives a killed test would keep 5984 or 5353 in a namespace nobody removes.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, sig)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


class Lines:
    """The JSON lines of a child's output, read on a thread; each awaited line is handed out once."""

    def __init__(self, stream, what):
        self.what = what
        self.lines = queue.Queue()
        self.seen = []
        self.claimed = set()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _match(self, test):
        for index, item in enumerate(self.seen):
            if index not in self.claimed and test(item):
                self.claimed.add(index)
                return item
        return None

    def wait_for(self, what, test):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            found = self._match(test)
            if found is not None:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no {what} from {self.what} within {WAIT_SECONDS} s; seen {self.seen}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"{self.what} ended before {what}; seen {self.seen}")
            try:
                self.seen.append(json.loads(line))
            except ValueError:
                pass

    def ever(self, test):
        return any(test(item) for item in self.seen)


class Peer:
    """python3-zeroconf browsing the primary's service type from the other namespace."""

    def __init__(self):
        self.process = subprocess.Popen(["ip", "netns", "exec", NS, "/usr/bin/python3", PEER],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        preexec_fn=die_with_parent)
        self.events = Lines(self.process.stdout, "the zeroconf peer")
        self.send(f"browse {SERVICE_TYPE}")
        self.events.wait_for("browse start", lambda e: e.get("event") == "browsing")

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_event(self, kind, instance):
        full = f"{instance}.{SERVICE_TYPE}"
        return self.events.wait_for(f"'{kind}' of {instance}",
                                    lambda e: e.get("event") == kind and e.get("name") == full)

    def close(self):
        try:
            self.send("quit")
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


class Primary:
    """One application: tezgaro-cmd in JSON-lines mode under the given host name, on a data folder of its own."""

    def __init__(self, host_name, work):
        self.data = tempfile.mkdtemp(dir=work)
        self.log = open(os.path.join(self.data, "log"), "w")
        self.process = subprocess.Popen(
            ["unshare", "-u", "sh", "-c", 'hostname "$1" && exec "$0" --jsonl', CMD, host_name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True,
            env=dict(os.environ, XDG_DATA_HOME=self.data), preexec_fn=die_with_parent)
        self.output = Lines(self.process.stdout, "tezgaro-cmd")
        self.last_id = 0

    def call(self, command, args):
        self.last_id += 1
        call_id = self.last_id
        self.process.stdin.write(compact({"id": call_id, "cmd": command, "args": args}) + "\n")
        self.process.stdin.flush()
        try:
            return self.output.wait_for(f"answer to {command}", lambda line: line.get("id") == call_id)
        except Failure as failure:
            self.log.flush()
            with open(self.log.name) as log:
                raise Failure(f"{failure}\n  its log:\n{log.read()[-2000:]}") from None

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=WAIT_SECONDS)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
        self.log.close()


def expect(what, got, want):
    if got != want:
        raise Failure(f"{what}:\n  want: {want}\n  got:  {got}")


def start(primary, options):
    return primary.call("start_primary_service", {"options": options})


def expect_stopped(primary):
    expect("stop_services", compact(primary.call("stop_services", {})), '{"id":%d,"ok":true,"value":null}'
           % primary.last_id)
    # The hub closes its listener on its own loop after the answer; polled, as the next start's port wait does.
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            try:
                probe.connect(("127.0.0.1", 5984))
            except ConnectionRefusedError:
                return
        time.sleep(0.05)
    raise Failure(f"5984 still accepts connections {WAIT_SECONDS} s after stop_services")


def expect_serving():
    # The hub answers HTTP on loopback and, listening on every interface, to the peer on the LAN.
    for where, runner in (("loopback", []), ("the LAN peer", ["ip", "netns", "exec", NS])):
        url = f"http://{'127.0.0.1' if not runner else OUR_ADDRESS}:5984/"
        status = subprocess.run(runner + ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                          str(WAIT_SECONDS), url], capture_output=True, text=True).stdout
        if len(status) != 3 or status == "000":
            raise Failure(f"the server does not answer {where} at {url} (status '{status}')")


def expect_announced(peer, instance, host, role):
    seen = peer.wait_event("added", instance)
    expect(f"{instance} as resolved",
           {k: seen.get(k) for k in ("server", "port", "addresses", "properties")},
           {"server": host, "port": 5984, "addresses": [OUR_ADDRESS],
            "properties": {"role": role, "backend": "dorvikdb"}})


def reply(instance, host, role, start_id):
    return compact({"ip": OUR_ADDRESS, "port": 5984, "name": instance, "host_name": host, "backend": "dorvikdb",
                    "lan_exposed": True, "role": role, "start_id": start_id})


def announced_restarted_and_withdrawn(peer, work):
    primary = Primary("KASA-1", work)
    try:
        got = start(primary, {"exposeLan": True, "deviceId": "AB-12:cd-34:EF-56"})
        expect("the start's reply", compact(got), '{"id":1,"ok":true,"value":%s}'
               % reply("Tezgaro-POS-Master-cd34ef56", "KASA-1.local.", "master", 1))
        expect_announced(peer, "Tezgaro-POS-Master-cd34ef56", "KASA-1.local.", "master")
        print("ok   TheLanResolvesThePrimaryOnPort5984WithOnlyRoleAndBackend", flush=True)

        got = start(primary, {"exposeLan": True, "deviceId": "KASA-1:00:00:be:ef", "role": "satellite-relay"})
        expect("the second start's reply", compact(got), '{"id":2,"ok":true,"value":%s}'
               % reply("Tezgaro-POS-Master-0000beef", "KASA-1.local.", "satellite-relay", 2))
        peer.wait_event("removed", "Tezgaro-POS-Master-cd34ef56")
        expect_announced(peer, "Tezgaro-POS-Master-0000beef", "KASA-1.local.", "satellite-relay")
        print("ok   ARestartWithdrawsTheFormerAnnouncement", flush=True)

        expect_stopped(primary)
        peer.wait_event("removed", "Tezgaro-POS-Master-0000beef")
        print("ok   StopServicesSendsTheGoodbye", flush=True)
    finally:
        primary.close()


def failed_announcement(peer, work, host, detail, hold_mdns_port=False):
    holder = None
    if hold_mdns_port:
        # Taken without address reuse, so that no other socket can share the port.
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", 5353))
    primary = Primary(host, work)
    try:
        got = start(primary, {"exposeLan": True, "deviceId": "AB-12:cd-34:EF-56"})
        expect("the start's reply", compact(got),
               '{"id":1,"ok":false,"error":%s}' % compact({"code": "lan_mdns", "detail": detail}))
        expect_serving()
        expect_stopped(primary)
    finally:
        primary.close()
        if holder:
            holder.close()


LONG_HOST = "kasa-" + "1" * 59  # 64 bytes: a legal host name, but no DNS label


def main():
    die_with_parent(signal.SIGTERM)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # A default route on the veth makes 198.18.0.1 the machine's local address, as a till's LAN address is.
    subprocess.run(["ip", "route", "add", "default", "via", "198.18.0.2"], check=True)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        peer = Peer()
        cases = [
            ("TheLanSeesEachAnnouncementOfThePrimaryAndItsEnd", lambda: announced_restarted_and_withdrawn(peer, work)),
            ("AHeldMdnsPortGivesLanMdnsWhileTheServerAnswers",
             lambda: failed_announcement(peer, work, "KASA-2",
                                         "mDNS hatası: UDP 5353 kapısına bağlanılamadı: Address already in use",
                                         hold_mdns_port=True)),
            ("AnUnannounceableHostNameGivesLanMdnsWhileTheServerAnswers",
             lambda: failed_announcement(peer, work, LONG_HOST,
                                         "ServiceInfo hatası: sunucu adı 63 baytı aşan etiket içeriyor: "
                                         f"{LONG_HOST}.local.")),
        ]
        try:
            for name, case in cases:
                try:
                    case()
                    print(f"ok   {name}", flush=True)
                except Failure as failure:
                    failures += 1
                    print(f"FAIL {name}: {failure}", flush=True)
            # Neither failed start put anything on the LAN.
            if peer.events.ever(lambda e: e.get("server") in ("KASA-2.local.", f"{LONG_HOST}.local.")):
                failures += 1
                print(f"FAIL AFailedAnnouncementReachedTheLan: {peer.events.seen}", flush=True)
        finally:
            peer.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
