import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { GATEWAY_TEXTS, LegacyDataService, putDocRefusal } from "..";
import { openRegistry, type LocalDatabaseRegistry, type PouchDatabase } from "../../../infrastructure/pouchdb";
import { logSnapshot, resetLog } from "../../../infrastructure/log";
import { installPlatformRuntime, resetPlatformRuntime, systemRuntime } from "../../../infrastructure/runtime";
import { memoryStorage } from "../../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";

const NOW = "2026-04-01T09:00:00.000Z";
let registry: LocalDatabaseRegistry;
let gw: LegacyDataService;

beforeEach(() => {
  installPlatformRuntime(systemRuntime());
  registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
  gw = new LegacyDataService({ registry, now: () => NOW });
});
afterEach(async () => {
  await registry.destroyAll();
  resetLog();
  resetPlatformRuntime();
});

/** A collection fixture's own members, without the ids and the stamp. */
function own(collection: string, extra: Record<string, unknown> = {}) {
  const { _id, _rev, db_name, schemaVersion, createdAt, updatedAt, deviceId, tenantId, ...rest } = COLLECTION_FIXTURES[collection]!.doc;
  return { ...rest, ...extra };
}
const stored = (collection: string, id: string, extra: Record<string, unknown> = {}) => {
  const { _rev, ...doc } = COLLECTION_FIXTURES[collection]!.doc;
  return { ...doc, _id: id, ...extra };
};
const settings = () => registry.local.get("settings")!;
function failing(db: PouchDatabase, method: "put" | "remove" | "upsert" | "post", times = Infinity) {
  const real = (db[method] as (...a: unknown[]) => Promise<unknown>).bind(db);
  let left = times;
  (db as unknown as Record<string, unknown>)[method] = (...a: unknown[]) =>
    left-- > 0 ? Promise.reject(new Error(`${method} kapalı`)) : real(...a);
}

describe("gateway writes", () => {
  it("stamps new documents: stamp members over the given fields, given fields over the type", async () => {
    const r = await gw.addData("tables", own("tables", { createdAt: "eski", tenantId: "baska", deviceId: "baska" }));
    expect(r.masterWrite).toEqual({ ok: true });
    const raw = await registry.master.get(r.doc!._id);
    expect(raw).toMatchObject({ db_name: "tables", db_seq: 0, schemaVersion: 1, createdAt: NOW, updatedAt: NOW, deviceId: "device-1", tenantId: "store-1" });
    expect(await gw.getData("tables", r.doc!._id)).not.toHaveProperty("db_seq");
  });

  it("refuses a write that fails its schema, or without a store id, before anything is written", async () => {
    await expect(gw.addData("tables", own("tables", { capacity: "dört" }))).rejects.toThrow(/şema ihlali/);
    const anonymous = new LegacyDataService({ registry: openRegistry({ deviceId: "d", tenantId: () => null }, memoryStorage()), now: () => NOW });
    await expect(anonymous.addData("tables", own("tables"))).rejects.toThrow(GATEWAY_TEXTS.noTenant);
    expect((await registry.master.allDocs({})).rows).toHaveLength(0);
  });

  it.each([
    { name: "rolled back", removeFails: false, text: GATEWAY_TEXTS.rolledBack },
    { name: "orphaned", removeFails: true, text: GATEWAY_TEXTS.orphaned },
  ])("a persistent add whose master write fails is $name", async ({ removeFails, text }) => {
    failing(registry.master, "put");
    if (removeFails) failing(settings(), "remove");
    const r = await gw.addData("settings", own("settings"));
    expect(r.masterWrite).toEqual({ ok: false, error: "put kapalı" });
    expect(r.localWrite).toEqual({ ok: false, error: text + "put kapalı" });
    expect((await settings().allDocs({})).rows).toHaveLength(removeFails ? 1 : 0);
  });

  it("a persistent add whose local write fails never tries the master", async () => {
    failing(settings(), "post");
    const r = await gw.addData("settings", own("settings"));
    expect(r.masterWrite).toEqual({ ok: false, error: GATEWAY_TEXTS.notTried });
    expect((await registry.master.allDocs({})).rows).toHaveLength(0);
  });

  it.each([
    { side: "local", failures: 1, expected: { ok: true } },
    { side: "local", failures: 2, expected: { ok: false, error: GATEWAY_TEXTS.divergedLocal + "upsert kapalı" } },
    { side: "master", failures: 2, expected: { ok: false, error: GATEWAY_TEXTS.divergedMaster + "upsert kapalı" } },
  ] as const)("a dual write failing $failures time(s) on the $side side reports it", async ({ side, failures, expected }) => {
    const { doc } = await gw.addData("settings", own("settings"));
    failing(side === "local" ? settings() : registry.master, "upsert", failures);
    const r = await gw.updateData("settings", doc!._id, { description: "yeni" });
    expect(side === "local" ? r.localWrite : r.masterWrite).toEqual(expected);
    expect(side === "local" ? r.masterWrite : r.localWrite).toEqual({ ok: true });
    const master = await registry.master.get(doc!._id);
    expect(master.description).toBe(side === "master" ? "" : "yeni");
    expect(master.db_name).toBe("settings");
  });

  it("refuses atomic creation on persistent collections and putDoc on the others; creates once", async () => {
    await expect(gw.getOrCreateData("settings", "s1", own("settings"))).rejects.toThrow(GATEWAY_TEXTS.atomicMasterOnly);
    await expect(gw.putDoc("tables", stored("tables", "t1"))).rejects.toThrow(putDocRefusal("tables"));
    await gw.getOrCreateData("tables", "t1", own("tables", { name: "ilk" }));
    const again = await gw.getOrCreateData("tables", "t1", own("tables", { name: "ikinci" }));
    expect(again).toMatchObject({ _id: "t1", name: "ilk" });
  });
});

