# python3 road.py WATCH_TRACE PAGE_SUMMARY...: where an order's time goes, from a LAN_TRACE run of the app scenario:
# the watcher's trace of that load and the pages' summaries (app-page-N.json). Prints the percentiles of each step,
# for the pages (the click on "Gönder" to the event's own time, to the page's first push request, to its
# `_bulk_docs`, to the last event on the primary's feed, to the kitchen ticket, to the last slip byte) and for the
# PouchDB satellites (the event's time to its first and last event on the feed, to the ticket, to the last slip
# byte). A request's time is when the driver heard of it, a little after the page sent it. With LAN_TIMELINE the
# pages' rows end with the time their thread was busy between the click and the `_bulk_docs`.
import json
import math
import sys


def pct(values, p):
    values = sorted(values)
    return values[max(0, math.ceil(p / 100 * len(values)) - 1)] if values else None


def show(title, steps):
    print(f"{title} ({len(steps['total'])} orders)")
    for name, values in steps.items():
        cells = "  ".join(f"p{p} {pct(values, p):7.1f}" if values else f"p{p}       -" for p in (50, 90, 99))
        print(f"  {name:32} {cells}")


def main(watch, pages):
    trace = json.load(open(watch))
    # A page's check is found by its table, a PouchDB satellite's by its id ("check-s<i>-<n>").
    by_table = {v["tableId"]: v for v in trace.values() if str(v.get("tableId", "")).startswith("tbl-")}
    steps = {k: [] for k in ["click -> event time", "event time -> first push", "first push -> _bulk_docs",
                             "_bulk_docs -> last on feed", "last on feed -> ticket", "ticket -> last slip", "total",
                             "page busy, click -> _bulk_docs"]}
    for path in pages:
        s = json.loads(open(path).read().strip().splitlines()[-1])
        posts = s.get("posts", [])
        for o in s["orders"][1:]:
            c, t = o["clickAt"], by_table.get(f"tbl-{o['table']:03d}")
            if t is None or o.get("slipAt") is None or "placedAt" not in t:
                continue
            diff = next((p for p in posts if p["url"].endswith("/_revs_diff") and p["docs"] and p["at"] >= c), None)
            bulk = next((p for p in posts if p["url"].endswith("/_bulk_docs") and p["docs"] and p["at"] >= c), None)
            if diff is None or bulk is None:
                continue
            for name, value in [("click -> event time", t["openedAt"] - c), ("event time -> first push", diff["at"] - t["openedAt"]),
                                ("first push -> _bulk_docs", bulk["at"] - diff["at"]), ("_bulk_docs -> last on feed", t["lastEventAt"] - bulk["at"]),
                                ("last on feed -> ticket", t["placedAt"] - t["lastEventAt"]), ("ticket -> last slip", o["slipAt"] - t["placedAt"]),
                                ("total", o["slipAt"] - c)]:
                steps[name].append(value)
            # LAN_TIMELINE: how long the page's thread was busy (its timer's gaps) while the order was on the page.
            gaps = [e for e in s.get("timeline", []) if e["k"] == "busy"]
            if gaps:
                steps["page busy, click -> _bulk_docs"].append(sum(max(0, min(e["done"], bulk["at"]) - max(e["at"], c)) for e in gaps))
    show("pages", steps)
    theirs = {k: [] for k in ["event time -> first on feed", "event time -> last on feed", "last on feed -> ticket", "ticket -> last slip", "total"]}
    for check, t in trace.items():
        # Each satellite's first order is its warm-up, left out as the scenario leaves it out.
        if not check.startswith("check-s") or check.endswith("-0") or "slipAt" not in t or "placedAt" not in t:
            continue
        o = t["openedAt"]
        for name, value in [("event time -> first on feed", t["firstEventAt"] - o), ("event time -> last on feed", t["lastEventAt"] - o),
                            ("last on feed -> ticket", t["placedAt"] - t["lastEventAt"]), ("ticket -> last slip", t["slipAt"] - t["placedAt"]),
                            ("total", t["slipAt"] - o)]:
            theirs[name].append(value)
    show("PouchDB satellites", theirs)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: road.py WATCH_TRACE PAGE_SUMMARY...")
    main(sys.argv[1], sys.argv[2:])
