import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  CLOUD_TARGET_TEXTS,
  DESTROY_FAILED_TEXT,
  bearerFor,
  hubAddressOf,
  initialReplication,
  isLocalOnlyAddress,
  openHubRemote,
  openRegistry,
  reconcilePushOnce,
  setCloudSyncTarget,
  type PouchDatabase,
} from "../..";
import { MemoryPouch, memoryDb, memoryStorage, refusing } from "../../../../testing/pouch-fixtures";
import { installPlatformRuntime, resetPlatformRuntime, systemRuntime } from "../../../runtime";

const Pouch = MemoryPouch;
const memory = memoryDb;
const storage = memoryStorage;
const identity = { deviceId: "device-1", tenantId: () => "tenant-1" };

beforeEach(() => installPlatformRuntime(systemRuntime()));
afterEach(() => {
  setCloudSyncTarget(null);
  resetPlatformRuntime();
});

describe("local database registry", () => {
  it("opens the master and the persistent copies and keeps business-day collections in the daily database while open", async () => {
    const reg = openRegistry(identity, storage());
    expect([...reg.local.keys()]).toEqual(["credits", "cashbox_categories", "settings"]);
    expect(reg.storeFor("checks")).toBe(reg.master);
    const daily = reg.enableDaily();
    expect(reg.enableDaily()).toBe(daily);
    expect(reg.storeFor("check_events")).toBe(daily);
    expect(reg.storeFor("products")).toBe(reg.master);
    await reg.disableDaily();
    expect(reg.daily).toBeNull();
    expect(reg.storeFor("checks")).toBe(reg.master);
    await reg.destroyAll();
  });

  it("destroys the rest past a failure and names every failed one", async () => {
    const reg = openRegistry(identity, storage());
    const boom = new Error("kilitli");
    for (const name of ["credits", "settings"] as const) reg.local.get(name)!.destroy = () => Promise.reject(boom);
    const err = await reg.destroyAll().catch((e: unknown) => e as Error);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(`${DESTROY_FAILED_TEXT}credits, settings`);
    expect((err as Error).cause).toBe(boom);
  });
});

describe("remote addresses", () => {
  it.each([
    ["http://localhost:5984/x", null],
    ["http://[::1]:5984/x", null],
    ["https://cloud.example/db/", null],
    ["http://192.168.1.5:5984/x", CLOUD_TARGET_TEXTS.scheme],
    ["https://u:p@cloud.example/db", CLOUD_TARGET_TEXTS.credentials],
  ])("cloud target %s", (url, refusal) => {
    const set = () => setCloudSyncTarget({ url, token: "tok-123456" });
    if (refusal === null) expect(set).not.toThrow();
    else expect(set).toThrow(refusal);
  });

  it("refuses an empty token and keeps the former target", () => {
    setCloudSyncTarget({ url: "https://cloud.example/db//", token: "tok-123456" });
    expect(() => setCloudSyncTarget({ url: "https://other.example/db", token: "" })).toThrow(CLOUD_TARGET_TEXTS.token);
    expect(bearerFor("https://cloud.example/db")).toBe("Bearer tok-123456");
  });

  it.each([
    ["https://cloud.example/db", true],
    ["https://cloud.example/db/_changes?x=1", true],
    ["https://cloud.example/db?x=1", true],
    ["https://cloud.example/dbother/_all_docs", false],
    ["https://cloud.example/", false],
  ])("bearer for %s: %s", (url, sent) => {
    setCloudSyncTarget({ url: "https://cloud.example/db", token: "tok-123456" });
    expect(bearerFor(url) !== null).toBe(sent);
  });

  it.each([
    ["http://127.0.0.1:5984", true],
    ["http://localhost/x", true],
    ["https://localhost/x", false],
    ["http://198.18.0.1:5984", false],
    ["not a url", false],
  ])("local-only %s: %s", (url, want) => expect(isLocalOnlyAddress(url)).toBe(want));

  it("sends the pairing key only when there is one, and remembers the hub", async () => {
    const seen: (string | null)[] = [];
    const fake = Object.assign(function () {}, Pouch, {
      fetch: async (_url: string, opts?: RequestInit) => {
        seen.push(new Headers(opts?.headers).get("X-Pairing-Key"));
        return new Response("{}", { status: 200 });
      },
    });
    const capture = new Proxy(Pouch, { get: (t, k) => (k === "fetch" ? fake.fetch : Reflect.get(t, k)) });
    for (const key of ["pk-secret-1", ""]) {
      const db = openHubRemote("http://198.18.0.1:5984//", key, capture);
      expect(db.name).toBe("http://198.18.0.1:5984/alldata");
      expect(hubAddressOf(db)).toEqual({ baseUrl: "http://198.18.0.1:5984", pairingKey: key });
      await db.info().catch(() => undefined);
    }
    expect(seen[0]).toBe("pk-secret-1");
    expect(seen.at(-1)).toBeNull();
  });
});

