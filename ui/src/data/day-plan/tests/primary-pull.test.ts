// The primary's page pulls from its hub what the open business day and the screens need, not the closed days:
// on a generated history its read model must show exactly what a read of the whole store shows.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ReadModelLayer } from "../../read-model";
import { BUSINESS_DAY_COLLECTIONS, initialReplication, type PouchDatabase, type PouchDoc } from "../../../infrastructure/pouchdb";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";
import { memoryDb } from "../../../testing/pouch-fixtures";
import { checkEvent, dayEvent, opened, table } from "../../../testing/read-model-fixtures";
import { dropRuntime, harness, useManualRuntime } from "../../../testing/session-harness";
import { dayHorizon, dayPullSelector, NEAR_DAYS_MS, primaryDayBounds, primaryDaySince, primaryPullParts, primaryPullSelector, readDayPlan, shifted, withPullSince, withPullSinceFromAllDays, type DayPlan } from "../plan";

beforeEach(useManualRuntime);
afterEach(dropRuntime);

const DAYS = 5;
const dayIso = (day: number, hh: number, mm = 0) => new Date(Date.UTC(2026, 2, 1 + day, hh, mm)).toISOString();
const dayIdOf = (day: number) => `business-day-event:dayopen-${day}`;
const OPEN_DAY = DAYS - 1;

function fixture(collection: string, id: string, extra: Record<string, unknown>): PouchDoc {
  const { _rev: _r, ...doc } = COLLECTION_FIXTURES[collection]!.doc;
  return { ...doc, _id: id, ...extra } as PouchDoc;
}

/**
 * Closed days and an open one, each with paid checks and what the kitchen, the QR menu and the close wrote for them;
 * on the open day a check closed, reopened and closed again, one still open, and a cancelled QR order; a late
 * replicated event of a closed day; the menu, staff, settings and each closed day's Z report.
 */
function history(): PouchDoc[] {
  const docs: PouchDoc[] = [table("t1", "Masa 1"), table("t2", "Masa 2"), fixture("products", "p-1", {}), fixture("users", "u-1", {}), fixture("settings", "se-1", {})];
  for (let day = 0; day < DAYS; day++) {
    const dayId = dayIdOf(day);
    docs.push(dayEvent(`dayopen-${day}`, "business_day_opened", dayIso(day, 8)) as PouchDoc);
    for (let c = 0; c < 3; c++) {
      const check = `check-${day}-${c}`;
      const at = dayIso(day, 12, c * 5);
      const step = (k: number) => dayIso(day, 12, c * 5 + k);
      const stamped = { createdAt: at, updatedAt: at };
      docs.push(opened(`${check}-open`, check, c % 2 ? "t2" : "t1", at, dayId) as PouchDoc);
      docs.push(checkEvent(`${check}-line`, check, "ticket_line_added", { lineId: "l1", productId: "p-1", productNameSnapshot: "Çay", unitPrice: 2500, quantity: 1, taxRate: 10 }, step(1), dayId) as PouchDoc);
      const stillOpen = day === OPEN_DAY && c === 2;
      if (!stillOpen) docs.push(checkEvent(`${check}-pay`, check, "payment_recorded", { paymentId: `${check}-pay`, method: "cash", amount: 2500, discount: 0 }, step(2), dayId) as PouchDoc);
      if (!stillOpen) docs.push(checkEvent(`${check}-close`, check, "ticket_closed", { expectedTotal: 2500, recordedPaymentTotal: 2500 }, step(3), dayId) as PouchDoc);
      docs.push(fixture("kitchen_tickets", `kitchen-ticket:${check}`, { checkId: check, placedAt: at, ...stamped }));
      docs.push(fixture("kitchen_events", `kitchen-event:${check}:READY`, { ticketId: `kitchen-ticket:${check}`, checkId: check, occurredAt: at, ...stamped }));
      docs.push(fixture("orders", `order-${check}`, { checkId: check, ...stamped }));
      docs.push(fixture("menu_payment_intents", `intent-${check}`, { checkId: check, status: "APPROVED", ...stamped }));
      docs.push(fixture("menu_staff_notifications", `notice-${check}`, { checkId: check, ...stamped }));
    }
    // An event document carries no createdAt: only when it happened.
    docs.push(fixture("marketplace_events", `marketplace-event:received-${day}`, { aggregateId: `mo-${day}`, occurredAt: dayIso(day, 19) }));
    if (day < OPEN_DAY) {
      const closed = dayIso(day, 23);
      docs.push(dayEvent(`dayclose-${day}`, "business_day_closed", closed, dayId) as PouchDoc);
      docs.push(fixture("endday", `endday-${day}`, { businessDayId: dayId, timestamp: Date.parse(closed), total_income_kurus: 7500, check_count: 3, createdAt: closed }));
    }
  }
  const today = dayIdOf(OPEN_DAY);
  const reopened = `check-${OPEN_DAY}-0`;
  docs.push(checkEvent(`${reopened}-reopen`, reopened, "ticket_reopened", { targetCloseEventId: `check-event:${reopened}-close`, reason: "yanlış", approvedBy: "ali" }, dayIso(OPEN_DAY, 13), today) as PouchDoc);
  docs.push(checkEvent(`${reopened}-line2`, reopened, "ticket_line_added", { lineId: "l2", productId: "p-1", productNameSnapshot: "Çay", unitPrice: 2500, quantity: 1, taxRate: 10 }, dayIso(OPEN_DAY, 13, 1), today) as PouchDoc);
  docs.push(checkEvent(`${reopened}-pay2`, reopened, "payment_recorded", { paymentId: `${reopened}-pay2`, method: "card", amount: 2500, discount: 0 }, dayIso(OPEN_DAY, 13, 2), today) as PouchDoc);
  docs.push(checkEvent(`${reopened}-close2`, reopened, "ticket_closed", { expectedTotal: 5000, recordedPaymentTotal: 5000 }, dayIso(OPEN_DAY, 13, 3), today) as PouchDoc);
  // A closed day's kitchen event that reached the hub only today, from a board that was away.
  docs.push(fixture("kitchen_events", "kitchen-event:check-1-0:SERVED", { ticketId: "kitchen-ticket:check-1-0", checkId: "check-1-0", status: "SERVED", occurredAt: dayIso(1, 22), createdAt: dayIso(OPEN_DAY, 9) }));
  docs.push(fixture("orders", "order-cancelled-today", { checkId: `check-${OPEN_DAY}-1`, status: "CANCELLED", createdAt: dayIso(OPEN_DAY, 14) }));
  return docs;
}

