import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CONFLICT_RETRY_MS, ConflictResolver, PartialConflictResolutionError, watchConflicts } from "..";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime } from "../../../infrastructure/runtime";
import { CONFLICT_TEXTS, ReconciliationRequiredError, threeWayMerge } from "../../../domain/conflicts/strategies";
import type { PouchDatabase, PouchDoc } from "../../../infrastructure/pouchdb";
import { memoryDb } from "../../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";

let db: PouchDatabase;
let resolver: ConflictResolver;
beforeEach(() => {
  db = memoryDb("conflicts");
  resolver = new ConflictResolver(() => db);
});
afterEach(() => db.destroy());

const base = (collection: string, extra: Record<string, unknown> = {}) => {
  const { _rev, _id, ...d } = COLLECTION_FIXTURES[collection]!.doc;
  return { ...d, ...extra };
};
/** Plants `id` with a shared first revision (unless `ancestor` is null) and two branches of it. */
async function plant(
  id: string,
  ancestor: Record<string, unknown> | null,
  a: Record<string, unknown>,
  b: Record<string, unknown>,
  gens: [number, number] = [2, 2],
) {
  const chain = (gen: number, tag: string) => Array.from({ length: gen }, (_, i) => (i === gen - 1 && ancestor ? "root" : `${tag}${gen - i}`));
  const docs: PouchDoc[] = [];
  if (ancestor) docs.push({ ...ancestor, _id: id, _rev: "1-root", _revisions: { start: 1, ids: ["root"] } });
  for (const [gen, tag, body] of [[gens[0], "a", a], [gens[1], "b", b]] as const) {
    const ids = chain(gen, tag);
    docs.push({ ...body, _id: id, _rev: `${gen}-${ids[0]}`, _revisions: { start: gen, ids } });
  }
  await db.bulkDocs(docs, { new_edits: false });
}
const current = (id: string) => db.get(id, { conflicts: true });

