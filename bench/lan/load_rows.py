# python3 load_rows.py NAME BEFORE AFTER START_NS END_NS HZ RSS_MB SWITCHES WATCH_JSON PEER_JSON...: the rows of
# one satellite load (bench/server_lan's load_end): the primary's CPU ("utime stime" ticks before and after) and
# thread switches, the watcher's lags, and the peers' request counts, each peer's last line
# {"checks", "failures", "requests": {kind: count}} (a PouchDB satellite's also "drops" and "tickets", its kitchen
# tickets' times to its live feed). Rows on standard output, a readable line on standard error.
import json
import math
import sys

name, before, after, start, end, hz, rss, switched, watch, *peers = sys.argv[1:]
u0, s0 = map(int, before.split()); u1, s1 = map(int, after.split())
wall = (int(end) - int(start)) / 1e9
user, kernel = (u1 - u0) / int(hz), (s1 - s0) / int(hz)
cpu = user + kernel
w = json.load(open(watch))
requests = {}
checks = failures = drops = after_drop = 0
tickets = []  # kitchen tickets, placedAt -> arrival on a satellite's live feed, over every satellite
for path in peers:
    s = json.loads(open(path).read().strip().splitlines()[-1])
    checks += s["checks"]; failures += s["failures"]; drops += s.get("drops", 0)
    tickets += s.get("tickets", []); after_drop += s.get("afterDrop", 0)
    for kind, count in s["requests"].items(): requests[kind] = requests.get(kind, 0) + count


def pct(values, p):
    values = sorted(values)
    return values[max(0, math.ceil(p / 100 * len(values)) - 1)] if values else None


total = sum(requests.values()) or 1
rows = [
    ("cpu_per_s_ms", 1000 * cpu / wall), ("kernel_per_s_ms", 1000 * kernel / wall), ("rss_mb", float(rss)),
    ("lag_p99_ms", w["lag_p99_ms"]), ("ticket_feed_p99_ms", w["ticket_feed_p99_ms"]),
    ("printer_p99_ms", w["printer_p99_ms"]),
    ("satellite_ticket_p50_ms", pct(tickets, 50)), ("satellite_ticket_p99_ms", pct(tickets, 99)),
]
for counter, value in rows:
    if value is not None: print(f"{name}\t{counter}\t{value:.3f}")
share = 100 * requests.get("checkpoint", 0) / total
kernel_share = 100 * kernel / cpu if cpu else 0
for counter, value in [("cpu_share_pct", 100 * cpu / wall), ("kernel_share_pct", kernel_share),
                       ("checkpoint_share_pct", share), ("switches_per_request", int(switched) / total),
                       # The share of a core follows the request count, which grows as replies get faster (the
                       # satellites' pulls then take the hub's writes in more, smaller batches): this one does not.
                       ("cpu_per_request_us", 1e6 * cpu / total),
                       ("requests", total), ("checks", checks), ("drops", drops)]:
    print(f"{name}\t{counter}\t{value:.2f}")
detail = ", ".join(f"{k} {v}" for k, v in sorted(requests.items()))
sys.stderr.write(
    f"[server_lan] {name}: {checks} checks ({failures} push failures) in {wall:.0f} s; primary CPU "
    f"{100 * cpu / wall:.1f}% of a core ({kernel_share:.0f}% kernel), RSS {rss} MB; lag p50/p99 "
    f"{w['lag_p50_ms']}/{w['lag_p99_ms']} ms over {w['events']} events; ticket -> feed p50/p99 "
    f"{w['ticket_feed_p50_ms']}/{w['ticket_feed_p99_ms']} ms over {w['tickets']} tickets; event -> printer p50/p99 "
    f"{w['printer_p50_ms']}/{w['printer_p99_ms']} ms over {w['printed']}; ticket -> satellites' feeds p50/p99 "
    f"{pct(tickets, 50)}/{pct(tickets, 99)} ms over {len(tickets)} ({after_drop} more placed while a feed was down); "
    f"{drops} drops; requests {total}: {detail}; "
    f"checkpoints {share:.0f}%; {int(switched) / total:.2f} thread switches per request, "
    f"{1e6 * cpu / total:.0f} us CPU per request\n")
