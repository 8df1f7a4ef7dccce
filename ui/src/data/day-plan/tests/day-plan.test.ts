import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  absorbDailyDatabase,
  countUnsent,
  DailyAbsorptionIncompleteError,
  DailyUnsentVerificationError,
  dayKey,
  dayPullSelector,
  initialSatelliteAttach,
  persistentPullSelector,
  prepareDailyDatabase,
  readDayPlan,
  readMarker,
  SatelliteLiveSync,
  seedHubDayEvents,
  shifted,
  UNSENT_CHUNK,
  unsentReport,
  type DayPlan,
} from "..";
import { projectChanges } from "../../projection";
import {
  openHubRemote,
  openRegistry,
  type LiveSync,
  type LiveSyncOptions,
  type LocalDatabaseRegistry,
  type PouchConstructor,
  type PouchDatabase,
  type PouchDoc,
} from "../../../infrastructure/pouchdb";
import { ReadModelLayer } from "../../read-model";
import type { BusinessDayAuthority } from "../../../domain/business-day/authority";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, type ManualRuntime } from "../../../infrastructure/runtime";
import { memoryDb, memoryStorage } from "../../../testing/pouch-fixtures";
import { dayEvent, opened, table } from "../../../testing/read-model-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";
import { stampNewDocument } from "../../../domain/documents/stamping";
import { BusinessDayEventRepository, CheckEventRepository } from "../../events";
import type { BusinessDayState } from "../../../domain/business-day/fold";
import type { LooseEvent } from "../../../domain/events/upgrade";

let rt: ManualRuntime;
let registry: LocalDatabaseRegistry;
beforeEach(() => {
  rt = manualRuntime(Date.parse("2026-03-31T10:00:00.000Z"));
  installPlatformRuntime(rt);
  registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
});
afterEach(async () => {
  resetPlatformRuntime();
  await registry.destroyAll().catch(() => undefined);
});

const DAY = "business-day-event:op-day-0001";
const openPlan: DayPlan = { kind: "open", dayId: DAY, openedAt: "2026-03-31T08:00:00.000Z" };