describe("conflict strategies", () => {
  it("adds both sides' counter deltas to the ancestor: +100 and +100 make +200, arrays one level deep", async () => {
    const ancestor = base("reports", { count: 1, amountKurus: 1000, weekly_kurus: [0, 500], closure_journal: undefined });
    delete ancestor.closure_journal;
    await plant("rp1", ancestor, { ...ancestor, amountKurus: 1100, weekly_kurus: [0, 600] }, { ...ancestor, amountKurus: 1100, count: 2, weekly_kurus: [100, 500] });
    const [r] = await resolver.resolveAll();
    expect(r).toMatchObject({ docId: "rp1", strategy: "smart-merge" });
    expect(await current("rp1")).toMatchObject({ amountKurus: 1200, count: 2, weekly_kurus: [100, 600] });
    expect((await current("rp1"))._conflicts).toBeUndefined();
  });

  it("reads an ancestor compacted away locally from the database it syncs with; an unreachable one is retried", async () => {
    const ancestor = base("reports", { amountKurus: 1000 });
    delete ancestor.closure_journal;
    const server = memoryDb("conflicts-server");
    await server.bulkDocs([{ ...ancestor, _id: "rp2", _rev: "1-root", _revisions: { start: 1, ids: ["root"] } }], { new_edits: false });
    // Locally the shared first revision is known only by its id, as automatic compaction leaves it.
    const local = memoryDb("conflicts-compacted", { auto_compaction: true });
    const branch = (tag: string) => ({ ...ancestor, _id: "rp2", amountKurus: 1100, _rev: `2-${tag}`, _revisions: { start: 2, ids: [tag, "root"] } });
    await local.bulkDocs([{ ...ancestor, _id: "rp2", _rev: "1-root", _revisions: { start: 1, ids: ["root"] } }, branch("a"), branch("b")], { new_edits: false });
    await local.compact();
    await expect(local.get("rp2", { rev: "1-root" })).rejects.toMatchObject({ status: 404 });

    const unreachable = { get: () => Promise.reject(new TypeError("Failed to fetch")) } as unknown as PouchDatabase;
    await expect(new ConflictResolver(() => local, () => unreachable).resolveAll()).rejects.toMatchObject({ retryableIds: ["rp2"] });
    expect((await local.get("rp2", { conflicts: true }))._conflicts).toHaveLength(1);

    const [r] = await new ConflictResolver(() => local, () => server).resolveAll();
    expect(r).toMatchObject({ docId: "rp2", strategy: "smart-merge" });
    expect(await local.get("rp2", { conflicts: true })).toMatchObject({ amountKurus: 1200 });
    await Promise.all([server.destroy(), local.destroy()]);
  });

  it.each([
    { name: "tables by revision: 7 beats 5 whatever the timestamps", collection: "tables", gens: [5, 7], a: { timestamp: 99 }, b: { timestamp: 1, name: "yedi" }, strategy: "server-sequence", want: { name: "yedi" } },
    { name: "the default by timestamp", collection: "floors", gens: [3, 2], a: { timestamp: 1, name: "eski" }, b: { timestamp: 2, name: "yeni" }, strategy: "last-write-wins", want: { name: "yeni" } },
    { name: "the default on equal timestamps by revision", collection: "floors", gens: [2, 3], a: { name: "a" }, b: { name: "b" }, strategy: "revision-tie-break", want: { name: "b" } },
  ] as const)("$name", async ({ collection, gens, a, b, strategy, want }) => {
    await plant("d1", base(collection), { ...base(collection), ...a }, { ...base(collection), ...b }, [...gens]);
    expect((await resolver.resolveAll())[0]?.strategy).toBe(strategy);
    expect(await current("d1")).toMatchObject(want);
  });

  it("products merge three ways, and fall back to the default without an ancestor", async () => {
    const p = base("products");
    await plant("p1", p, { ...p, name: "Ayran büyük" }, { ...p, priceKurus: 3000 });
    expect((await resolver.resolveAll())[0]?.strategy).toBe("domain-aware-merge");
    expect(await current("p1")).toMatchObject({ name: "Ayran büyük", priceKurus: 3000 });
    // Products carry no timestamp: the default falls to the higher revision.
    await plant("p2", null, { ...p, name: "eski" }, { ...p, name: "yeni" }, [2, 3]);
    expect((await resolver.resolveAll())[0]?.strategy).toBe("revision-tie-break");
    expect((await current("p2")).name).toBe("yeni");
    expect(threeWayMerge({ x: 1, _rev: "3-a" }, { x: 2, _rev: "2-b" }, { x: 0 })).toEqual({ x: 1 });
  });

  it("merges stock counts and refuses consumption of two different days", async () => {
    const s = base("stocks", { left_total: 10, total: 10, open_day_consumption: { business_day_id: "bd-1", amount: 1 } });
    await plant("st1", s, { ...s, left_total: 8, open_day_consumption: { business_day_id: "bd-1", amount: 1.1 } }, { ...s, left_total: 7, open_day_consumption: { business_day_id: "bd-1", amount: 1.2 } });
    await resolver.resolveAll();
    expect(await current("st1")).toMatchObject({ left_total: 5, open_day_consumption: { business_day_id: "bd-1", amount: 1.3 } });
    await plant("st2", s, { ...s, open_day_consumption: { business_day_id: "bd-1", amount: 2 } }, { ...s, open_day_consumption: { business_day_id: "bd-2", amount: 1 } });
    const failure = await resolver.resolveAll().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(PartialConflictResolutionError);
    expect((failure as PartialConflictResolutionError).causes[0]?.message).toBe(`stocks st2: ${CONFLICT_TEXTS.consumptionDays}; iki revizyon korundu, mutabakat gerekir.`);
  });
});