async function storeOf(docs: PouchDoc[]): Promise<PouchDatabase> {
  const db = memoryDb("hub");
  const results = await db.bulkDocs(docs);
  expect(results.filter((r) => !("ok" in r))).toEqual([]);
  return db;
}

/** Counts the hub's reads of all its business-day events (a range of their ids). */
function countDayEventReads(hub: PouchDatabase): () => number {
  let reads = 0;
  const allDocs = hub.allDocs.bind(hub);
  hub.allDocs = ((o: Parameters<typeof allDocs>[0]) => {
    if (typeof o === "object" && o !== null && "startkey" in o && String(o.startkey).startsWith("business-day-event:")) reads++;
    return allDocs(o);
  }) as typeof hub.allDocs;
  return () => reads;
}

async function readModelOf(master: PouchDatabase): Promise<ReadModelLayer> {
  const layer = new ReadModelLayer({ master });
  await layer.bootstrapAndStart();
  return layer;
}

const byId = (docs: readonly { _id: string }[]) => [...docs].sort((a, b) => (a._id < b._id ? -1 : 1));
const strip = (docs: readonly Record<string, unknown>[]) => byId(docs.map(({ _rev: _r, ...d }) => d as { _id: string }));

/** What the screens read of a read model: the day, its checks and tables, and every cache as the day's screens see it. */
function screens(layer: ReadModelLayer, openDayChecks: ReadonlySet<string>, horizon: string) {
  const day = layer.businessDayState().get();
  const id = day.status === "open" ? day.currentBusinessDayId : null;
  const caches: Record<string, unknown> = {};
  for (const name of ["tables", "products", "users", "settings", "endday", "business_day_events", "orders", "menu_payment_intents", "menu_staff_notifications", "kitchen_tickets", "kitchen_events", "checks"]) {
    const docs = (layer.cache(name)?.get() ?? []) as unknown as Record<string, unknown>[];
    // A business-day collection's screens show the open day's checks and what came in since the day opened.
    const shown = BUSINESS_DAY_COLLECTIONS.has(name) && name !== "business_day_events"
      ? docs.filter((d) => openDayChecks.has(String(d.checkId)) || String(d.createdAt ?? "") >= horizon)
      : docs;
    caches[name] = strip(shown);
  }
  const todays = layer.checkProjections().get().filter((p) => p.businessDayId === id);
  const openByTable = [...layer.openCheckIdsByTable().get()].map(([t, ids]) => [t, [...ids].sort()]).sort();
  return {
    day,
    todays: [...todays].sort((a, b) => (a.checkId < b.checkId ? -1 : 1)),
    openByTable,
    openIds: [...layer.openCheckIds().get()].sort(),
    issues: layer.checkConsistencyIssues().get(),
    caches,
  };
}

