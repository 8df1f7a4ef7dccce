#!/usr/bin/env python3
"""tezgaro-cmd --jsonl serves the updater's calls as the window does: check, download_and_install with its
progress events, the switch of `current`; without an install tree or a key every call is refused.
Arguments: tezgaro-cmd, tzg-fake-update-feed, tzg-sign-update, make_test_ca.sh."""
import json, os, subprocess, sys, tempfile, hashlib

cmd, feed_tool, sign_tool, ca_script = sys.argv[1:5]
UNAVAILABLE = "Güncelleme bu sürümde kullanılamıyor"
work = tempfile.mkdtemp(prefix="tezgaro-updater-cmd-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


subprocess.run([ca_script, os.path.join(work, "tls")], check=True)
pubkey = subprocess.run([sign_tool, "keygen", work], check=True, capture_output=True, text=True).stdout.strip()
root = os.path.join(work, "root")
os.makedirs(os.path.join(root, "versions", "0.1.19"))
with open(os.path.join(root, "versions", "0.1.19", "tezgaro-pos"), "wb") as f:
    f.write(b"program 0.1.19")
os.symlink("versions/0.1.19", os.path.join(root, "current"))
artifact = os.path.join(work, "artifact")
with open(artifact, "wb") as f:
    f.write(os.urandom(200_000))
manifest = subprocess.run([sign_tool, "manifest", work, artifact, "0.1.20", "{{origin}}/artifact"], check=True,
                          capture_output=True, text=True).stdout
scenario = os.path.join(work, "scenario.json")
with open(scenario, "w") as f:
    json.dump({"routes": {f"/pos/updates/latest-linux-{os.uname().machine}.json": {"body": manifest},
                          "/artifact": {"bodyFile": artifact}}}, f)
log = os.path.join(work, "requests.jsonl")
feed = subprocess.Popen([feed_tool, "--cert", os.path.join(work, "tls", "server.pem"), "--key",
                         os.path.join(work, "tls", "server.key"), "--scenario", scenario, "--log", log],
                        stdout=subprocess.PIPE, text=True)
port = feed.stdout.readline().strip()


def session(extra):
    """Runs tezgaro-cmd --jsonl; each call waits for its answer, events are collected."""
    proc = subprocess.Popen([cmd, *extra, "--jsonl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=env)
    events = []

    def call(rid, facility, operation, args=None):
        proc.stdin.write(json.dumps({"id": rid, "facility": facility, "operation": operation, "args": args or {}}) + "\n")
        proc.stdin.flush()
        for line in proc.stdout:
            message = json.loads(line)
            if "event" in message:
                events.append(message)
            elif message.get("id") == rid:
                return message
        raise RuntimeError("tezgaro-cmd ended without answering")

    return proc, call, events


try:
    feed_url = f"https://127.0.0.1:{port}/pos/updates/latest-{{{{target}}}}-{{{{arch}}}}.json"
    tls = ["--update-feed", feed_url, "--cainfo", os.path.join(work, "tls", "ca.pem")]
    proc, call, events = session([*tls, "--update-pubkey", pubkey, "--install-root", root])
    found = call(1, "updater", "check")
    check(found == {"id": 1, "ok": True, "value": {"version": "0.1.20", "notes": "Sürüm 0.1.20"}}, f"check: {found}")
    done = call(2, "updater", "download_and_install", {"version": "0.1.20"})
    check(done == {"id": 2, "ok": True, "value": None}, f"download_and_install: {done}")
    proc.stdin.close()
    proc.wait()
    progress = [e["payload"] for e in events if e["event"] == "updater-progress"]
    check(progress[0] == {"kind": "started", "contentLength": 200_000}, f"started: {progress[:1]}")
    check(progress[-1] == {"kind": "finished"}, f"finished: {progress[-1:]}")
    check(sum(p.get("chunkLength", 0) for p in progress) == 200_000, "the chunks add up to the size")
    check(os.readlink(os.path.join(root, "current")) == "versions/0.1.20", "current names the new version")
    with open(os.path.join(root, "current", "tezgaro-pos"), "rb") as f, open(artifact, "rb") as a:
        check(hashlib.sha256(f.read()).digest() == hashlib.sha256(a.read()).digest(), "the new program is the artifact")
    with open(log) as f:
        targets = [json.loads(line)["target"] for line in f]
    check(targets == [f"/pos/updates/latest-linux-{os.uname().machine}.json", "/artifact"], f"requests: {targets}")

    # No install tree, or the build's empty key: today's refusal on every call.
    for extra in ([*tls, "--update-pubkey", pubkey], [*tls, "--install-root", root]):
        proc, call, _ = session(extra)
        for rid, operation in enumerate(["check", "download", "install", "download_and_install"]):
            answer = call(rid, "updater", operation, {"version": "0.1.21"})
            check(answer == {"id": rid, "ok": False, "error": UNAVAILABLE}, f"{extra[-2]} {operation}: {answer}")
        proc.stdin.close()
        proc.wait()
finally:
    feed.terminate()
    feed.wait()
    subprocess.run(["rm", "-rf", work])
sys.exit(1 if failures else 0)