describe("registers resolving a counter's conflict apart", () => {
  // Registers (masters compact automatically) replicate only through the cloud database, whose members come
  // back in byte order as the document server answers them; each step is one register's.
  type Step = [register: number, act: "add" | "push" | "pull" | "resolve", kurus?: number];
  const ADD = (r: number, kurus: number): Step => [r, "add", kurus];
  // `settles`: how many resolutions each further round makes until one makes none.
  const scenarios: { name: string; registers: number; steps: Step[]; total: number; settles: number[] }[] = [
    {
      name: "two registers resolve the same conflict at once",
      registers: 2,
      steps: [ADD(0, 100), ADD(1, 100), [0, "push"], [1, "push"], [0, "pull"], [1, "pull"], [0, "resolve"], [1, "resolve"]],
      total: 1200,
      settles: [0],
    },
    {
      name: "a register adds to the losing side while another resolves",
      registers: 2,
      steps: [ADD(0, 100), ADD(1, 100), [0, "push"], [1, "push"], [0, "pull"], [0, "resolve"], ADD(1, 50)],
      total: 1250,
      settles: [2, 0],
    },
    {
      name: "two registers resolve with different revisions at hand",
      registers: 3,
      steps: [
        ADD(0, 100), ADD(1, 100), ADD(2, 30), ADD(2, 20), [0, "push"], [1, "push"], [0, "pull"], [2, "push"], [1, "pull"],
        [0, "resolve"], [1, "resolve"], [1, "resolve"],
      ],
      total: 1250,
      settles: [3, 0],
    },
    {
      name: "two registers each fold one side into a third",
      registers: 3,
      steps: [ADD(0, 100), ADD(1, 100), ADD(2, 30), ADD(2, 20), [0, "push"], [1, "push"], [0, "pull"], [0, "resolve"], [2, "push"], [1, "pull"], [1, "resolve"]],
      total: 1250,
      settles: [3, 0],
    },
  ];

  it.each(scenarios)("$name: the counter holds every addition once and the registers settle on one revision", async ({ registers: n, steps, total, settles }) => {
    const report = base("reports", { amountKurus: 1000, count: 0 });
    delete report.closure_journal;
    const cloud = memoryDb("conflicts-cloud");
    const byteOrder = (d: PouchDoc): PouchDoc => Object.fromEntries(Object.entries(d).sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0))) as PouchDoc;
    const server = { get: async (id: string, opts: { rev?: string }) => byteOrder(await cloud.get(id, opts)) } as unknown as PouchDatabase;
    const registers = Array.from({ length: n }, (_, i) => memoryDb(`conflicts-r${i}`, { auto_compaction: true }));
    const resolvers = registers.map((r) => new ConflictResolver(() => r, () => server));
    await cloud.put({ ...report, _id: "rp" });
    for (const r of registers) await r.replicate.from(cloud, {});
    const sync = async () => {
      for (const r of registers) await r.replicate.to(cloud, {});
      for (const r of registers) await r.replicate.from(cloud, {});
    };

    const rounds: Promise<unknown>[] = [];
    for (const [k, [i, act, kurus]] of steps.entries()) {
      const db = registers[i]!;
      if (act === "add") {
        const doc = await db.get("rp");
        const updatedAt = new Date(Date.UTC(2026, 3, 1, 9, 0, k)).toISOString();
        await db.put({ ...doc, amountKurus: Number(doc.amountKurus) + kurus!, count: Number(doc.count) + 1, updatedAt, deviceId: `register-${i}` });
      } else if (act === "push") await db.replicate.to(cloud, {});
      else if (act === "pull") await db.replicate.from(cloud, {});
      // Rounds of different registers run at once; a register's next round waits for its last.
      else rounds[i] = (rounds[i] ?? Promise.resolve()).then(() => resolvers[i]!.resolveAll());
    }
    await Promise.all(rounds);
    // Further rounds until one finds nothing: each new conflict left takes one round on every register at once.
    const further: number[] = [];
    for (let round = 0; round < 4 && further.at(-1) !== 0; round++) {
      await sync();
      further.push((await Promise.all(resolvers.map((r) => r.resolveAll()))).flat().length);
    }
    for (const db of [...registers, cloud]) {
      const doc = await db.get("rp", { conflicts: true });
      expect({ amountKurus: doc.amountKurus, conflicts: doc._conflicts }).toEqual({ amountKurus: total, conflicts: undefined });
    }
    expect(further).toEqual(settles);
    await Promise.all([cloud, ...registers].map((d) => d.destroy()));
  });
});

