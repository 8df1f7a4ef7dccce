import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, type ManualRuntime } from "../../../infrastructure/runtime";
import { liveChanges, type PouchDatabase } from "../../../infrastructure/pouchdb";
import { memoryDb } from "../../../testing/pouch-fixtures";
import { checkEvent, dayEvent, opened, table, transferred } from "../../../testing/read-model-fixtures";
import { BATCHER_OPTIONS_TEXT, ChangeBatcher } from "../change-batcher";
import { MasterReadModelRouter, ROUTER_TEXTS, type AppliedChange } from "../router";
import { READ_MODEL_TEXTS, ReadModelLayer } from "../layer";
import { CheckProjectionStore } from "../check-projections";
import { cachedForm } from "../collection-cache";

let rt: ManualRuntime;
let delays: number[];
beforeEach(() => {
  rt = manualRuntime(Date.parse("2026-03-31T10:00:00.000Z"));
  delays = [];
  const after = rt.scheduler.after;
  installPlatformRuntime({ ...rt, scheduler: { ...rt.scheduler, after: (fn, ms) => (delays.push(ms), after(fn, ms)) } });
});
afterEach(() => resetPlatformRuntime());

/** Waits for real I/O of the memory databases (never for time: the timers are virtual). */
async function until(cond: () => boolean): Promise<void> {
  for (let i = 0; i < 2000 && !cond(); i++) await new Promise((r) => setImmediate(r));
  expect(cond()).toBe(true);
}

describe("ChangeBatcher", () => {
  it.each([
    [{ windowMs: 0 }],
    [{ windowMs: 200, maxWaitMs: 100 }],
    [{ maxBatch: 0 }],
    [{ maxBatch: 2.5 }],
  ])("refuses options %j", (opts) => {
    expect(() => new ChangeBatcher({ keyOf: () => null, onFlush: () => undefined, ...opts })).toThrow(BATCHER_OPTIONS_TEXT);
  });

  it("keeps the last item per key in push order, restarts the window and bounds the wait", async () => {
    const batches: string[][] = [];
    const b = new ChangeBatcher<{ k: string | null; v: string }>({ keyOf: (i) => i.k, onFlush: (x) => void batches.push(x.map((i) => i.v)) });
    b.push({ k: "a", v: "a1" });
    b.push({ k: "b", v: "b1" });
    b.push({ k: null, v: "n1" });
    b.push({ k: "a", v: "a2" });
    b.push({ k: null, v: "n2" });
    rt.advance(15);
    b.push({ k: "c", v: "c1" });
    rt.advance(15);
    expect(batches).toEqual([]);
    rt.advance(1);
    await until(() => batches.length === 1);
    expect(batches[0]).toEqual(["b1", "n1", "a2", "n2", "c1"]);
    // A steady trickle still flushes at the maximum wait.
    for (let i = 0; i < 10; i++) {
      b.push({ k: `t${i}`, v: `t${i}` });
      rt.advance(10);
    }
    await until(() => batches.length === 2);
    expect(batches[1]).toEqual(["t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"]);
  });

  it("flushes at 500 without waiting", async () => {
    const sizes: number[] = [];
    const b = new ChangeBatcher<number>({ keyOf: (i) => String(i), onFlush: (x) => void sizes.push(x.length) });
    for (let i = 0; i < 500; i++) b.push(i);
    await until(() => sizes.length === 1);
    expect(sizes).toEqual([500]);
    expect(b.pendingCount).toBe(0);
  });

  it("puts a failed batch back in front, tells onError, retries on the timers, and only flushNow rethrows", async () => {
    let fail = true;
    const seen: string[][] = [];
    const errors: unknown[] = [];
    const b = new ChangeBatcher<string>({
      keyOf: (i) => i,
      onFlush: (x) => {
        seen.push([...x]);
        if (fail) throw new Error("yazılamadı");
      },
      onError: (e) => errors.push(e),
    });
    b.push("a");
    rt.advance(16);
    await until(() => errors.length === 1);
    b.push("b");
    expect(b.pendingCount).toBe(2);
    await expect(b.flushNow()).rejects.toThrow("yazılamadı");
    expect(seen[1]).toEqual(["a", "b"]);
    fail = false;
    rt.advance(16);
    await until(() => seen.length === 3);
    expect(seen[2]).toEqual(["a", "b"]);
    expect(b.pendingCount).toBe(0);
  });
});

