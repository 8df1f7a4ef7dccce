import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  BACKUP_FILE,
  BACKUP_TEXTS,
  bootstrapFromMaster,
  loadApplicationData,
  projectChanges,
  readBackup,
  restoreFromBackup,
  syncToLocal,
  writeBackup,
  type BackupFiles,
} from "..";
import { openRegistry, type LocalDatabaseRegistry, type PouchDoc } from "../../../infrastructure/pouchdb";
import { memoryStorage } from "../../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";

let registry: LocalDatabaseRegistry;
beforeEach(() => {
  registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
});
afterEach(() => registry.destroyAll());

const doc = (collection: string, id: string, extra: Record<string, unknown> = {}): PouchDoc => {
  const { _rev, ...d } = COLLECTION_FIXTURES[collection]!.doc;
  return { ...d, _id: id, ...extra } as PouchDoc;
};
function files(initial: Record<string, string> = {}): BackupFiles & { saved: Map<string, string> } {
  const saved = new Map(Object.entries(initial));
  return {
    saved,
    write: async (n, t) => void saved.set(n, t),
    read: async (n) => saved.get(n) ?? "",
    exists: async (n) => saved.has(n),
  };
}
const backupOf = (docs: PouchDoc[]) => files({ [BACKUP_FILE]: JSON.stringify({ database: "alldata", docs }) });
const local = (c: "settings" | "credits" | "cashbox_categories") => registry.local.get(c)!;
const ids = async (db = registry.master) => (await db.allDocs({})).rows.map((r) => r.id);

describe("backup and restore", () => {
  it("writes every master document but the design documents, and restores them into an empty master", async () => {
    await registry.master.bulkDocs([doc("tables", "t1"), doc("cashbox", "cb1"), { _id: "_design/idx", views: {} }]);
    const f = files();
    await writeBackup(registry, f);
    const written = JSON.parse(f.saved.get(BACKUP_FILE)!);
    expect(written.database).toBe("alldata");
    expect(written.docs.map((d: PouchDoc) => d._id)).toEqual(["cb1", "t1"]);
    await registry.master.put(doc("tables", "t2"));
    expect(await restoreFromBackup(registry, f)).toEqual({ docsRestored: 2 });
    expect(await ids()).toEqual(["cb1", "t1"]);
  });

  it.each([
    { name: "a missing file", f: () => files(), text: BACKUP_TEXTS.missing(BACKUP_FILE) },
    { name: "no docs list", f: () => files({ [BACKUP_FILE]: JSON.stringify({ database: "alldata", docs: {} }) }), text: BACKUP_TEXTS.malformed(BACKUP_FILE) },
    { name: "no JSON", f: () => files({ [BACKUP_FILE]: "{" }), text: BACKUP_TEXTS.malformed(BACKUP_FILE) },
  ])("refuses $name", async ({ f, text }) => {
    await expect(readBackup(f())).rejects.toThrow(text);
  });

  it("stops before touching the master on a document of an unknown collection", async () => {
    await registry.master.put(doc("tables", "t1"));
    await expect(restoreFromBackup(registry, backupOf([doc("tables", "t2"), { ...doc("tables", "x"), db_name: "yok" }]))).rejects.toThrow(/yok/);
    expect(await ids()).toEqual(["t1"]);
  });

  it("a refused document leaves the master empty and reports it", async () => {
    const master = registry.master;
    const realRecreate = registry.recreateMaster.bind(registry);
    registry.recreateMaster = async () => {
      const db = await realRecreate();
      const bulk = db.bulkDocs.bind(db);
      // PouchDB's own bulk write calls the member again: only the outer call refuses.
      let depth = 0;
      db.bulkDocs = async (docs) => {
        if (depth > 0) return bulk(docs);
        depth++;
        const written = await bulk(docs.filter((d) => d._id !== "t2")).finally(() => depth--);
        return [...written, { id: "t2", error: "forbidden", reason: "reddedildi" }];
      };
      return db;
    };
    await master.put(doc("tables", "t1"));
    await expect(restoreFromBackup(registry, backupOf([doc("tables", "t1"), doc("tables", "t2"), doc("tables", "t3")]))).rejects.toThrow(
      BACKUP_TEXTS.partial(1, 3, "reddedildi"),
    );
    expect(await ids()).toEqual([]);
  });
});

