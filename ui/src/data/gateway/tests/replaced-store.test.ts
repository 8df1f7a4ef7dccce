// Every writer of the day's database, with the handle it took replaced under its write by a rollover.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LegacyDataService, REPLACED_STORE_TEXT } from "..";
import { BusinessDayEventRepository, MarketplaceEventRepository } from "../../events";
import { openRegistry, type LocalDatabaseRegistry } from "../../../infrastructure/pouchdb";
import { memoryStorage } from "../../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";
import { replaceDailyOnWrite } from "../../../testing/day-swap";
import type { LooseEvent } from "../../../domain/events/upgrade";

let registry: LocalDatabaseRegistry;
beforeEach(() => {
  registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
  registry.enableDaily();
});
afterEach(() => registry.destroyAll());

const fixture = (collection: string): LooseEvent => {
  const { _rev, ...doc } = COLLECTION_FIXTURES[collection]!.doc;
  return doc as LooseEvent;
};

/** Each writer writes one document and gives its id; a refusal is thrown, whatever form the writer reports it in. */
const WRITERS: [string, (r: LocalDatabaseRegistry) => Promise<string>][] = [
  ["a business-day event", async (r) => (await new BusinessDayEventRepository(r, () => null).append(fixture("business_day_events"))).event._id],
  ["a marketplace event", async (r) => (await new MarketplaceEventRepository(r).append(fixture("marketplace_events"))).event._id],
  [
    "a cash-box entry through the gateway",
    async (r) => {
      const { _id, db_name, schemaVersion, createdAt, updatedAt, deviceId, tenantId, ...fields } = fixture("cashbox");
      const written = await new LegacyDataService({ registry: r, now: () => "2026-04-01T09:00:00.000Z" }).addData("cashbox", fields);
      if (!written.masterWrite.ok) throw new Error(written.masterWrite.error);
      return String(written.doc?._id);
    },
  ],
];

// A write through a handle kept across the daily swap was refused with the raw "database is destroyed".
describe("a write whose day's database was replaced under it", () => {
  it.each(WRITERS)("%s lands once in the new day's database after one replacement", async (_name, write) => {
    replaceDailyOnWrite(registry, 1);
    const before = registry.daily;
    const id = await write(registry);
    expect(registry.daily).not.toBe(before);
    const { rows } = await registry.daily!.allDocs({});
    expect(rows.map((row) => row.id)).toEqual([id]);
  });

  it.each(WRITERS)("%s replaced twice is refused with a reason staff can read, and the next write lands", async (_name, write) => {
    replaceDailyOnWrite(registry, 2);
    await expect(write(registry)).rejects.toThrow(new Error(REPLACED_STORE_TEXT));
    const id = await write(registry);
    expect((await registry.daily!.allDocs({})).rows.map((row) => row.id)).toEqual([id]);
  });
});