async function bootstrapped(db: PouchDatabase, applied: AppliedChange[][] = [], errors: unknown[] = []) {
  const router = new MasterReadModelRouter({
    source: db,
    onError: (e) => errors.push(e),
    onBatchApplied: (c) => void applied.push([...c]),
  });
  await router.bootstrap();
  router.start();
  return router;
}

describe("MasterReadModelRouter", () => {
  it("applies ten changes of one document once, as the last; skips design documents and invalid ones", async () => {
    const db = memoryDb();
    await db.put({ _id: "_design/x", views: {} });
    await db.put({ ...table("masa-1", "Bahçe 1") });
    const warn = vi.fn();
    const applied: AppliedChange[][] = [];
    const router = new MasterReadModelRouter({ source: db, logger: { warn }, onBatchApplied: (c) => void applied.push([...c]) });
    await router.bootstrap();
    router.start();
    expect(router.cache("tables")!.get().map((d) => d.name)).toEqual(["Bahçe 1"]);
    let rev = (await db.get("masa-1"))._rev;
    for (let i = 1; i <= 10; i++) rev = (await db.put({ ...table("masa-1", `Bahçe ${i + 1}`), _rev: rev })).rev;
    await db.put({ _id: "bozuk", db_name: "tables", name: 5 });
    await until(() => router.status.lastSeq === 13);
    rt.advance(16);
    await until(() => applied.length === 1);
    expect(applied[0]!.map((a) => a.change.kind)).toEqual(["upsert"]);
    const doc = router.cache("tables")!.getById("masa-1")!;
    expect(doc.name).toBe("Bahçe 11");
    expect(Object.isFrozen(doc)).toBe(true);
    expect(["db_name", "_rev", "db_seq"].filter((k) => k in doc)).toEqual([]);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("[master-read-model-router:change] belge atlandı: "));
    await router.stop();
  });

  it("ignores a change whose revision it holds already", async () => {
    const db = memoryDb();
    await db.bulkDocs([table("b", "B"), table("a", "A")]);
    const { rows } = await db.allDocs({ include_docs: true });
    const applied: AppliedChange[][] = [];
    const router = new MasterReadModelRouter({ source: db, onBatchApplied: (c) => void applied.push([...c]) });
    // The snapshot says sequence 0, so the feed brings both documents again with the revisions already held.
    await router.bootstrap({ rows: rows.map((r) => r.doc!), updateSeq: 0 });
    router.start();
    await until(() => router.status.lastSeq === 2);
    rt.advance(16);
    await db.put({ ...table("c", "C") });
    await until(() => router.status.lastSeq === 3);
    rt.advance(16);
    await until(() => applied.length === 1);
    expect(applied[0]!.map((a) => a.change.id)).toEqual(["c"]);
    expect(router.cache("tables")!.get().map((d) => d._id)).toEqual(["a", "b", "c"]);
    await router.stop();
  });

  it("refuses a second start and a bootstrap while running", async () => {
    const router = await bootstrapped(memoryDb());
    expect(() => router.start()).toThrow(ROUTER_TEXTS.startTwice);
    await expect(router.bootstrap()).rejects.toThrow(ROUTER_TEXTS.bootstrapRefused("running"));
    await router.stop();
    expect(() => new MasterReadModelRouter({ source: memoryDb() }).start()).toThrow(ROUTER_TEXTS.startState("idle"));
  });

  it("reconnects after 250, 500, 1,000 … ms capped at 30,000, and a live change resets the attempts", async () => {
    const db = memoryDb();
    let down = true;
    const feeds: { emit(event: string, arg: unknown): void }[] = [];
    const flaky = Object.assign(Object.create(db) as PouchDatabase, {
      changes: (opts: Record<string, unknown>) => {
        const feed = db.changes(opts) as unknown as { emit(e: string, a: unknown): void };
        if (opts.live) feeds.push(feed);
        return feed;
      },
      info: () => (down ? Promise.reject(new Error("bağlantı yok")) : db.info()),
    });
    const errors: unknown[] = [];
    const router = await bootstrapped(flaky, [], errors);
    delays.length = 0;
    feeds[0]!.emit("error", new Error("koptu"));
    const expected = [250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000];
    for (const ms of expected) {
      await until(() => delays.includes(ms) && router.status.feedState === "reconnecting");
      expect(delays.at(-1)).toBe(ms);
      const count = delays.length;
      rt.advance(ms);
      await until(() => delays.length > count || router.status.reconnectAttempts === 0);
    }
    expect(delays.filter((d) => d >= 250)).toEqual([...expected, 30000]);
    expect(router.status.lastFeedError).toBe("bağlantı yok");
    down = false;
    rt.advance(30000);
    await until(() => router.status.feedState === "live");
    await db.put(table("t", "T"));
    await until(() => router.status.reconnectAttempts === 0);
    feeds.at(-1)!.emit("error", new Error("yine koptu"));
    await until(() => router.status.feedState === "reconnecting");
    expect(delays.at(-1)).toBe(250);
    await router.stop();
    expect(router.status).toMatchObject({ feedState: "stopped", reconnectAttempts: 0, state: "stopped" });
  });

  it("treats a feed that completes on its own as failed", async () => {
    const db = memoryDb();
    const errors: unknown[] = [];
    let feed: { emit(e: string, a: unknown): void } | null = null;
    const src = Object.assign(Object.create(db) as PouchDatabase, {
      changes: (opts: Record<string, unknown>) => (feed = db.changes(opts) as unknown as { emit(e: string, a: unknown): void }),
    });
    const router = await bootstrapped(src, [], errors);
    feed!.emit("complete", { results: [], last_seq: 0 });
    await until(() => errors.length === 1);
    expect(String(errors[0])).toContain(ROUTER_TEXTS.completed({ results: [], last_seq: 0 }));
    expect(router.status.feedState).toBe("reconnecting");
    await router.stop();
  });
});