describe("bootstrap", () => {
  it.each([
    { name: "a master with restaurant data is loaded", master: [doc("tables", "t1"), doc("cashbox_categories", "k1")], backup: true, status: "loaded" },
    { name: "a master of settings only, without a backup, is a fresh install", master: [doc("settings", "s1")], backup: false, status: "empty-fresh-install" },
    { name: "a master of settings only is restored from the backup", master: [doc("settings", "s1")], backup: true, status: "restored-from-backup" },
  ])("$name", async ({ master, backup, status }) => {
    await registry.master.bulkDocs(master);
    const snapshots: unknown[] = [];
    const f = backup ? backupOf([doc("tables", "t9"), doc("cashbox_categories", "k9")]) : files();
    const result = await bootstrapFromMaster(registry, f, { onSnapshot: (s) => snapshots.push(s) });
    expect(result.status).toBe(status);
    expect(snapshots).toHaveLength(1);
    if (status === "restored-from-backup") {
      expect(result).toEqual({ status, docsRestored: 2, thenLoaded: 1, errorCount: 0 });
      expect(await ids(local("cashbox_categories"))).toEqual(["k9"]);
    }
    if (status === "loaded") expect(result).toEqual({ status, docsWritten: 1, errorCount: 0 });
  });
});

describe("projection into the local stores", () => {
  it("start-up keeps settings and credits; a re-sync projects them too, but never the server settings", async () => {
    await local("settings").put({ _id: "s1", own: "yerel" });
    await registry.master.bulkDocs([
      doc("settings", "s1", { description: "master" }), doc("settings", "srv", { key: "ServerSettings" }),
      doc("cashbox_categories", "k1"), doc("tables", "t1"), { _id: "plain" },
    ]);
    const start = await loadApplicationData(registry, (await registry.master.allDocs({ include_docs: true })).rows.map((r) => r.doc!));
    expect(start).toMatchObject({ attempted: 5, written: 1, skipped: 4, errors: [] });
    expect(await local("settings").get("s1")).not.toHaveProperty("description");
    expect(await syncToLocal(registry)).toMatchObject({ written: 2, skipped: 3 });
    const s1 = await local("settings").get("s1");
    expect(s1).toMatchObject({ own: "yerel", description: "master" });
    expect(s1).not.toHaveProperty("db_name");
    expect(await ids(local("settings"))).toEqual(["s1"]);
  });

  it("a pulled batch merges over the local copy, and a deletion of an id the batch re-creates is skipped", async () => {
    await local("cashbox_categories").put({ _id: "k1", onlyLocal: 1, name: "eski" });
    await local("credits").put({ _id: "cr-gone", points: 1 });
    const outcome = await projectChanges(
      [
        { _id: "k1", _rev: "9-x", _deleted: true },
        doc("cashbox_categories", "k1", { name: "yeni", db_seq: 4 }),
        { _id: "cr-gone", _rev: "2-y", _deleted: true },
        doc("settings", "srv", { key: "ServerSettings" }),
      ],
      registry,
    );
    expect(outcome).toMatchObject({ attempted: 4, written: 1, skipped: 2, errors: [], failed: [] });
    expect(await local("cashbox_categories").get("k1")).toMatchObject({ onlyLocal: 1, name: "yeni" });
    expect(await ids(local("credits"))).toEqual([]);
    expect(await ids(local("settings"))).toEqual([]);
  });

  it("a master copy read before the page's later change never takes it back out of the local store, on either path", async () => {
    const at = (s: number) => `2026-03-31T08:00:0${s}.000Z`;
    const paths = {
      pulled: (d: PouchDoc) => projectChanges([d], registry),
      resync: async (d: PouchDoc) => (await registry.master.put(d), syncToLocal(registry, "settings")),
    };
    for (const [path, project] of Object.entries(paths)) {
      const id = `pt-${path}`;
      await local("settings").put({ _id: id, key: "PaymentTerminal", value: { devices: ["CSN-1"] }, updatedAt: at(2) });
      await project(doc("settings", id, { key: "PaymentTerminal", value: { devices: [] }, updatedAt: at(1) }));
      expect((await local("settings").get(id)) as unknown, path).toMatchObject({ value: { devices: ["CSN-1"] }, updatedAt: at(2) });
      // A later master copy still comes through.
      const master = await registry.master.get(id).catch(() => null);
      await project(doc("settings", id, { ...(master ? { _rev: master._rev } : {}), key: "PaymentTerminal", value: { devices: ["CSN-2"] }, updatedAt: at(3) }));
      expect((await local("settings").get(id)) as unknown, path).toMatchObject({ value: { devices: ["CSN-2"] }, updatedAt: at(3) });
    }
  });
});