describe("gateway reads", () => {
  it("skips an invalid document with the warning, reads a numeric PIN as 4 digits, and keeps db_name only when valid", async () => {
    await registry.master.bulkDocs([
      stored("users", "u1", { pincode: 7, db_seq: 3 }),
      stored("users", "u2", { pincode: "bozuk" }),
    ]);
    const users = await gw.getAllData("users");
    expect(users.map((u) => [u._id, u.pincode])).toEqual([["u1", "0007"]]);
    expect(users[0]).not.toHaveProperty("db_seq");
    expect(logSnapshot().map((e) => e.message)).toEqual([expect.stringMatching(/^\[LegacyDataService\.getAllData\] belge atlandı: \[users u2\]/)]);
    await expect(gw.getData("users", "u2")).rejects.toThrow(/şema ihlali/);
    expect(logSnapshot().at(-1)?.message).toMatch(/^\[LegacyDataService\.getData\] belge reddedildi: /);
  });

  it("getAllBy matches by strict equality; a missing member never matches", async () => {
    await registry.master.bulkDocs([stored("checks", "c1"), stored("checks", "c2", { table_id: "t2" }), stored("checks", "c3", { table_id: 1 })]);
    expect((await gw.getAllBy("checks", { table_id: "t1" })).map((d) => d._id)).toEqual(["c1"]);
    expect(await gw.getAllBy("checks", { tableId: undefined })).toEqual([]);
  });

  it("reads a collection past one page: 25,000 documents all come back, in id order", async () => {
    const docs = Array.from({ length: 25_000 }, (_, i) => stored("cashbox", `cb-${String(i).padStart(5, "0")}`));
    await registry.master.bulkDocs([...docs, stored("tables", "zz-other")]);
    const all = await gw.getAllData("cashbox");
    expect(all).toHaveLength(25_000);
    expect(all[24_999]!._id).toBe("cb-24999");
  }, 60_000);

  it("reports the revisions of both sides, leaving out unknown ids", async () => {
    const { doc } = await gw.addData("settings", own("settings"));
    await gw.removeData("settings", doc!._id, { stores: ["local"] });
    const revs = await gw.getStoreRevisions("settings", [doc!._id, doc!._id, "yok"]);
    expect([...revs.keys()]).toEqual([doc!._id]);
    expect(revs.get(doc!._id)).toEqual({ master: expect.stringMatching(/^1-/) });
    expect(await gw.getStoreRevisions("settings", [])).toEqual(new Map());
  });
});

describe("gateway removals", () => {
  it("removes by expected revision: a stale revision or a missing document counts as done and leaves the store alone", async () => {
    await registry.master.put(stored("tables", "t1"));
    const rev = (await registry.master.get("t1"))._rev!;
    const stale = await gw.removeData("tables", "t1", { expectedRevs: { master: "1-00000000000000000000000000000000" } });
    expect(stale.masterWrite).toEqual({ ok: true });
    expect((await registry.master.get("t1"))._rev).toBe(rev);
    const refused = await gw.removeData("tables", "t1", { expectedRevs: { master: rev }, shouldRemove: () => false });
    expect(refused.masterWrite).toEqual({ ok: true });
    await gw.removeData("tables", "t1", { expectedRevs: { master: rev }, shouldRemove: (d) => d.name === "Masa 1" });
    expect(await gw.getData("tables", "t1")).toBeNull();
    expect((await gw.removeData("tables", "t1", () => true)).masterWrite).toEqual({ ok: true });
  });

  it("removeAll writes every matching document back as deleted", async () => {
    await registry.master.bulkDocs([stored("checks", "c1"), stored("checks", "c2"), stored("checks", "c3", { table_id: "t9" })]);
    await gw.removeAll("checks", { table_id: "t1" });
    expect((await gw.getAllData("checks")).map((d) => d._id)).toEqual(["c3"]);
  });
});