describe("the primary's bounded first start", () => {
  it("shows on a generated history what a read of the whole store shows, from the open day's documents only", async () => {
    const hub = await storeOf(history());
    const plan = await readDayPlan(hub, null);
    expect(plan).toMatchObject({ kind: "open", dayId: dayIdOf(OPEN_DAY) });
    const selector = primaryPullSelector(plan)!;
    const whole = memoryDb("whole");
    const bounded = memoryDb("bounded");
    await initialReplication(whole, hub);
    await initialReplication(bounded, hub, undefined, selector);
    const [full, part] = await Promise.all([readModelOf(whole), readModelOf(bounded)]);
    try {
      const horizon = shifted(dayIso(OPEN_DAY, 8));
      const openDayChecks = new Set([0, 1, 2].map((c) => `check-${OPEN_DAY}-${c}`));
      const expected = screens(full, openDayChecks, horizon);
      expect(expected.todays.map((p) => p.checkId)).toEqual([...openDayChecks]);
      expect(screens(part, openDayChecks, horizon)).toEqual(expected);
      expect(part.checkProjectionById(`check-${OPEN_DAY}-0`)).toEqual(full.checkProjectionById(`check-${OPEN_DAY}-0`));
      expect(part.checkProjectionById(`check-${OPEN_DAY}-0`)?.status).toBe("closed");
      // Every Z report stays listed; of the closed days only what reached the hub today came along.
      expect(part.cache("endday")?.get().map((d) => d._id).sort()).toEqual([0, 1, 2, 3].map((d) => `endday-${d}`));
      const ids = (await bounded.allDocs({})).rows.map((r) => r.id);
      expect(ids.filter((i) => /check-[0-3]-/.test(i))).toEqual(["kitchen-event:check-1-0:SERVED"]);
      // The open day's marketplace order reaches the dashboard; the closed days' stay on the hub.
      expect(ids.filter((i) => i.startsWith("marketplace-event:"))).toEqual([`marketplace-event:received-${OPEN_DAY}`]);
      expect(ids.length).toBeLessThan((await whole.allDocs({})).rows.length / 2);
    } finally {
      await Promise.all([full.stop(), part.stop()]);
    }
  });

  // A year holds 730 business-day events, which the primary's page pulled and folded at every first start.
  it.each<[string, boolean]>([
    ["a day open", false],
    ["the last day closed", true],
  ])("%s: with the business-day events from the last closed day's opening on, the read model shows what it shows with every one", async (_name, lastClosed) => {
    const docs = history();
    if (lastClosed) docs.push(dayEvent(`dayclose-${OPEN_DAY}`, "business_day_closed", dayIso(OPEN_DAY, 23), dayIdOf(OPEN_DAY)) as PouchDoc);
    const hub = await storeOf(docs);
    const plan = await readDayPlan(hub, null);
    expect(plan.kind).toBe(lastClosed ? "closed" : "open");
    const bounds = await primaryDayBounds(hub, plan);
    expect(bounds.dayEventsFrom).toBe(shifted(dayIso(lastClosed ? OPEN_DAY : OPEN_DAY - 1, 8)));
    const pulled = async (name: string, dayEventsFrom?: string) => {
      const db = memoryDb(name);
      const parts = primaryPullParts(plan, dayEventsFrom)!;
      await initialReplication(db, hub, undefined, parts.whole);
      await initialReplication(db, hub, undefined, parts.day, undefined, bounds.since === undefined ? {} : { since: bounds.since });
      return db;
    };
    const bounded = await pulled("bounded", bounds.dayEventsFrom);
    const [full, part] = await Promise.all([readModelOf(await pulled("every-event")), readModelOf(bounded)]);
    try {
      const openDayChecks = new Set(lastClosed ? [] : [0, 1, 2].map((c) => `check-${OPEN_DAY}-${c}`));
      // The same day, checks, tables, issues and caches; of the day's fold only which events it applied differs.
      const seen = (layer: ReadModelLayer) => {
        const { day, caches, ...rest } = screens(layer, openDayChecks, dayHorizon(plan)!);
        const { appliedEventIds: _applied, ...state } = day;
        const { business_day_events: _events, ...others } = caches;
        return { state, others, ...rest };
      };
      const expected = seen(full);
      expect(expected.state).toMatchObject(lastClosed ? { status: "closed", closedAt: dayIso(OPEN_DAY, 23) } : { status: "open", currentBusinessDayId: dayIdOf(OPEN_DAY) });
      expect(seen(part)).toEqual(expected);
      const dayEvents = (await bounded.allDocs({})).rows.map((r) => r.id).filter((i) => i.startsWith("business-day-event:")).sort();
      expect(dayEvents).toEqual(
        lastClosed
          ? [`business-day-event:dayclose-${OPEN_DAY}`, dayIdOf(OPEN_DAY)]
          : [`business-day-event:dayclose-${OPEN_DAY - 1}`, dayIdOf(OPEN_DAY - 1), dayIdOf(OPEN_DAY)],
      );
    } finally {
      await Promise.all([full.stop(), part.stop()]);
    }
  });

  it("a start reads the hub's business-day events once for its plan and its bounds, and again once the hub took a write", async () => {
    const hub = await storeOf(history());
    const reads = countDayEventReads(hub);
    const plan = await readDayPlan(hub, null);
    const bounds = await primaryDayBounds(hub, plan);
    expect(reads()).toBe(1);
    await hub.put(dayEvent(`dayclose-${OPEN_DAY}`, "business_day_closed", dayIso(OPEN_DAY, 23), dayIdOf(OPEN_DAY)) as PouchDoc);
    const after = await readDayPlan(hub, null);
    expect(after).toMatchObject({ kind: "closed", since: dayIso(OPEN_DAY, 23) });
    // The closed day's bounds come from the events as they now stand: its own opening, not the day before's.
    expect(await primaryDayBounds(hub, after)).toMatchObject({ dayEventsFrom: shifted(dayIso(OPEN_DAY, 8)) });
    expect(reads()).toBe(2);
    expect(bounds.dayEventsFrom).toBe(shifted(dayIso(OPEN_DAY - 1, 8)));
  });

  it.each<[string, DayPlan, boolean]>([
    ["a closed day pulls from its close on, so the next day's documents come in", { kind: "closed", since: dayIso(2, 23) }, true],
    ["no day ever opened pulls everything", { kind: "closed" }, false],
  ])("%s", async (_name, plan, bounded) => {
    const selector = primaryPullSelector(plan);
    expect(selector !== null).toBe(bounded);
    if (selector === null) return;
    const hub = await storeOf(history());
    const master = memoryDb("after-close");
    await initialReplication(master, hub, undefined, selector);
    const ids = new Set((await master.allDocs({})).rows.map((r) => r.id));
    // Days 3 and 4 opened after that close: theirs are in, the days before are not; the day events all are.
    for (const c of [0, 1, 2]) {
      expect(ids.has(`check-event:check-3-${c}-open`)).toBe(true);
      expect(ids.has(`kitchen-ticket:check-4-${c}`)).toBe(true);
      expect(ids.has(`check-event:check-2-${c}-open`)).toBe(false);
      expect(ids.has(`order-check-1-${c}`)).toBe(false);
    }
    expect([...ids].filter((i) => i.startsWith("business-day-event:")).length).toBe(DAYS * 2 - 1);
  });

  // On a year of history the one pull from the beginning made the hub read its whole feed for the day's documents.
  it.each<[string, DayPlan]>([
    ["the open day", { kind: "open", dayId: dayIdOf(OPEN_DAY), openedAt: dayIso(OPEN_DAY, 8) }],
    ["no day open, after the last close", { kind: "closed", since: dayIso(OPEN_DAY - 1, 23) }],
  ])("%s: the business-day part starts where the day's pull may start, and both parts pull what the one pull from the beginning pulls", async (_name, plan) => {
    const hub = await storeOf(history());
    const parts = primaryPullParts(plan)!;
    const since = await primaryDaySince(hub, plan);
    expect(since).toBeDefined();
    const one = memoryDb("one");
    const split = memoryDb("split");
    await initialReplication(one, hub, undefined, primaryPullSelector(plan)!);
    await initialReplication(split, hub, undefined, parts.whole);
    await initialReplication(split, hub, undefined, parts.day, undefined, { since });
    const ids = async (db: PouchDatabase) => (await db.allDocs({})).rows.map((r) => r.id).sort();
    const expected = await ids(one);
    expect(expected).toContain(`check-event:check-${OPEN_DAY}-0-open`);
    expect(await ids(split)).toEqual(expected);
    const read = (await hub.changes({ since })).results.length;
    expect(read).toBeLessThan((await hub.changes({ since: 0 })).results.length / 2);
  });

  it("the primary's session pulls the open day from its hub before its attach ends; a browser's cloud database is pulled whole", async () => {
    const selectors: (Record<string, unknown> | undefined)[] = [];
    const h = harness({
      readAuthority: async () => null,
      startLiveSync: (o) => {
        selectors.push(o.pullSelector);
        return { cancel: () => undefined, stopped: async () => undefined, whenPushed: async () => undefined, getStatus: () => ({ state: "idle", lastError: null, lastProjectionError: null, docsPushed: 0, docsPulled: 0, docsDenied: 0, lastDenied: null, lastPushAt: null, pendingChanges: 0, pendingProjections: 0 }) };
      },
    });
    const hubTarget = { role: "primary", baseUrl: "http://127.0.0.1:5984", pairingKey: "secret-of-the-hub" };
    const web = { role: "primary", baseUrl: "https://cloud.test/db", pairingKey: null };
    await h.layer.attach(hubTarget);
    const store = h.remotes.get(hubTarget.baseUrl)!;
    await store.bulkDocs(history());
    await h.layer.attach({ ...hubTarget, pairingKey: "secret-again" });
    // The open day was pulled before the attach ended, the closed days were not.
    const held = new Set((await h.layer.registry.master.allDocs({})).rows.map((r) => r.id));
    expect(held.has(`check-event:check-${OPEN_DAY}-0-open`) && held.has("t1") && held.has("endday-0")).toBe(true);
    expect(held.has("check-event:check-0-0-open")).toBe(false);
    expect(held.has(dayIdOf(OPEN_DAY - 1)) && !held.has(dayIdOf(OPEN_DAY - 2))).toBe(true);
    // The settings reached their local store as a live pull would have brought them.
    expect((await h.layer.registry.local.get("settings")!.allDocs({})).rows.map((r) => r.id)).toContain("se-1");
    await h.layer.attach(web);
    await h.layer.detach();
    expect(selectors[0]).toBeUndefined();
    expect(selectors[1]).toEqual(primaryPullSelector({ kind: "open", dayId: dayIdOf(OPEN_DAY), openedAt: dayIso(OPEN_DAY, 8) }, shifted(dayIso(OPEN_DAY - 1, 8))));
    expect(selectors[2]).toBeUndefined();
  });
});