describe("day plan", () => {
  it("has its keys and both pull selectors exactly, with the margin as shifted ISO text", () => {
    expect(dayKey(openPlan)).toBe(`open:${DAY}`);
    expect(dayKey({ kind: "closed", since: "2026-03-30T23:00:00.000Z" })).toBe("closed:2026-03-30T23:00:00.000Z");
    expect(dayKey({ kind: "closed" })).toBe("closed:");
    expect(shifted("2026-03-31T08:00:00.000Z")).toBe("2026-03-31T07:55:00.000Z");
    expect(shifted("yarın")).toBe("yarın");
    expect(persistentPullSelector()).toEqual({
      $or: [
        {
          db_name: {
            $in: ["tables", "floors", "categories", "sub_cats", "occations", "products", "menu_catalog_overrides", "recipes",
              "cashbox_categories", "customers", "credits", "users", "users_group", "stocks", "stocks_cat", "warehouses", "reports",
              "calls", "settings", "marketplace_presence", "retail_stock_events"],
          },
        },
        { db_name: { $exists: false } },
      ],
    });
    expect(dayPullSelector(openPlan)).toEqual({
      $or: [
        { db_name: "check_events", businessDayId: DAY },
        { db_name: "business_day_events", _id: DAY },
        { db_name: "business_day_events", "payload.targetOpenEventId": DAY },
        {
          db_name: { $in: ["closed_checks", "cashbox", "logs", "prints", "receipts", "orders", "menu_payment_intents",
            "menu_staff_notifications", "menu_receipts", "kitchen_tickets", "kitchen_events", "menu_participants", "marketplace_events"] },
          createdAt: { $gte: "2026-03-31T07:55:00.000Z" },
        },
        { db_name: "checks" },
      ],
    });
    expect(dayPullSelector({ kind: "closed" })).toEqual({ db_name: "business_day_events", eventType: "business_day_opened" });
    expect(dayPullSelector({ kind: "closed", since: "2026-03-31T20:00:00.000Z" })).toEqual({
      db_name: "business_day_events", eventType: "business_day_opened", occurredAt: { $gte: "2026-03-31T19:55:00.000Z" },
    });
  });

  it("pulls the open day's kitchen tickets as they are stored, by the selector the primary's side is tested with", async () => {
    const golden = (name: string) => JSON.parse(readFileSync(new URL(`../../../../../tests/golden/kitchen/${name}`, import.meta.url), "utf8"));
    const { plan, selector } = golden("satellite_day_pull.json") as { plan: DayPlan; selector: Record<string, unknown> };
    expect(dayPullSelector(plan)).toEqual(selector);
    // A ticket as a register stores it: the writer's document with the stamp every new document gets.
    const written = golden("pos_ticket_mutfak.json") as Record<string, unknown> & { _id: string; placedAt: string };
    const stamp = (doc: Record<string, unknown>, now: string) => stampNewDocument("kitchen_tickets", doc, { now, deviceId: "device-1", tenantId: "store-1" });
    const remote = memoryDb("tickets");
    await remote.bulkDocs([
      stamp(written, written.placedAt),
      stamp({ ...written, _id: "kitchen-ticket:pos-Z9@Mutfak", placedAt: "2026-12-16T21:00:00.000Z" }, "2026-12-16T21:00:00.000Z"),
    ] as never);
    const { results } = await remote.changes({ filter: "_selector", selector: dayPullSelector(plan) });
    expect(results.map((r) => r.id)).toEqual([written._id]);
  });

  it("folds the remote's business-day events when no hub answers, and stops on an aborted signal", async () => {
    const remote = memoryDb("remote");
    expect(await readDayPlan(remote, null)).toEqual({ kind: "closed" });
    await remote.bulkDocs([dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"), { _id: "bozuk", db_name: "business_day_events" }]);
    expect(await readDayPlan(remote, null)).toEqual(openPlan);
    const abort = new AbortController();
    abort.abort();
    await expect(readDayPlan(remote, null, abort.signal)).rejects.toThrow("Gün planı okuma iptal edildi");
  });

  // A new primary's hub holds the register's own opening of the current day at once and the history as it
  // replicates in: its last old day stays open until that day's close arrives.
  const old = (n: number, closed: boolean) => [
    dayEvent(`op-old-${n}`, "business_day_opened", `2026-03-0${n}T08:00:00.000Z`),
    ...(closed ? [dayEvent(`cl-old-${n}`, "business_day_closed", `2026-03-0${n}T23:00:00.000Z`, `business-day-event:op-old-${n}`)] : []),
  ];
  const current = dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z");
  it.each([
    ["a filling hub whose last old day has no close yet: the current opening", [...old(1, true), ...old(2, false), current], `open:${DAY}`],
    ["a filling hub where the current day was closed too: closed since that close", [...old(1, true), ...old(2, false), current, dayEvent("cl-day-0001", "business_day_closed", "2026-03-31T22:00:00.000Z", DAY)], "closed:2026-03-31T22:00:00.000Z"],
    ["a whole history: the open day as folded", [...old(1, true), ...old(2, true), current], `open:${DAY}`],
    ["a whole history with the last day closed", [...old(1, true), ...old(2, true)], "closed:2026-03-02T23:00:00.000Z"],
  ])("takes the day after an old open day whose close is missing: %s", async (_name, docs, key) => {
    const hub = memoryDb("hub");
    await hub.bulkDocs(docs);
    expect(dayKey(await readDayPlan(hub, null))).toBe(key);
  });
});

describe("unsent records", () => {
  it("counts in chunks through the revision diff and labels checks by table, customer or number in Turkish order", async () => {
    const remote = memoryDb("remote");
    const daily = registry.enableDaily();
    const events = [
      opened("op-open-0001", "check-1", "masa-1", "2026-03-31T08:10:00.000Z", DAY),
      opened("op-open-0002", "check-2", "masa-2", "2026-03-31T08:11:00.000Z", DAY),
      opened("op-open-0003", "check-3", "yok", "2026-03-31T08:12:00.000Z", DAY),
    ];
    await daily.bulkDocs(events);
    await registry.master.bulkDocs([table("masa-1", "Çardak") as PouchDoc, table("masa-2", "Bahçe") as PouchDoc]);
    // check-2 reached the primary; the others did not.
    await remote.bulkDocs([{ ...(await daily.get(events[1]!._id)) }], { new_edits: false });
    const reports: unknown[] = [];
    const r = await unsentReport(daily, registry.master, remote, (x) => reports.push(x));
    expect(r).toEqual({ ok: true, report: { count: 2, labels: ["Çardak", "T-0003"], at: "2026-03-31T10:00:00.000Z" } });
    expect(reports).toHaveLength(1);

    const many = memoryDb("many");
    await many.bulkDocs(Array.from({ length: UNSENT_CHUNK * 2 + 1 }, (_, i) => ({ _id: `d${i}` })));
    const asked: number[] = [];
    const counting = Object.assign(Object.create(remote) as PouchDatabase, {
      revsDiff: (diff: Record<string, string[]>) => {
        asked.push(Object.keys(diff).length);
        return (remote as unknown as { revsDiff: (d: unknown) => Promise<unknown> }).revsDiff(diff);
      },
    });
    expect((await countUnsent(many, counting)).size).toBe(401);
    expect(asked).toEqual([200, 200, 1]);
  });

  it("keeps the daily database when the old day's delivery cannot be verified", async () => {
    const daily = registry.enableDaily();
    await daily.put({ _id: "_local/tezgaro-satellite-day", key: "open:gestern" });
    await daily.put(opened("op-open-0001", "check-1", "masa-1", "2026-03-30T08:10:00.000Z"));
    const broken = Object.assign(Object.create(memoryDb("remote")) as PouchDatabase, {
      revsDiff: () => Promise.reject(new Error("ağ yok")),
    });
    const reports: { count: number | null }[] = [];
    await expect(prepareDailyDatabase(registry, openPlan, { remote: broken, onDiscarded: (r) => reports.push(r) })).rejects.toThrow(DailyUnsentVerificationError);
    expect(reports).toEqual([expect.objectContaining({ count: null, labels: [] })]);
    expect((await registry.daily!.allDocs({})).rows).toHaveLength(1);
    const fresh = await prepareDailyDatabase(registry, openPlan, { remote: memoryDb("remote") });
    expect(await readMarker(fresh)).toMatchObject({ key: `open:${DAY}` });
    expect((await fresh.allDocs({})).rows).toHaveLength(0);
  });
});

describe("absorption", () => {
  it("names at most five missing ids and keeps the daily database; a complete one closes it", async () => {
    const daily = registry.enableDaily();
    await daily.bulkDocs(Array.from({ length: 7 }, (_, i) => ({ _id: `doc-${i}` })));
    // The master refuses every document but the first, as a validating server would.
    const bulk = registry.master.bulkDocs.bind(registry.master) as unknown as (req: { docs: PouchDoc[] }, opts?: unknown) => Promise<unknown[]>;
    const master = registry.master as unknown as { bulkDocs: typeof bulk };
    master.bulkDocs = async (req, opts) => {
      const res = await bulk({ ...req, docs: req.docs.filter((d) => d._id === "doc-0") }, opts);
      return [...res, ...req.docs.filter((d) => d._id !== "doc-0").map((d) => ({ id: d._id, error: "forbidden", name: "forbidden", reason: "hayır", status: 403 }))];
    };
    const error = await absorbDailyDatabase(registry).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DailyAbsorptionIncompleteError);
    const e = error as DailyAbsorptionIncompleteError;
    expect(e.missingIds).toHaveLength(6);
    expect(e.message).toBe("Devralma aktarımında günlük veritabanından 6 kayıt ana depoya aktarılamadı (doc_write_failures=6): doc-1, doc-2, doc-3, doc-4, doc-5");
    expect(registry.daily).toBe(daily);
    expect((await daily.allDocs({})).rows).toHaveLength(7);
    master.bulkDocs = bulk;
    expect(await absorbDailyDatabase(registry)).toBe(6);
    expect(registry.daily).toBeNull();
    expect((await registry.master.allDocs({})).rows).toHaveLength(7);
  });
  it("gives a new primary's hub the day events its register holds, and no other record", async () => {
    const hub = memoryDb("hub");
    const daily = registry.enableDaily();
    const opening = dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z");
    await daily.bulkDocs([opening, { _id: "check-event:x", db_name: "check_events" }]);
    await registry.master.bulkDocs([table("table-1", "Masa 1"), dayEvent("op-old", "business_day_opened", "2026-03-30T08:00:00.000Z")]);
    expect(await seedHubDayEvents(registry, hub)).toBe(2);
    expect((await hub.allDocs({})).rows.map((r) => r.id).sort()).toEqual(["business-day-event:op-day-0001", "business-day-event:op-old"]);
    // The hub's own read of the day names it.
    expect(dayKey(await readDayPlan(hub, null))).toBe(`open:${DAY}`);
  });
  it.each([
    [[], 2, "Devralma aktarımında günlük veritabanından 0 kayıt ana depoya aktarılamadı (doc_write_failures=2)"],
    [["a", "b"], 1, "Devralma aktarımında günlük veritabanından 2 kayıt ana depoya aktarılamadı (doc_write_failures=1): a, b"],
  ])("words missing %j with %i write failures", (ids, failures, text) => {
    expect(new DailyAbsorptionIncompleteError(ids, failures).message).toBe(text);
  });
});

describe("initial satellite attach", () => {
  it("skips the initial replication on the same day with a populated master", async () => {
    const remote = memoryDb("remote");
    await remote.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"));
    const pulls: string[] = [];
    const replicate = async (local: PouchDatabase) => (pulls.push(local === registry.master ? "master" : "daily"), { docsWritten: 0 });
    expect(await initialSatelliteAttach({ registry, remote, readAuthority: null, initialReplication: replicate })).toEqual(openPlan);
    expect(pulls).toEqual(["master", "daily"]);
    await registry.master.put(table("masa-1", "Bahçe") as PouchDoc);
    await initialSatelliteAttach({ registry, remote, readAuthority: null, initialReplication: replicate });
    expect(pulls).toEqual(["master", "daily"]);
  });

  it("ends with the daily database of the new day when the day changes during the pull", async () => {
    const remote = memoryDb("remote");
    await remote.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"));
    let dailyPulls = 0;
    const replicate = async (local: PouchDatabase) => {
      if (local !== registry.master && dailyPulls++ === 0) {
        await remote.put(dayEvent("op-day-0002", "business_day_closed", "2026-03-31T09:00:00.000Z", DAY));
      }
      return { docsWritten: 0 };
    };
    const plan = await initialSatelliteAttach({ registry, remote, readAuthority: null, initialReplication: replicate });
    // The new day's pull starts from its close on the remote, not from the beginning.
    expect(plan).toEqual({ kind: "closed", since: "2026-03-31T09:00:00.000Z", pullSince: expect.any(Number) });
    expect((await readMarker(registry.daily!))?.key).toBe("closed:2026-03-31T09:00:00.000Z");
    expect(dailyPulls).toBe(2);
  });
});

describe("SatelliteLiveSync", () => {
  function fakeEngines() {
    const made: (LiveSyncOptions & { cancelled: boolean })[] = [];
    const engine = (o: LiveSyncOptions): LiveSync => {
      const entry = { ...o, cancelled: false };
      made.push(entry);
      return {
        cancel: () => void (entry.cancelled = true),
        stopped: async () => undefined,
        whenPushed: async () => undefined,
        getStatus: () => ({
          state: "idle", lastError: null, lastProjectionError: null, docsPushed: 1, docsPulled: 2, docsDenied: 0, lastDenied: null,
          lastPushAt: null, pendingChanges: 0, pendingProjections: 0,
        }),
      };
    };
    return { made, engine };
  }

  it("rolls over once per change of day; an opening delivered twice while one runs causes exactly one more", async () => {
    const db = memoryDb("remote");
    let planReads = 0;
    // A plan read folds every day event; the day pull's bound reads only the last days'.
    const remote = Object.assign(Object.create(db) as PouchDatabase, {
      changes: (o: Record<string, unknown>) => {
        if (JSON.stringify(o.selector) === JSON.stringify({ db_name: "business_day_events" })) planReads++;
        return db.changes(o);
      },
    });
    registry.enableDaily();
    const { made, engine } = fakeEngines();
    const replaced: PouchDatabase[] = [];
    const errors: unknown[] = [];
    const sync = new SatelliteLiveSync({
      registry, remote, project: projectChanges, plan: { kind: "closed" }, readAuthority: null, engine,
      onError: (e) => errors.push(e), onDailyReplaced: (db) => void replaced.push(db),
    });
    expect(made.map((m) => m.pullSelector)).toEqual([persistentPullSelector(), dayPullSelector({ kind: "closed" })]);
    const opening = dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z");
    await db.put(opening);
    made[1]!.onPulled!([opening as PouchDoc]);
    made[1]!.onPullCaughtUp!();
    made[1]!.onPulled!([opening as PouchDoc]);
    made[1]!.onPulled!([opening as PouchDoc]);
    made[1]!.onPullCaughtUp!();
    await sync.whenSettled();
    expect(planReads).toBe(2);
    expect(errors).toEqual([]);
    expect(sync.plan).toEqual(openPlan);
    expect(replaced).toHaveLength(1);
    // The second pass found the day unchanged: no second recreation, the daily engine restarted on the new day.
    expect(made.map((m) => m.pullSelector).at(-1)).toEqual(dayPullSelector(openPlan));
    expect(made.filter((m) => m.local !== registry.master)).toHaveLength(2);
    expect(made[1]!.cancelled).toBe(true);
    expect((await readMarker(registry.daily!))?.key).toBe(`open:${DAY}`);
    // An old engine's batch no longer counts.
    made[1]!.onPulled!([opening as PouchDoc]);
    made[1]!.onPullCaughtUp!();
    await sync.whenSettled();
    expect(planReads).toBe(2);
    expect(sync.getStatus()).toMatchObject({ state: "idle", docsPushed: 2, docsPulled: 4, pendingChanges: 0 });
    sync.cancel();
    await sync.stopped();
  });

  it("rolls once, to the current day, when the feed delivers a history of openings and closes before the current opening (it took each old day in turn)", async () => {
    // The hub answers from what it holds so far, as a new primary's hub does while its history replicates in.
    const hub = memoryDb("remote");
    registry.enableDaily();
    const { made, engine } = fakeEngines();
    const replaced: DayPlan[] = [];
    const sync = new SatelliteLiveSync({
      registry, remote: hub, project: projectChanges, plan: { kind: "closed" }, readAuthority: null, engine,
      onError: (e) => expect.unreachable(String(e)), onDailyReplaced: (_db, plan) => void replaced.push(plan),
    });
    const history = Array.from({ length: 6 }, (_, i) => {
      const d = String(i + 1).padStart(2, "0");
      return [
        dayEvent(`op-old-${d}`, "business_day_opened", `2026-03-${d}T08:00:00.000Z`),
        dayEvent(`cl-old-${d}`, "business_day_closed", `2026-03-${d}T23:00:00.000Z`, `business-day-event:op-old-${d}`),
      ];
    }).flat();
    const current = dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z");
    for (const doc of [...history, current]) {
      await hub.put(doc);
      // Each one its own batch, a rollover given time to run between them.
      made.at(-1)!.onPulled!([doc as PouchDoc]);
      await sync.whenSettled();
    }
    made.at(-1)!.onPullCaughtUp?.();
    await sync.whenSettled();
    expect(replaced.map(dayKey)).toEqual([dayKey(openPlan)]);
    expect(sync.plan).toMatchObject(openPlan);
    expect((await readMarker(registry.daily!))?.key).toBe(`open:${DAY}`);
    // The feed caught up again with nothing new: no further rollover.
    made.at(-1)!.onPullCaughtUp?.();
    await sync.whenSettled();
    expect(replaced).toHaveLength(1);
    sync.cancel();
    await sync.stopped();
  });

  it("lands a check written while the day's database is replaced in the new day's database, never hanging or dropped", async () => {
    const remote = memoryDb("remote");
    registry.enableDaily();
    const checks = new CheckEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
    const { _rev, ...fixture } = COLLECTION_FIXTURES.check_events!.doc;
    const event = (op: string): LooseEvent => ({ ...(fixture as LooseEvent), _id: `check-event:${op}`, operationId: op });
    const { engine } = fakeEngines();
    const errors: unknown[] = [];
    const sync = new SatelliteLiveSync({ registry, remote, project: projectChanges, plan: { kind: "closed" }, readAuthority: null, engine, onError: (e) => errors.push(e) });
    await remote.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"));
    // Sends at each step of the swap: as it starts, while the old day is counted, just before and as it is destroyed.
    const sends: Promise<unknown>[] = [];
    const old = registry.daily!;
    const count = old.changes.bind(old);
    old.changes = (o: Record<string, unknown>) => (sends.push(checks.append(event("op-send-count"))), count(o));
    const recreate = registry.recreateDaily.bind(registry);
    registry.recreateDaily = (seed) => {
      sends.push(checks.append(event("op-send-before")));
      const run = recreate(seed);
      sends.push(checks.append(event("op-send-during")), checks.appendBatch([event("op-send-batch")]));
      return run;
    };
    sends.push(checks.append(event("op-send-start")));
    await sync.requestRollover();
    await Promise.all(sends);
    expect(errors).toEqual([]);
    expect(sync.plan).toEqual(openPlan);
    const ids = ["op-send-count", "op-send-before", "op-send-during", "op-send-batch"].map((op) => `check-event:${op}`);
    const inDaily = await registry.daily!.allDocs({ keys: ids });
    expect(inDaily.rows.map((r) => r.value?.rev ? r.id : null)).toEqual(ids);
    const inMaster = await registry.master.allDocs({ keys: ids });
    expect(inMaster.rows.filter((r) => r.value?.rev)).toEqual([]);
    // A write through a handle kept from before the swap is refused at once, not left waiting.
    await expect(old.put({ _id: "check-event:op-send-stale" })).rejects.toThrow("database is destroyed");
    // The one sent before the swap began stayed on the old day and is reported as never delivered, not dropped silently.
    expect(sync.discardedUnsent()?.count).toBe(1);
    sync.cancel();
    await sync.stopped();
  });

  it("settles every read of the day's database begun as it is replaced (a find begun during the destroy never settled)", async () => {
    registry.enableDaily();
    const checks = new CheckEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
    const { _rev, ...fixture } = COLLECTION_FIXTURES.check_events!.doc;
    await checks.append({ ...(fixture as LooseEvent), _id: "check-event:op-old-day", operationId: "op-old-day" });
    const reads = () => [checks.listForAggregate(fixture.aggregateId as string), checks.getByOperationId("op-old-day"), checks.listAll()];
    const old = registry.daily!;
    const destroy = old.destroy.bind(old);
    const duringDestroy: Promise<unknown>[] = [];
    old.destroy = (...a: unknown[]) => {
      const run = (destroy as (...x: unknown[]) => Promise<unknown>)(...a);
      duringDestroy.push(...reads());
      return run as never;
    };
    const swap = registry.recreateDaily();
    const asItStarts = reads();
    await swap;
    // Begun before the destroy, they read the old day; begun during it, the new one (empty).
    const [found, byOperation, all] = await Promise.all(asItStarts);
    expect([(found as unknown[]).length, byOperation !== null, (all as unknown[]).length]).toEqual([1, true, 1]);
    expect(await Promise.all(duringDestroy)).toEqual([[], null, []]);
  });

  it("after the swap to the new day's database a send finds the open day while that database is still being pulled (it was refused as no day open)", async () => {
    // The hub the primary's authority is read from; its pull never runs here, as on a long history it comes late.
    const remote = memoryDb("hub");
    const HubPouch = Object.assign(function hub() {
      return remote;
    }, { plugin: () => undefined }) as unknown as PouchConstructor;
    const hub = openHubRemote("http://hub.test", "key-1", HubPouch);
    await remote.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"));
    const authority: BusinessDayAuthority = {
      status: "open", currentBusinessDayId: DAY, openedAt: "2026-03-31T08:00:00.000Z", closedAt: null, transitionVersion: 1, primaryGeneration: 1,
    };
    registry.enableDaily();
    const layer = new ReadModelLayer({ master: registry.master, daily: registry.daily });
    await layer.bootstrapAndStart();
    const { engine } = fakeEngines();
    const sync = new SatelliteLiveSync({
      registry, remote: hub, project: projectChanges, plan: { kind: "closed" }, readAuthority: async () => authority, engine, onError: () => undefined,
    });
    // Bound as the data session binds it.
    sync.bindDailyReplaced((db, plan) => layer.replaceDailySource(db, { authority: plan.authority ?? null }));
    await sync.requestRollover();
    // The new day's database holds only the opening (from the hub, as the old one lacked it) until the pull runs.
    expect((await registry.daily!.allDocs({})).rows.map((r) => r.id)).toEqual([DAY]);
    expect(layer.hasBusinessDayAuthority()).toBe(true);
    expect(layer.businessDayState().get()).toMatchObject({ status: "open", currentBusinessDayId: DAY });
    sync.cancel();
    await sync.stopped();
    await layer.stop();
  });

  it("a send while the day's database is replaced, before the read model has the new one, finds the day open (the empty new database folded to no day)", async () => {
    const remote = memoryDb("remote");
    registry.enableDaily();
    const opening = dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z");
    await remote.put(opening);
    // The pull that brought the opening left it in the old day's database, as stored on the hub.
    await registry.daily!.bulkDocs([await remote.get(DAY, { revs: true })], { new_edits: false });
    const days = new BusinessDayEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
    const { engine } = fakeEngines();
    const read: Promise<BusinessDayState>[] = [];
    const old = registry.daily!;
    const destroy = old.destroy.bind(old);
    // Reads begun as the old database goes (held, then served by the new one) and as the new one is handed over.
    old.destroy = (...a: unknown[]) => {
      const run = (destroy as (...x: unknown[]) => Promise<unknown>)(...a);
      read.push(days.resolveCurrentState());
      return run as never;
    };
    const sync = new SatelliteLiveSync({
      registry, remote, project: projectChanges, plan: { kind: "closed" }, readAuthority: null, engine,
      onError: (e) => expect.unreachable(String(e)), onDailyReplaced: () => void read.push(days.resolveCurrentState()),
    });
    await sync.requestRollover();
    const states = await Promise.all(read);
    expect(states.map((s) => [s.status, s.currentBusinessDayId])).toEqual([["open", DAY], ["open", DAY]]);
    // Stored as the hub holds it: the day's pull finds nothing to write again.
    expect((await registry.daily!.get(DAY))._rev).toBe((await remote.get(DAY))._rev);
    sync.cancel();
    await sync.stopped();
  });

  it("retries with back-off when the day cannot be read, keeping the old daily data", async () => {
    const remote = memoryDb("remote");
    registry.enableDaily();
    let down = true;
    const flaky = Object.assign(Object.create(remote) as PouchDatabase, {
      changes: (o: Record<string, unknown>) => (down ? Promise.reject(new Error("ağ yok")) : remote.changes(o)),
    });
    const { engine } = fakeEngines();
    const errors: unknown[] = [];
    const sync = new SatelliteLiveSync({
      registry, remote: flaky, project: projectChanges, plan: openPlan, readAuthority: null, engine, backoff: (d) => (d === 0 ? 1000 : d * 2),
      onError: (e) => errors.push(e),
    });
    await sync.requestRollover();
    expect(errors.map(String)).toEqual(["Error: ağ yok"]);
    down = false;
    await remote.put(dayEvent("op-day-0001", "business_day_opened", "2026-03-31T08:00:00.000Z"));
    rt.advance(1000);
    await sync.whenSettled();
    expect(sync.plan).toEqual(openPlan);
    expect(errors).toHaveLength(1);
    sync.cancel();
  });
});
