#!/usr/bin/env python3
"""SQLite inserting the bulk benchmark's rows with the durability of the document store: every batch one
transaction that survives a power cut once committed (WAL, synchronous=FULL). Prints rows per second.
   sqlite_bulk.py ROWS_FILE DATABASE_FILE [BATCH]"""
import json
import sqlite3
import sys
import time


def main():
    rows_file, database, batch = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 100
    with open(rows_file, encoding="utf-8") as f:
        rows = [(json.loads(line)["_id"], line.rstrip("\n")) for line in f if line.strip()]
    db = sqlite3.connect(database, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=FULL")
    db.execute("CREATE TABLE docs (id TEXT PRIMARY KEY, body TEXT NOT NULL)")
    started = time.perf_counter()
    for i in range(0, len(rows), batch):
        db.execute("BEGIN")
        db.executemany("INSERT INTO docs (id, body) VALUES (?, ?)", rows[i:i + batch])
        db.execute("COMMIT")
    elapsed = time.perf_counter() - started
    db.close()
    print(f"{len(rows) / elapsed:.0f}")


if __name__ == "__main__":
    main()