describe("check projections", () => {
  const ev = (d: Record<string, unknown>) => cachedForm(d as never);

  it("moving an open check A → B sets both tables' occupancy times; a rebuild sets none", () => {
    const store = new CheckProjectionStore();
    const open = ev(opened("op-open-0001", "check-1", "masa-a", "2026-03-31T09:00:00.000Z"));
    store.rebuild([open]);
    expect(store.view.get().openCheckIdsByTable.get("masa-a")).toEqual(new Set(["check-1"]));
    expect(store.view.get().tableOccupancyChangedAt.size).toBe(0);
    rt.advance(60_000);
    const move = ev(transferred("op-move-0001", "check-1", "masa-a", "masa-b", "2026-03-31T10:01:00.000Z"));
    const before = store.view.get();
    const changes = store.applyBatch([{ kind: "upsert", id: move._id, document: move }]);
    const after = store.view.get();
    expect(changes).toHaveLength(1);
    expect(changes[0]!.previous!.tableId).toBe("masa-a");
    expect(changes[0]!.next!.tableId).toBe("masa-b");
    const t = rt.clock.nowMs();
    expect([...after.tableOccupancyChangedAt]).toEqual([["masa-a", t], ["masa-b", t]]);
    expect(after.openCheckIdsByTable.has("masa-a")).toBe(false);
    // Readers of the earlier value keep it as it was.
    expect(before.openCheckIdsByTable.get("masa-a")).toEqual(new Set(["check-1"]));
    expect(Object.isFrozen(after.projections.get("check-1"))).toBe(true);
    store.rebuild([open, move]);
    expect(store.view.get().tableOccupancyChangedAt.size).toBe(0);
    expect(store.applyBatch([{ kind: "remove", id: open._id }, { kind: "remove", id: move._id }])[0]!.next).toBeUndefined();
    expect(store.view.get().openCheckIds.size).toBe(0);
  });

  it("waitForProjection finds a check appearing at 2 s and gives null at 10 s", async () => {
    const store = new CheckProjectionStore();
    const found = store.waitForProjection("check-2", 10_000);
    const missing = store.waitForProjection("check-x", 10_000);
    expect(await store.waitForProjection("check-x", 0)).toBeNull();
    rt.advance(2000);
    const e = ev(opened("op-open-0002", "check-2", "masa-a", "2026-03-31T10:00:02.000Z"));
    store.applyBatch([{ kind: "upsert", id: e._id, document: e }]);
    expect((await found)!.checkId).toBe("check-2");
    let settled = false;
    void missing.then(() => (settled = true));
    rt.advance(7999);
    await new Promise((r) => setImmediate(r));
    expect(settled).toBe(false);
    rt.advance(1);
    expect(await missing).toBeNull();
  });
});