describe("one-time replications", () => {
  it("pushes once per version, and a denied document makes it partial and retried next time", async () => {
    const local = memory("l");
    await local.bulkDocs([{ _id: "a" }, { _id: "bad" }, { _id: "_design/idx", views: {} }]);
    const remote = refusing(memory("r"), "bad");
    expect(await reconcilePushOnce(local, remote, "0.1.19")).toBe("partial");
    expect(await reconcilePushOnce(local, remote, "0.1.19")).toBe("partial");
    const good = memory("g");
    expect(await reconcilePushOnce(local, good, "0.1.19")).toBe("pushed");
    expect(await reconcilePushOnce(local, good, "0.1.19")).toBe("skipped");
    expect(await reconcilePushOnce(local, good, "0.1.19", undefined, { force: true })).toBe("pushed");
    expect(await reconcilePushOnce(local, good, "0.1.20")).toBe("pushed");
    await expect(good.get("_design/idx")).rejects.toMatchObject({ status: 404 });
    const aborted = AbortSignal.abort();
    expect(await reconcilePushOnce(local, good, "0.1.21", aborted)).toBe("failed");
  });

  it("pulls with progress and fails with its text when aborted", async () => {
    const remote = memory("r");
    await remote.bulkDocs(Array.from({ length: 1200 }, (_, i) => ({ _id: `d${String(i).padStart(4, "0")}`, db_name: "products" })));
    const progress: number[] = [];
    expect(await initialReplication(memory("l"), remote, (w) => progress.push(w))).toEqual({ docsWritten: 1200 });
    expect(progress.at(-1)).toBe(1200);
    expect(progress.length).toBeGreaterThanOrEqual(3);
    await expect(initialReplication(memory("l"), remote, undefined, undefined, AbortSignal.abort())).rejects.toThrow("İlk replikasyon iptal edildi");
  });

  it("fills an empty database as a replication does, histories, conflicts and deletions alike, and leaves its checkpoint", async () => {
    const remote = memory("r");
    await remote.bulkDocs(Array.from({ length: 1100 }, (_, i) => ({ _id: `p${String(i).padStart(4, "0")}`, db_name: i % 2 ? "products" : "tables" })));
    const edited = await remote.get("p0001");
    await remote.put({ ...edited, name: "ikinci" });
    // A deletion as the registers write it, its collection kept, so the pull's selector meets it.
    await remote.put({ ...(await remote.get("p0003")), _deleted: true });
    // Two leaves of one document, as a replication from two registers leaves them.
    const first = (await remote.get("p0005"))._rev!.slice(2);
    const leaf = (id: string, name: string) => ({ _id: "p0005", _rev: `2-${id}`, db_name: "products", name, _revisions: { start: 2, ids: [id, first] } });
    await remote.bulkDocs([leaf("aaaa", "bir"), leaf("bbbb", "öteki")], { new_edits: false });
    const selector = { db_name: "products" };
    const ours = memory("ours");
    const theirs = memory("theirs");
    const progress: number[] = [];
    const { docsWritten } = await initialReplication(ours, remote, (n) => progress.push(n), selector);
    await new Promise((resolve, reject) => theirs.replicate.from(remote, { selector }).on("complete", resolve).on("error", reject));
    const all = (db: PouchDatabase) => db.changes({ since: 0, style: "all_docs", include_docs: true, conflicts: true }).then((c) => c.results.map((r) => ({ ...r, seq: 0 })).sort((a, b) => a.id.localeCompare(b.id)));
    expect(await all(ours)).toEqual(await all(theirs));
    expect((await ours.get("p0005", { conflicts: true }))._conflicts).toEqual(["2-aaaa"]);
    // 549 products and the deleted one, the conflicted one's second leaf besides.
    expect(docsWritten).toBe(551);
    expect(progress.at(-1)).toBe(docsWritten);
    const history = (db: PouchDatabase) => db.get("p0001", { revs: true });
    expect(await history(ours)).toEqual(await history(theirs));
    // The live sync's replication of the same selector starts where the pull ended: nothing is read again.
    const again = await new Promise<{ docs_read: number }>((resolve, reject) => ours.replicate.from(remote, { selector }).on("complete", resolve).on("error", reject));
    expect(again.docs_read).toBe(0);
  });

  it("hands a batch the hub answers with an error to the replication, which brings every document", async () => {
    const remote = memory("r");
    await remote.bulkDocs(Array.from({ length: 700 }, (_, i) => ({ _id: `q${String(i).padStart(4, "0")}`, db_name: "products" })));
    // The hub's first answer for documents names one of them as missing; it answers whole afterwards.
    type BulkGet = (o: unknown) => Promise<{ results: { id: string; docs: unknown[] }[] }>;
    let asked = 0;
    const flaky = new Proxy(remote, {
      get(target, name, receiver) {
        if (name !== "bulkGet") return Reflect.get(target, name, receiver);
        return async (o: unknown) => {
          const answer = await (target as unknown as { bulkGet: BulkGet }).bulkGet(o);
          if (asked++ > 0) return answer;
          return { results: answer.results.map((r, i) => (i === 7 ? { id: r.id, docs: [{ error: { id: r.id, rev: "1-x", error: "not_found", reason: "missing" } }] } : r)) };
        };
      },
    });
    const ours = memory("ours");
    expect(await initialReplication(ours, flaky, undefined, { db_name: "products" })).toEqual({ docsWritten: 700 });
    expect((await ours.allDocs({})).rows.map((r) => r.id)).toEqual((await remote.allDocs({})).rows.map((r) => r.id));
  });
});