describe("a satellite's first attach", () => {
  it("brings the settings written before it paired into their local store (its printers and receipts were never seen)", async () => {
    const idle = { state: "idle" as const, lastError: null, lastProjectionError: null, docsPushed: 0, docsPulled: 0, docsDenied: 0, lastDenied: null, lastPushAt: null, pendingChanges: 0, pendingProjections: 0 };
    const h = harness({ readAuthority: async () => null, startLiveSync: () => ({ cancel: () => undefined, stopped: async () => undefined, whenPushed: async () => undefined, getStatus: () => idle }) });
    const target = { role: "secondary", baseUrl: "http://198.18.0.1:5984", pairingKey: "key-of-the-pairing" };
    const hub = memoryDb("hub-of-the-primary");
    expect((await hub.bulkDocs(history())).filter((r) => !("ok" in r))).toEqual([]);
    h.remotes.set(target.baseUrl, hub);
    await h.layer.attach(target);
    const local = (await h.layer.registry.local.get("settings")!.allDocs({ include_docs: true })).rows;
    expect(local.map((r) => r.id)).toContain("se-1");
    // As its local store keeps them: without the master's own members.
    expect(local.find((r) => r.id === "se-1")!.doc).not.toHaveProperty("db_name");
    await h.layer.detach();
  });
});

