import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { absorbDailyDatabase } from "..";
import { openRegistry, type LocalDatabaseRegistry, type PouchDatabase } from "../../../infrastructure/pouchdb";
import { memoryStorage } from "../../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";
import { CheckEventRepository } from "../../events";
import type { LooseEvent } from "../../../domain/events/upgrade";

let registry: LocalDatabaseRegistry;
beforeEach(() => {
  registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
});
afterEach(async () => {
  await registry.destroyAll().catch(() => undefined);
});

const { _rev, ...fixture } = COLLECTION_FIXTURES.check_events!.doc;
// Operation ids need eight characters at least.
const event = (op: string): LooseEvent => ({ ...(fixture as LooseEvent), _id: idOf(op), operationId: `takeover-${op}` });
const idOf = (op: string) => `check-event:takeover-${op}`;

async function present(db: PouchDatabase, ids: readonly string[]): Promise<string[]> {
  const { rows } = await db.allDocs({ keys: [...ids] });
  return rows.filter((r) => "value" in r && r.value !== undefined && !(r.value as { deleted?: boolean }).deleted).map((r) => r.id);
}

describe("takeover's absorption of the daily database", () => {
  it("lands a write made while a takeover absorbs the day's database in the master, not in a daily database closed after it", async () => {
    const daily = registry.enableDaily();
    await daily.put({ ...event("op-before"), _id: idOf("op-before") });
    const checks = new CheckEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
    // Sends at each step of the takeover: as it starts, while the day is copied into the master, as the old day's
    // database is destroyed; through the repository (the store of the moment) and through a handle kept from before.
    const sends: [string, Promise<unknown>][] = [];
    const send = (op: string) => sends.push([op, checks.append(event(op))]);
    const sendKept = (op: string) => sends.push([op, daily.put({ ...event(op), _id: idOf(op) })]);
    const masterBulk = registry.master.bulkDocs.bind(registry.master) as (...a: unknown[]) => Promise<unknown>;
    let copying = false;
    (registry.master as unknown as { bulkDocs: typeof masterBulk }).bulkDocs = (...a: unknown[]) => {
      if (!copying) {
        copying = true;
        send("op-copy");
        sendKept("op-copy-kept");
      }
      return masterBulk(...a);
    };
    const destroy = daily.destroy.bind(daily);
    (daily as unknown as { destroy: () => Promise<unknown> }).destroy = () => {
      send("op-destroy");
      sendKept("op-destroy-kept");
      return destroy();
    };
    const recreate = registry.recreateDaily.bind(registry);
    registry.recreateDaily = () => {
      const run = recreate();
      send("op-swap");
      return run;
    };
    const absorbing = absorbDailyDatabase(registry);
    send("op-start");
    expect(await absorbing).toBeGreaterThanOrEqual(1);

    const settled = await Promise.allSettled(sends.map(([, p]) => p));
    const outcomes = sends.map(([op], i) => [op, settled[i]!.status] as const);
    // Each held write settles; none is refused, as the register is the primary by the time they run.
    expect(outcomes.every(([, s]) => s === "fulfilled")).toBe(true);
    expect(outcomes.length).toBeGreaterThanOrEqual(5);
    const written = sends.map(([op]) => idOf(op));
    expect((await present(registry.master, [idOf("op-before"), ...written])).sort()).toEqual([idOf("op-before"), ...written].sort());
    expect(registry.daily).toBeNull();
    expect(registry.storeFor("check_events")).toBe(registry.master);

    // After it, a write through the old handle is refused at once instead of landing where nothing sends it.
    await expect(daily.put({ ...event("op-after"), _id: idOf("op-after") })).rejects.toThrow(/database is (destroyed|closed)/);
    await checks.append(event("op-after-repo"));
    expect(await present(registry.master, [idOf("op-after-repo")])).toEqual([idOf("op-after-repo")]);
  });

  it("keeps the held writes in the daily database when the copy is incomplete, for the next attempt", async () => {
    const daily = registry.enableDaily();
    await daily.put({ ...event("op-before"), _id: idOf("op-before") });
    const checks = new CheckEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
    const master = registry.master as unknown as { bulkDocs: (...a: unknown[]) => Promise<unknown> };
    const masterBulk = master.bulkDocs.bind(registry.master);
    let held: Promise<unknown> | null = null;
    master.bulkDocs = async (req: unknown) => {
      held ??= checks.append(event("op-held"));
      const docs = (req as { docs: { _id: string }[] }).docs;
      return docs.map((d) => ({ id: d._id, error: "forbidden", name: "forbidden", reason: "hayır", status: 403 }));
    };
    await expect(absorbDailyDatabase(registry)).rejects.toThrow("Devralma aktarımında");
    await held;
    expect(registry.daily).toBe(daily);
    expect((await present(daily, [idOf("op-before"), idOf("op-held")])).sort()).toEqual([idOf("op-before"), idOf("op-held")]);
    master.bulkDocs = masterBulk;
    expect(await absorbDailyDatabase(registry)).toBe(2);
    expect((await present(registry.master, [idOf("op-before"), idOf("op-held")])).sort()).toEqual([idOf("op-before"), idOf("op-held")]);
  });
});
