import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { OperationStore, PendingOperationStore, openOutboxDatabase, type OperationDoc } from "..";
import { MemoryPouch } from "../../../testing/pouch-fixtures";
import { installPlatformRuntime, resetPlatformRuntime, systemRuntime } from "../../../infrastructure/runtime";
import { logSnapshot, resetLog } from "../../../infrastructure/log";
import type { PouchDatabase } from "../../../infrastructure/pouchdb";

let db: PouchDatabase;
beforeEach(() => {
  installPlatformRuntime(systemRuntime());
  db = openOutboxDatabase({ pouch: MemoryPouch, adapter: "memory" });
});
afterEach(async () => {
  await db.destroy();
  resetLog();
  resetPlatformRuntime();
});

const op = (id: string, createdAt: string): OperationDoc => ({
  _id: `operation:${id}`, type: "operation", operationId: id, kind: "k", payload: {}, createdAt, deviceId: "d",
  outbox: { status: "pending", attempts: 0, lastError: null, sentAt: null },
});

describe("operation store", () => {
  it("records once, marks, counts and lists the newest first", async () => {
    const s = new OperationStore(db);
    expect(await s.counts()).toEqual({ pending: 0, sent: 0, failed: 0 });
    expect((await s.putNewOperation(op("a", "2026-01-01"))).alreadyRecorded).toBe(false);
    const again = await s.putNewOperation({ ...op("a", "2026-09-09"), kind: "other" });
    expect(again).toMatchObject({ alreadyRecorded: true, doc: { kind: "k" } });
    await s.putNewOperation(op("b", "2026-01-03"));
    await s.putNewOperation(op("c", "2026-01-02"));
    await db.put({ _id: "operation:zzz", type: "something-else" });
    await s.markFailed("b", "HTTP 503");
    const sent = await s.markSent("b", "2026-01-04T00:00:00Z");
    expect(sent.outbox).toEqual({ status: "sent", attempts: 2, lastError: null, sentAt: "2026-01-04T00:00:00Z" });
    expect(await s.counts()).toEqual({ pending: 2, sent: 1, failed: 0 });
    expect((await s.listRecent(2)).map((d) => d.operationId)).toEqual(["b", "c"]);
    expect((await s.listByStatus("pending")).map((d) => d.operationId)).toEqual(["a", "c"]);
    expect(await s.getByOperationId("none")).toBeNull();
  });

  it("writes once more after a revision conflict", async () => {
    const s = new OperationStore(db);
    await s.putNewOperation(op("a", "2026-01-01"));
    const get = db.get.bind(db);
    let first = true;
    db.get = async (id: string) => {
      const doc = await get(id);
      if (first) {
        first = false;
        await db.put({ ...doc, touched: true });
      }
      return doc;
    };
    try {
      expect((await s.markFailed("a", "x")).outbox.attempts).toBe(1);
      expect(first).toBe(false);
    } finally {
      db.get = get;
    }
  });
});

describe("pending-operation store", () => {
  it("keeps the first record of a key, except a finished close job", async () => {
    const s = new PendingOperationStore(db);
    await s.record("print", "k1", { n: 1 }, "2026-01-01");
    expect((await s.record("print", "k1", { n: 2 }, "2026-01-02")).payload).toEqual({ n: 1 });
    await s.record("day-close-job", "d1", { n: 1 }, "2026-01-01");
    expect((await s.record("day-close-job", "d1", { n: 2 }, "2026-01-02")).payload).toEqual({ n: 1 });
    await s.fail("day-close-job", "d1", "arşiv yüklenemedi");
    const again = await s.record("day-close-job", "d1", { n: 3 }, "2026-01-03");
    expect(again).toMatchObject({ status: "pending", payload: { n: 3 } });
    expect(again.lastError).toBeUndefined();
  });

  it("attaches, resolves, lists pending, purges only what finished before the time", async () => {
    const s = new PendingOperationStore(db);
    await s.record("terminal-charge", "c1", { amount: 100 }, "2026-01-01");
    await s.attachDetail("terminal-charge", "c1", { ref: "r-1" });
    await s.fail("terminal-charge", "c1", "zaman aşımı");
    const resolved = await s.resolve("terminal-charge", "c1", "2026-01-02");
    expect(resolved).toMatchObject({ status: "resolved", resolvedAt: "2026-01-02", payload: { amount: 100, ref: "r-1" } });
    expect(resolved.lastError).toBeUndefined();
    await s.record("print", "old-pending", {}, "2025-01-01");
    await s.record("order-status", "new", {}, "2026-06-01");
    await s.resolve("order-status", "new", "2026-06-02");
    expect((await s.listPending()).map((d) => d.idempotencyKey)).toEqual(["old-pending"]);
    expect(await s.listPending("terminal-charge")).toEqual([]);
    expect(await s.purgeResolved("2026-03-01")).toBe(1);
    expect(await s.purgeResolved("2026-03-01")).toBe(0);
    expect((await s.listPending()).map((d) => d.idempotencyKey)).toEqual(["old-pending"]);
    await expect(s.resolve("print", "missing", "t")).rejects.toMatchObject({ status: 404 });
  });

  it("removes a record, a missing one too, and survives a failed compaction", async () => {
    const s = new PendingOperationStore(db);
    await s.record("print", "k1", {}, "2026-01-01");
    db.compact = () => Promise.reject(new Error("disk"));
    await s.remove("print", "k1");
    await s.remove("print", "k1");
    expect(await s.listPending()).toEqual([]);
    expect(logSnapshot().some((e) => e.message.startsWith("[pending-operation] yerel veritabanı sıkıştırılamadı"))).toBe(true);
  });
});
