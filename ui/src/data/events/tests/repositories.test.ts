import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  BusinessDayEventRepository,
  CheckEventBatchError,
  CheckEventIdempotencyCollisionError,
  CheckEventRepository,
  MarketplaceEventRepository,
  StoredOperationIds,
  StockEventReader,
} from "..";
import { openRegistry, type LocalDatabaseRegistry } from "../../../infrastructure/pouchdb";
import { memoryStorage } from "../../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";
import type { LooseEvent } from "../../../domain/events/upgrade";

let registry: LocalDatabaseRegistry;
let scope: { tenantId: string; locationId: string; currency?: string } | null;
let checks: CheckEventRepository;

beforeEach(() => {
  registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
  scope = { tenantId: "org-1", locationId: "store-1" };
  checks = new CheckEventRepository(registry, () => scope);
});
afterEach(() => registry.destroyAll());

/** A version-2 line event of `check` under operation `op`, from the shared fixture (no `_rev`). */
function lineEvent(op: string, check = "check-1", extra: Record<string, unknown> = {}): LooseEvent {
  const { _rev, ...doc } = COLLECTION_FIXTURES.check_events!.doc;
  return { ...(doc as LooseEvent), _id: `check-event:${op}`, operationId: op, aggregateId: check, ...extra };
}
const opened = (op: string, payload: Record<string, unknown>, extra: Record<string, unknown> = {}): LooseEvent =>
  lineEvent(op, "check-2", { eventType: "ticket_opened", payload: { tableId: "t1", ownerId: "ali", checkNo: "T-1", ...payload }, ...extra });

describe("check-event repository", () => {
  it("records an event once; the same content again is already recorded, other content under its id collides", async () => {
    expect(await checks.append(lineEvent("op-aaaa1"))).toMatchObject({ alreadyRecorded: false, event: { _rev: expect.any(String) } });
    expect(await checks.append(lineEvent("op-aaaa1"))).toMatchObject({ alreadyRecorded: true });
    const collision = checks.append(lineEvent("op-aaaa1", "check-9"));
    await expect(collision).rejects.toBeInstanceOf(CheckEventIdempotencyCollisionError);
    await expect(collision).rejects.toThrow(
      'IDEMPOTENCY_COLLISION: operationId "op-aaaa1" daha önce farklı bir olay için kullanılmış (mevcut: ticket_line_added/check-1, yeni: ticket_line_added/check-9).',
    );
  });

  it.each([
    { name: "v2 without identity takes the scope", scoped: true, event: () => lineEvent("op-bbbb1", "check-1", { tenantId: undefined, locationId: undefined, currency: undefined }), want: { tenantId: "org-1", locationId: "store-1", currency: "TRY" } },
    { name: "v2 without a session takes the defaults", scoped: false, event: () => lineEvent("op-bbbb2", "check-1", { tenantId: undefined, locationId: undefined, currency: undefined }), want: { tenantId: "local", locationId: "local", currency: "TRY" } },
    { name: "an opening gets its channel from the payload", scoped: true, event: () => opened("op-bbbb3", { channel: "quick" }), want: { channel: "quick" } },
    { name: "an opening without one is at a table", scoped: true, event: () => opened("op-bbbb4", {}), want: { channel: "table" } },
    { name: "v1 is upgraded with the scope, lira to kuruş", scoped: true, event: () => lineEvent("op-bbbb5", "check-1", { schemaVersion: 1, tenantId: undefined, locationId: undefined, currency: undefined, payload: { ...lineEvent("x").payload, unitPrice: 12.5 } }), want: { schemaVersion: 2, tenantId: "org-1", payload: expect.objectContaining({ unitPrice: 1250 }) } },
  ])("upgrades before writing: $name", async ({ scoped, event, want }) => {
    if (!scoped) scope = null;
    const raw = Object.fromEntries(Object.entries(event()).filter(([, v]) => v !== undefined)) as LooseEvent;
    const { event: written } = await checks.append(raw);
    expect(await registry.master.get(written._id)).toMatchObject(want);
  });

  it("appends a mixed batch with one read and one write, results in input order", async () => {
    await checks.append(lineEvent("op-cccc2"));
    const results = await checks.appendBatch([lineEvent("op-cccc1"), lineEvent("op-cccc2"), lineEvent("op-cccc3")]);
    expect(results.map((r) => [r.event.operationId, r.alreadyRecorded])).toEqual([
      ["op-cccc1", false], ["op-cccc2", true], ["op-cccc3", false],
    ]);
    expect(await checks.appendBatch([])).toEqual([]);
    await expect(checks.appendBatch([lineEvent("op-cccc4"), lineEvent("op-cccc2", "check-7")])).rejects.toBeInstanceOf(CheckEventIdempotencyCollisionError);
    expect(await checks.getByOperationId("op-cccc4")).toBeNull();
  });

  it("takes the guard's read of a batch's ids instead of reading them again, only when it was made on the same store", async () => {
    await checks.append(lineEvent("op-ffff2"));
    const reads: string[] = [];
    const get = registry.master.get.bind(registry.master);
    registry.master.get = ((id: string, ...rest: never[]) => (reads.push(id), get(id, ...rest))) as typeof registry.master.get;
    const stored = await checks.storedOperationIds(["op-ffff1", "op-ffff2"]);
    expect([...stored]).toEqual(["op-ffff2"]);
    reads.length = 0;
    const results = await checks.appendBatch([lineEvent("op-ffff1"), lineEvent("op-ffff2")], stored);
    expect(results.map((r) => [r.event.operationId, r.alreadyRecorded])).toEqual([["op-ffff1", false], ["op-ffff2", true]]);
    expect(reads).toEqual([]);
    // A read older than another write of the same id: the write conflicts and is settled as append settles it.
    const stale = await checks.storedOperationIds(["op-ffff3", "op-ffff4"]);
    await checks.appendBatch([lineEvent("op-ffff3"), lineEvent("op-ffff4")]);
    expect((await checks.appendBatch([lineEvent("op-ffff3")], stale))[0]).toMatchObject({ alreadyRecorded: true });
    await expect(checks.appendBatch([lineEvent("op-ffff4", "check-9")], stale)).rejects.toBeInstanceOf(CheckEventIdempotencyCollisionError);
    // Any other set, or a read of another store (a day's database replaced since), is read again.
    const other = new StoredOperationIds(registry.local.get("settings")!, new Map([["check-event:op-ffff5", null]]));
    for (const given of [other, new Set<string>()]) {
      reads.length = 0;
      await checks.appendBatch([lineEvent("op-ffff5")], given);
      expect(reads).toEqual(["check-event:op-ffff5"]);
    }
  });

  it("fails the batch on a write error that is no conflict, naming the event", async () => {
    registry.master.bulkDocs = async (docs) => docs.map((d) => ({ id: d._id, error: "forbidden", reason: "kapalı" }));
    const batch = checks.appendBatch([lineEvent("op-dddd1")]);
    await expect(batch).rejects.toBeInstanceOf(CheckEventBatchError);
    await expect(batch).rejects.toThrow("check_events toplu yazımı başarısız: check-event:op-dddd1");
  });

  it("reads by operation id, by check and the whole stream, and tells the guard which ids are stored", async () => {
    await checks.appendBatch([lineEvent("op-eeee1"), lineEvent("op-eeee2", "check-2"), lineEvent("op-eeee3")]);
    expect((await checks.listForAggregate("check-1")).map((e) => e.operationId).sort()).toEqual(["op-eeee1", "op-eeee3"]);
    expect(await checks.listAll()).toHaveLength(3);
    expect(await checks.getByOperationId("op-eeee2")).toMatchObject({ aggregateId: "check-2" });
    expect([...(await checks.storedOperationIds(["op-eeee1", "op-zzzz9"]))]).toEqual(["op-eeee1"]);
  });
});

