#!/usr/bin/python3
"""Reads tezgaro-cmd's reply to printer_discover and prints one '|'-joined line of the records (or the error)."""
import json
import sys

line = sys.stdin.readline().strip()
verb, _, body = line.partition(" ")
value = json.loads(body)
if verb != "resolve":
    print("error", value["code"], value["detail"].split(":")[0])
    sys.exit(0)
stamps = {record["last_seen"] for record in value}
assert len(stamps) <= 1, stamps
print("|".join(" ".join(str(record[key]) if record[key] is not None else "-"
                        for key in ("ip", "discovery_method", "name", "model", "manufacturer", "protocol"))
               for record in value))