describe("ReadModelLayer", () => {
  const authorityClosedAt = (closedAt: string) => ({
    status: "closed" as const, currentBusinessDayId: null, openedAt: null, closedAt, transitionVersion: 4, primaryGeneration: 1,
  });

  it.each([
    ["2026-03-31T19:00:00.000Z", "open", false],
    ["2026-03-31T09:00:00.000Z", "closed", true],
  ])("an authority closed at 18:00 against a local day opened at %s reads %s", async (openedAt, status, excluded) => {
    const db = memoryDb();
    await db.put(dayEvent("op-day-0001", "business_day_opened", openedAt));
    const layer = new ReadModelLayer({ master: db });
    await layer.bootstrapAndStart();
    expect(layer.businessDayState().get().status).toBe("open");
    layer.reconcileBusinessDayAuthority(authorityClosedAt("2026-03-31T18:00:00.000Z"));
    expect(layer.businessDayState().get().status).toBe(status);
    expect(layer.hasBusinessDayAuthority()).toBe(excluded);
    await layer.stop();
  });

  // The close is written here and read back from the primary before it arrived there: the reply is outdated.
  it.each([
    ["its close held here", "closed", true],
    ["no close of it", "open", false],
  ])("the primary's reply of the day open against %s reads %s", async (_what, status, closed) => {
    const db = memoryDb();
    await db.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T09:00:00.000Z"));
    if (closed) await db.put(dayEvent("op-day-0002", "business_day_closed", "2026-03-31T18:00:00.000Z", "business-day-event:op-day-0001"));
    const layer = new ReadModelLayer({ master: db });
    await layer.bootstrapAndStart();
    layer.reconcileBusinessDayAuthority({
      status: "open", currentBusinessDayId: "business-day-event:op-day-0001", openedAt: "2026-03-31T09:00:00.000Z", closedAt: null, transitionVersion: 1, primaryGeneration: 1,
    });
    expect(layer.businessDayState().get().status).toBe(status);
    await layer.stop();
  });

  it("a later opening supersedes a closed authority; the excluded opening stays excluded", async () => {
    const db = memoryDb();
    await db.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T09:00:00.000Z"));
    const layer = new ReadModelLayer({ master: db });
    await layer.bootstrapAndStart();
    layer.reconcileBusinessDayAuthority(authorityClosedAt("2026-03-31T18:00:00.000Z"));
    await db.put(dayEvent("op-day-0002", "business_day_opened", "2026-03-31T18:30:00.000Z"));
    await until(() => layer.status.lastSeq === 2);
    rt.advance(16);
    await until(() => layer.businessDayState().get().status === "open");
    expect(layer.businessDayState().get().currentBusinessDayId).toBe("business-day-event:op-day-0002");
    expect(layer.hasBusinessDayAuthority()).toBe(true);
    layer.reconcileBusinessDayAuthority(null);
    expect(layer.hasBusinessDayAuthority()).toBe(false);
    await layer.stop();
  });

  it("on a satellite serves the day's collections from the daily database and merges both routers' status", async () => {
    const master = memoryDb();
    const daily = memoryDb();
    await master.bulkDocs([table("masa-a", "Bahçe"), opened("op-open-0009", "check-9", "masa-a", "2026-03-30T09:00:00.000Z")]);
    await daily.put(opened("op-open-0001", "check-1", "masa-a", "2026-03-31T09:00:00.000Z"));
    const layer = new ReadModelLayer({ master, daily });
    await layer.bootstrapAndStart();
    expect(layer.checkProjections().get().map((p) => p.checkId)).toEqual(["check-1"]);
    expect(layer.status).toMatchObject({ state: "running", lastSeq: 2, feedState: "live", totalDocs: 2 });
    expect(layer.status.perCollection).toMatchObject({ tables: 1, check_events: 1 });
    const next = memoryDb();
    await next.put(opened("op-open-0002", "check-2", "masa-a", "2026-04-01T09:00:00.000Z"));
    await layer.replaceDailySource(next);
    expect(layer.checkProjections().get().map((p) => p.checkId)).toEqual(["check-2"]);
    await layer.stop();
    expect(layer.status.state).toBe("stopped");
    await expect(new ReadModelLayer({ master }).replaceDailySource(next)).rejects.toThrow(READ_MODEL_TEXTS.noDaily);
  });

  it("lets a closed check's events go, reads them back for a change to it and folds as a fresh start does", async () => {
    const db = memoryDb();
    const at = (m: number) => `2026-03-31T09:${String(m).padStart(2, "0")}:00.000Z`;
    const line = (op: string, checkId: string, m: number) =>
      checkEvent(op, checkId, "ticket_line_added", { lineId: op, productId: "p1", productNameSnapshot: "Çay", unitPrice: 5000, quantity: 2, taxRate: 10 }, at(m));
    const paid = (op: string, checkId: string, m: number) => checkEvent(op, checkId, "payment_recorded", { paymentId: op, method: "cash", amount: 10000, discount: 0 }, at(m));
    const closed = (op: string, checkId: string, m: number) => checkEvent(op, checkId, "ticket_closed", { expectedTotal: 10000, recordedPaymentTotal: 10000 }, at(m));
    await db.bulkDocs([
      table("masa-a", "Bahçe"),
      opened("op-open-0001", "check-1", "masa-a", at(0)), line("op-line-0001", "check-1", 1), paid("op-pay-0001", "check-1", 2), closed("op-close-0001", "check-1", 3),
      opened("op-open-0002", "check-2", "masa-b", at(4)), line("op-line-0002", "check-2", 5),
    ]);
    const layer = new ReadModelLayer({ master: db });
    await layer.bootstrapAndStart();
    const held = () => layer.cache("check_events")!.get().map((d) => d._id);
    // A read back indexes the events first: the index's design document moves the sequence too.
    const write = async (...docs: Record<string, unknown>[]) => {
      await db.bulkDocs(docs);
      const seq = (await db.info()).update_seq;
      await until(() => layer.status.lastSeq === seq);
      rt.advance(16);
    };
    /** The projections a start on the database as it is now folds, every event read. */
    const fresh = async () => {
      const other = new ReadModelLayer({ master: db });
      await other.bootstrapAndStart();
      const sorted = other.checkProjections().get();
      await other.stop();
      return sorted;
    };
    // At the start the closed check keeps its projection and only the open one its events.
    expect(layer.checkProjectionById("check-1")!.status).toBe("closed");
    expect(held()).toEqual(["check-event:op-line-0002", "check-event:op-open-0002"]);
    expect(layer.checkProjections().get()).toEqual(await fresh());
    // Closed live: its events leave too.
    await write(paid("op-pay-0002", "check-2", 6), closed("op-close-0002", "check-2", 7));
    await until(() => layer.checkProjectionById("check-2")?.status === "closed");
    expect(held()).toEqual([]);
    // Reopened: the closed check's events are read back and held again while it is open.
    await write(checkEvent("op-reopen-0001", "check-1", "ticket_reopened", { targetCloseEventId: "check-event:op-close-0001", reason: "hata", approvedBy: "ali" }, at(8)));
    await until(() => layer.checkProjectionById("check-1")?.status === "open");
    expect(layer.checkProjections().get()).toEqual(await fresh());
    expect(held()).toEqual(["check-event:op-close-0001", "check-event:op-line-0001", "check-event:op-open-0001", "check-event:op-pay-0001", "check-event:op-reopen-0001"]);
    // A late event of a closed check (as a sync brings one) is folded with the events read back: here it refutes the
    // close, so the check is open again and holds its events.
    await write(line("op-line-0003", "check-2", 9));
    await until(() => layer.checkProjectionById("check-2")?.lines.length === 2);
    expect(layer.checkProjectionById("check-2")!.status).toBe("open");
    expect(layer.checkProjections().get()).toEqual(await fresh());
    expect(held()).toContain("check-event:op-line-0003");
    // Closed again, then every event of it removed: its projection goes.
    await write(closed("op-close-0003", "check-1", 10));
    await until(() => layer.checkProjectionById("check-1")?.status === "closed");
    expect(held().some((id) => id.includes("-0001"))).toBe(false);
    const ids = ["op-open-0001", "op-line-0001", "op-pay-0001", "op-close-0001", "op-reopen-0001", "op-close-0003"].map((op) => `check-event:${op}`);
    const stored = await db.allDocs({ keys: ids });
    await write(...stored.rows.map((r) => ({ _id: r.id, _rev: (r as unknown as { value: { rev: string } }).value.rev, _deleted: true })));
    await until(() => layer.checkProjectionById("check-1") === null);
    expect(layer.checkProjections().get()).toEqual(await fresh());
    await layer.stop();
  });

  it("lists open checks on a closed day, a foreign day or a missing table, sorted by check id", async () => {
    const db = memoryDb();
    const day1 = "business-day-event:op-day-0001";
    const day2 = "business-day-event:op-day-0002";
    await db.bulkDocs([
      table("masa-a", "Bahçe"),
      dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"),
      dayEvent("op-day-0003", "business_day_closed", "2026-03-31T09:00:00.000Z", day1),
      dayEvent("op-day-0002", "business_day_opened", "2026-03-31T09:30:00.000Z"),
      opened("op-open-0003", "check-3", "masa-a", "2026-03-31T08:10:00.000Z", day1),
      opened("op-open-0001", "check-1", "masa-a", "2026-03-31T09:40:00.000Z", day2),
      opened("op-open-0002", "check-2", "masa-z", "2026-03-31T09:41:00.000Z", day2),
    ]);
    const layer = new ReadModelLayer({ master: db });
    await layer.bootstrapAndStart();
    const issues = layer.checkConsistencyIssues().get();
    expect(issues.map((i) => [i.checkId, i.reasons.join(",")])).toEqual([
      ["check-2", "table_missing"],
      ["check-3", "closed_business_day"],
    ]);
    expect(issues[1]!.tableName).toBe("Bahçe");
    await db.put(table("masa-z", "Teras"));
    await until(() => layer.status.lastSeq === 8);
    rt.advance(16);
    await until(() => layer.checkConsistencyIssues().get().length === 1);
    expect(layer.listStoreView().tables.map((t) => t._id)).toEqual(["masa-a", "masa-z"]);
    await layer.stop();
  });
});