const dayEvent = (op: string, eventType: string, payload: Record<string, unknown>, minute: number): LooseEvent => ({
  _id: `business-day-event:${op}`, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1,
  operationId: op, terminalId: "T1", actorId: "ali", occurredAt: `2026-04-01T09:${String(minute).padStart(2, "0")}:00.000Z`,
  eventType, payload,
});

describe("business-day event repository", () => {
  it("upgrades, records once and folds only what changed; a replaced store is read afresh", async () => {
    const days = new BusinessDayEventRepository(registry, () => scope);
    expect((await days.resolveCurrentState()).status).toBe("none");
    const first = await days.append(dayEvent("day-open-1", "business_day_opened", { label: "2026-04-01" }, 0));
    expect(first.event).toMatchObject({ schemaVersion: 2, tenantId: "org-1", locationId: "store-1" });
    expect((await days.append(dayEvent("day-open-1", "business_day_opened", { label: "başka" }, 1))).alreadyRecorded).toBe(true);
    const open = await days.resolveCurrentState();
    expect(open).toMatchObject({ status: "open", currentBusinessDayId: "business-day-event:day-open-1" });
    expect(await days.resolveCurrentState()).toBe(open);
    await days.append(dayEvent("day-close-1", "business_day_closed", { targetOpenEventId: "business-day-event:day-open-1", openCheckCount: 0 }, 5));
    expect((await days.resolveCurrentState()).status).toBe("closed");

    // The daily database opens while a call reads the master: the call ends on the daily store's state.
    const realAllDocs = registry.master.allDocs.bind(registry.master);
    registry.master.allDocs = async (opts) => {
      registry.enableDaily();
      return realAllDocs(opts);
    };
    expect((await days.resolveCurrentState()).status).toBe("none");
    await days.append(dayEvent("day-open-2", "business_day_opened", { label: "2026-04-02" }, 7));
    expect((await days.resolveCurrentState()).status).toBe("open");
  });
});

describe("marketplace events and the stock reader", () => {
  it("a marketplace event twice is recorded once; the stock reader counts invalid documents", async () => {
    const market = new MarketplaceEventRepository(registry);
    const { _rev, ...event } = COLLECTION_FIXTURES.marketplace_events!.doc;
    expect((await market.append(event as LooseEvent)).alreadyRecorded).toBe(false);
    expect((await market.append(event as LooseEvent)).alreadyRecorded).toBe(true);
    const { _rev: _s, ...stock } = COLLECTION_FIXTURES.stock_events!.doc;
    await registry.master.bulkDocs([stock as LooseEvent, { ...(stock as LooseEvent), _id: "stock-event:op-bozuk1", payload: {} }]);
    const read = await new StockEventReader(registry).listAll();
    expect(read.events).toHaveLength(1);
    expect(read.invalid).toBe(1);
  });
});
