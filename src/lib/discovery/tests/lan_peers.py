"""What the discovery's LAN tests and its benchmark share, run inside lanpeer.sh's first namespace: tezgaro-cmd
in JSON-lines mode there, one-shot tezgaro-cmd calls in the peer namespace, and python3-zeroconf services of the
first namespace with a TCP listener of the test's own behind them.
"""
import ctypes
import json
import os
import select
import signal
import socket
import subprocess
import tempfile
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

NS = os.environ["LANPEER_NS"]
OUR_ADDRESS = "198.18.0.1"
PRIMARY_TYPE = "_tezgaro-pos._tcp.local."
WAIT_SECONDS = 30
PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


def die_with_parent():
    # A child that outlives a killed test would keep 5984 or 5353 in a namespace nobody removes.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def expect(what, got, want):
    if got != want:
        raise Failure(f"{what}:\n  want: {want}\n  got:  {got}")


class Register:
    """tezgaro-cmd --jsonl under a host name of its own, on a data folder of its own; in this namespace, or in the
    peer's with `in_peer`."""

    def __init__(self, cmd, host_name, work, in_peer=False):
        self.data = tempfile.mkdtemp(dir=work)
        self.log = open(os.path.join(self.data, "log"), "w")
        where = ["ip", "netns", "exec", NS] if in_peer else []
        self.process = subprocess.Popen(
            where + ["unshare", "-u", "sh", "-c", 'hostname "$1" && exec "$0" --jsonl', cmd, host_name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True,
            env=dict(os.environ, XDG_DATA_HOME=self.data), preexec_fn=die_with_parent)
        self.last_id = 0

    def call(self, command, args):
        """The answer's value, or a Failure with the error."""
        self.last_id += 1
        self.process.stdin.write(compact({"id": self.last_id, "cmd": command, "args": args}) + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], deadline - time.monotonic())
            if not ready:
                break
            line = self.process.stdout.readline()
            if not line:
                raise Failure(f"tezgaro-cmd ended before answering {command}")
            answer = json.loads(line)
            if answer.get("id") != self.last_id:
                continue
            if not answer["ok"]:
                raise Failure(f"{command} failed: {compact(answer)}")
            return answer["value"]
        raise Failure(f"no answer to {command} within {WAIT_SECONDS} s")

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=WAIT_SECONDS)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
        self.log.close()


def call_in_peer(cmd, work, command, args, timeout=WAIT_SECONDS):
    """One tezgaro-cmd call in the peer namespace: its output lines (log lines, then the reply line)."""
    data = tempfile.mkdtemp(dir=work)
    done = subprocess.run(["ip", "netns", "exec", NS, cmd, command, compact(args)], capture_output=True,
                          text=True, timeout=timeout, env=dict(os.environ, XDG_DATA_HOME=data))
    if done.returncode != 0:
        raise Failure(f"{command} in the peer namespace exited {done.returncode}: {done.stderr}")
    return done.stdout.splitlines()


class ZeroconfService:
    """A service announced by python3-zeroconf on our address, with a listener on its port unless told not."""

    def __init__(self, instance, port, properties, listen=True, service_type=PRIMARY_TYPE):
        self.listener = None
        if listen:
            self.listener = socket.socket()
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind((OUR_ADDRESS, port))
            self.listener.listen(16)
        self.zc = Zeroconf(interfaces=[OUR_ADDRESS], ip_version=IPVersion.V4Only)
        self.info = ServiceInfo(service_type, f"{instance}.{service_type}", port=port, properties=properties,
                                server="lanpeer-a.local.", addresses=[socket.inet_aton(OUR_ADDRESS)])
        self.zc.register_service(self.info)

    def close(self):
        self.zc.unregister_service(self.info)
        self.zc.close()
        if self.listener:
            self.listener.close()