describe("conflict rounds", () => {
  it.each([
    { name: "only the deletion lands: the result is written again and the resolution is whole", retryFails: false },
    { name: "only the deletion lands and the result fails again: the recovery failure is reported", retryFails: true },
  ])("$name", async ({ retryFails }) => {
    const f = base("floors");
    await plant("fx", f, { ...f, name: "a", timestamp: 2 }, { ...f, name: "b", timestamp: 1 });
    const realBulk = db.bulkDocs.bind(db);
    let writes = 0;
    db.bulkDocs = async (docs, opts) => {
      if (!docs.some((d) => String(d._rev).startsWith("3-"))) return realBulk(docs, opts);
      writes++;
      // The result is refused; the first time the deletion beside it still lands.
      if (writes === 1) await realBulk(docs.filter((d) => d._deleted === true), opts);
      if (writes === 1 || retryFails) return [{ id: "fx", error: "unknown_error", reason: "disk dolu" }];
      return realBulk(docs, opts);
    };
    const outcome = await resolver.resolveAll().catch((e: unknown) => e);
    if (retryFails) {
      expect((outcome as PartialConflictResolutionError).causes[0]?.message).toBe("Çakışma çözümü yazması başarısız oldu VE kurtarma yazması da başarısız oldu: disk dolu");
      expect((outcome as PartialConflictResolutionError).retryableIds).toEqual(["fx"]);
    } else {
      expect(outcome).toEqual([expect.objectContaining({ docId: "fx", strategy: "last-write-wins" })]);
      const doc = await current("fx");
      expect({ name: doc.name, rev: doc._rev, conflicts: doc._conflicts }).toEqual({ name: "a", rev: (outcome as { resolvedRev: string }[])[0]!.resolvedRev, conflicts: undefined });
    }
  });

  it("a cashbox conflict is never changed and its refusal is reported once over three changes", async () => {
    const c = base("cashbox");
    await plant("cb1", c, { ...c, cashKurus: 200 }, { ...c, cashKurus: 300 });
    const reports: unknown[] = [];
    for (let i = 0; i < 3; i++) await resolver.resolveIds(["cb1"]).then(() => reports.push("ok"), (e: unknown) => reports.push(e));
    expect(reports.slice(1)).toEqual(["ok", "ok"]);
    const first = reports[0] as PartialConflictResolutionError;
    expect(first.message).toBe(`1/1 çakışma çözülemedi (0 tanesi bu turda başarıyla çözüldü): cashbox cb1: ${CONFLICT_TEXTS.cashbox}; iki revizyon korundu, mutabakat gerekir.`);
    expect(first.causes[0]).toBeInstanceOf(ReconciliationRequiredError);
    expect(first.retryableIds).toEqual([]);
    expect((await current("cb1"))._conflicts).toHaveLength(1);
  });

  it("a report without a shared ancestor is refused; a report with a closure journal is refused; events are left alone", async () => {
    const r = base("reports");
    await plant("rp2", null, { ...r }, { ...r, count: 5 });
    await plant("rp3", r, { ...r, count: 3 }, { ...r, count: 4 });
    const ev = COLLECTION_FIXTURES.check_events!.doc;
    await plant(String(ev._id), ev, { ...ev, actorId: "a" }, { ...ev, actorId: "b" });
    const failure = (await resolver.resolveAll().catch((e: unknown) => e)) as PartialConflictResolutionError;
    expect(failure.causes.map((c) => c.message)).toEqual([
      expect.stringContaining(CONFLICT_TEXTS.reportsNoAncestor),
      expect.stringContaining(CONFLICT_TEXTS.closureJournal),
    ]);
    expect((await current(String(ev._id)))._conflicts).toHaveLength(1);
  });
});

describe("conflict watcher", () => {
  it("resolves the snapshot's conflicts and the feed's, and queues a failed id again after the retry interval", async () => {
    const runtime = manualRuntime();
    installPlatformRuntime(runtime);
    const t = base("floors");
    await plant("f1", t, { ...t, name: "a" }, { ...t, name: "b", timestamp: 9 });
    const snapshot = { rows: (await db.allDocs({ include_docs: true, conflicts: true })).rows.map((r) => r.doc!), updateSeq: (await db.info()).update_seq, conflicts: true };
    // The first resolution write of the second conflict fails: its id is retried on the timer, not before.
    const realBulk = db.bulkDocs.bind(db);
    let failOnce = true;
    db.bulkDocs = async (docs, opts) => {
      if (failOnce && docs.some((d) => d._id === "f2" && String(d._rev).startsWith("3-"))) {
        failOnce = false;
        return docs.map((d) => ({ id: d._id, error: "unknown_error", reason: "disk dolu" }));
      }
      return realBulk(docs, opts);
    };
    const events: string[] = [];
    let notify = () => {};
    const next = () => new Promise<void>((r) => (notify = r));
    let waiting = next();
    const stop = watchConflicts({
      resolver, store: db, snapshot,
      onResolved: (rs) => { events.push(...rs.map((r) => `ok ${r.docId}`)); notify(); },
      onError: (e) => { events.push(`error ${(e as Error).message}`); notify(); },
    });
    await waiting;
    expect(events).toEqual(["ok f1"]);
    waiting = next();
    await plant("f2", t, { ...t, name: "c" }, { ...t, name: "d" });
    await waiting;
    expect(events[1]).toMatch(/^error 1\/1 çakışma çözülemedi .*Çakışma çözümü yazması başarısız: disk dolu/);
    waiting = next();
    runtime.advance(CONFLICT_RETRY_MS);
    await waiting;
    expect(events[2]).toBe("ok f2");
    await stop();
    resetPlatformRuntime();
  });
});