describe("a satellite's day pull from the close before its day", () => {
  /** The ids a pull of the plan's day brings in, and how many changes the hub had to read after the plan's start. */
  async function dayPull(hub: PouchDatabase, plan: DayPlan, since?: number | string) {
    const daily = memoryDb("daily");
    await initialReplication(daily, hub, undefined, dayPullSelector(plan), undefined, since === undefined ? {} : { since });
    const ids = (await daily.allDocs({})).rows.map((r) => r.id).sort();
    const read = (await hub.changes({ since: since ?? 0 })).results.length;
    return { ids, read };
  }

  it.each<[string, DayPlan]>([
    ["the open day", { kind: "open", dayId: dayIdOf(OPEN_DAY), openedAt: dayIso(OPEN_DAY, 8) }],
    ["after a close, the next opening", { kind: "closed", since: dayIso(OPEN_DAY - 1, 23) }],
  ])("%s: the same documents as a pull of the whole history, from a part of it", async (_name, plan) => {
    const docs = history();
    // Beside the history, what the next day's pull must bring: an opening after the last close.
    if (plan.kind === "closed") docs.push(dayEvent("dayopen-next", "business_day_opened", dayIso(OPEN_DAY, 9)) as PouchDoc);
    const hub = await storeOf(docs);
    const bounded = await withPullSince(hub, plan);
    expect(bounded.pullSince).toBeDefined();
    const whole = await dayPull(hub, plan);
    const part = await dayPull(hub, plan, bounded.pullSince);
    expect(part.ids).toEqual(whole.ids);
    expect(whole.ids.length).toBeGreaterThan(0);
    expect(part.read).toBeLessThan(whole.read / 3);
  });

  it("on a new primary's hub given the day before its history, the same documents as a pull of the whole history (the bound from the last close skipped the day's checks)", async () => {
    const plan: DayPlan = { kind: "open", dayId: dayIdOf(OPEN_DAY), openedAt: dayIso(OPEN_DAY, 8) };
    // A takeover writes today's opening and checks into its hub first; the old days come from the cloud after them.
    const todayFrom = dayIso(OPEN_DAY, 0);
    const ofToday = (d: PouchDoc) => [d.occurredAt, d.createdAt].some((t) => typeof t === "string" && t >= todayFrom);
    const docs = history();
    const hub = await storeOf(docs.filter(ofToday));
    expect((await hub.bulkDocs(docs.filter((d) => !ofToday(d)))).filter((r) => !("ok" in r))).toEqual([]);
    const bounded = await withPullSince(hub, plan);
    const whole = await dayPull(hub, plan);
    const part = await dayPull(hub, plan, bounded.pullSince);
    expect(whole.ids).toContain(`check-event:check-${OPEN_DAY}-2-open`);
    expect(part.ids).toEqual(whole.ids);
  });

  // Each attach and rollover read all of a year's 730 day events (400 KB) for the one close before its day.
  it.each<[string, DayPlan, (docs: PouchDoc[]) => PouchDoc[], boolean]>([
    ["the open day", { kind: "open", dayId: dayIdOf(OPEN_DAY), openedAt: dayIso(OPEN_DAY, 8) }, (d) => d, true],
    ["after the last close", { kind: "closed", since: dayIso(OPEN_DAY - 1, 23) }, (d) => d, true],
    ["after an earlier close", { kind: "closed", since: dayIso(1, 23) }, (d) => d, true],
    // The close before the open day reached the hub after the day's opening and checks.
    ["the open day, the close before it written late", { kind: "open", dayId: dayIdOf(OPEN_DAY), openedAt: dayIso(OPEN_DAY, 8) }, (d) => {
      const late = `business-day-event:dayclose-${OPEN_DAY - 1}`;
      return [...d.filter((x) => x._id !== late), ...d.filter((x) => x._id === late)];
    }, true],
    ["a day opened long after the last close", { kind: "open", dayId: dayIdOf(40), openedAt: dayIso(40, 8) }, (d) => [...d, dayEvent("dayopen-40", "business_day_opened", dayIso(40, 8)) as PouchDoc], false],
    ["no day ever closed before it", { kind: "open", dayId: dayIdOf(0), openedAt: dayIso(0, 8) }, (d) => d, false],
  ])("%s: the bound from the last days' events is the one from all of them, without reading them all", async (_name, plan, shape, near) => {
    const hub = await storeOf(shape(history()));
    const reads = countDayEventReads(hub);
    const bounded = await withPullSince(hub, plan);
    expect(reads()).toBe(near ? 0 : 1);
    expect(bounded).toEqual(await withPullSinceFromAllDays(hub, plan));
    if (near) expect(bounded.pullSince).toBeDefined();
    expect(NEAR_DAYS_MS).toBeLessThan(Date.parse(dayIso(40, 8)) - Date.parse(dayIso(OPEN_DAY - 1, 23)));
  });

  it.each<[string, DayPlan]>([
    ["no day ever closed before it", { kind: "open", dayId: dayIdOf(0), openedAt: dayIso(0, 8) }],
    ["no day ever opened", { kind: "closed" }],
  ])("%s: pulls from the beginning", async (_name, plan) => {
    const hub = await storeOf(history());
    expect((await withPullSince(hub, plan)).pullSince).toBeUndefined();
  });
});
