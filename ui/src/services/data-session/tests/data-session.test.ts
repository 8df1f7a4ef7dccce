import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ReadModelLayer } from "../../../data/read-model";
import { chooseSettings, SESSION_TEXTS, StaleAttachError, type SessionTarget } from "../../../data/session";
import type { PouchDoc } from "../../../infrastructure/pouchdb";
import { dropRuntime, gate, harness, useManualRuntime } from "../../../testing/session-harness";
import { table } from "../../../testing/read-model-fixtures";
import { UserFacingError } from "../../../shared/error-kinds";
import { OperationStore, PendingOperationStore } from "../../../data/outbox";
import { memoryDb } from "../../../testing/pouch-fixtures";
import { TENANT_TEXTS } from "../local-data-layer";

beforeEach(useManualRuntime);
afterEach(dropRuntime);


const A: SessionTarget = { role: "primary", baseUrl: "http://a.test", pairingKey: "key-a" };
const B: SessionTarget = { role: "primary", baseUrl: "http://b.test", pairingKey: "key-b" };

describe("data session", () => {
  it("reports a closed session before any attach", () => {
    const { layer } = harness();
    expect(layer.status()).toMatchObject({ attached: false, syncState: "kapalı", lastError: null, settingsLoaded: 0 });
    expect(layer.listStoreView()).toEqual({ tables: [], checks: [], floors: [] });
    expect(layer.readModelLayer).toBeNull();
  });

  it("shares one attach between two attaches of one target, and commits its read model", async () => {
    const { layer, remotes } = harness();
    const first = layer.attach(A);
    expect(layer.attach({ ...A })).toBe(first);
    await first;
    expect(remotes.size).toBe(1);
    expect(layer.status()).toMatchObject({ attached: true, attachPhase: null });
    expect(layer.readModelLayer?.status.state).toBe("running");
    await layer.detach();
    expect(layer.readModelLayer).toBeNull();
    expect(layer.status().attached).toBe(false);
  });

  it.each([
    ["a new pairing key", { ...A, pairingKey: "key-new" }],
    ["another address", { ...A, baseUrl: "http://a2.test" }],
  ] as const)("an attach to %s while one is in flight is a new target, not the attach in flight", async (_n, other) => {
    const { layer } = harness();
    const first = layer.attach(A);
    const firstFailed = first.catch((e: unknown) => e);
    const second = layer.attach(other);
    expect(second).not.toBe(first);
    expect(String(await firstFailed)).toMatch(/Attach generation bayat: myGen=1, current=2/);
    await second;
    expect(layer.status().attached).toBe(true);
    await layer.detach();
  });

  it("an attach after a detach is a new one, not the stale attach still in flight", async () => {
    const h = harness();
    const hold = gate();
    h.holds.set(`bootstrap:${h.layer.registry.master.name}`, hold.opened);
    const stale = h.layer.attach(A).catch((e: unknown) => e);
    for (let i = 0; i < 200 && h.layer.status().attachPhase !== "bootstrap"; i++) await new Promise((r) => setImmediate(r));
    expect(h.layer.status().attachPhase).toBe("bootstrap");
    await h.layer.detach();
    h.holds.delete(`bootstrap:${h.layer.registry.master.name}`);
    const again = h.layer.attach(A);
    hold.open();
    expect(String(await stale)).toMatch(/Attach generation bayat: myGen=1, current=\d+, scope=bootstrap/);
    await again;
    expect(h.layer.status().attached).toBe(true);
    await h.layer.detach();
  });

  it.each(["bootstrap", "read-model"])("B started during A's %s fails A as stale, closes all A built, and commits B", async (step) => {
    const h = harness();
    const hold = gate();
    if (step === "read-model") h.holds.set("read-model", hold.opened);
    else h.holds.set(`bootstrap:${h.layer.registry.master.name}`, hold.opened);
    const a = h.layer.attach(A);
    const aFailed = a.catch((e: unknown) => e);
    for (let i = 0; i < 200 && (step === "read-model" ? h.layers.length === 0 : h.remotes.size === 0); i++) await new Promise((r) => setImmediate(r));
    if (step === "read-model") h.holds.delete("read-model");
    else h.holds.delete(`bootstrap:${h.layer.registry.master.name}`);
    const b = h.layer.attach(B);
    hold.open();
    const error = await aFailed;
    expect(error).toBeInstanceOf(StaleAttachError);
    expect((error as Error).message).toBe(`Attach generation bayat: myGen=1, current=2, scope=${step}`);
    await b;
    expect(h.closed).toContain(A.baseUrl);
    if (step === "read-model") {
      const [engineA] = h.engines;
      expect(engineA!.cancel).toHaveBeenCalled();
      expect(engineA!.stopped).toHaveBeenCalled();
      expect(h.layers[0]!.stop).toHaveBeenCalled();
    }
    expect(h.layer.readModelLayer).toBe(h.layers.at(-1));
    expect(h.layer.status().attached).toBe(true);
    expect(h.closed).not.toContain(B.baseUrl);
    await h.layer.detach();
    expect(h.closed).toContain(B.baseUrl);
  });

  it("a read model that cannot start fails the attach after taking its pieces apart", async () => {
    const h = harness({
      readModel: (o) => {
        const l = new ReadModelLayer(o);
        l.bootstrapAndStart = async () => {
          throw new Error("bozuk");
        };
        return l;
      },
    });
    await expect(h.layer.attach(A)).rejects.toThrow(`${SESSION_TEXTS.readModelFailed}read-model hatası: bozuk`);
    expect(h.closed).toEqual([A.baseUrl]);
    expect(h.engines[0]!.cancel).toHaveBeenCalled();
    expect(h.layer.status().attached).toBe(false);
  });

  it.each([
    ["http://127.0.0.1:5984", true, null],
    ["http://192.168.1.20:5984", false, SESSION_TEXTS.remoteNotLocal],
  ])("a primary's local reset on %s", async (baseUrl, cleared, warning) => {
    const destroyed: string[] = [];
    const h = harness({ destroyRemote: async () => void destroyed.push(baseUrl) });
    const target = { ...A, baseUrl };
    await h.layer.attach(target);
    const settings = h.layer.registry.local.get("settings")!;
    await settings.put({ _id: "s1", key: "AppSettings", value: {} });
    await h.layer.registry.master.put(table("masa-1", "Bahçe") as PouchDoc);
    const result = await h.layer.endDay();
    expect(result).toEqual({ remoteCleared: cleared, warning });
    expect(destroyed).toEqual(cleared ? [baseUrl] : []);
    expect((await h.layer.registry.master.allDocs({})).rows).toEqual([]);
    expect((await h.layer.registry.local.get("settings")!.allDocs({})).rows.map((r) => r.id)).toEqual(["s1"]);
    expect(h.layer.status().attached).toBe(true);
    await h.layer.detach();
  });

  it("the outbox database does not survive a destroy of the local data, and a local reset keeps it for the same primary", async () => {
    const outbox = memoryDb("outbox");
    const operations = new OperationStore(outbox);
    const pending = new PendingOperationStore(outbox);
    const h = harness({ outbox, destroyRemote: async () => undefined });
    await h.layer.attach({ ...A, baseUrl: "http://127.0.0.1:5984" });
    await operations.putNewOperation({
      _id: "operation:op-1", type: "operation", operationId: "op-1", kind: "k", payload: {}, createdAt: "2026-03-31T09:00:00.000Z", deviceId: "device-1",
      outbox: { status: "pending", attempts: 0, lastError: null, sentAt: null },
    });
    await pending.record("day-close-job", "day-1", { businessDayId: "day-1" }, "2026-03-31T09:00:00.000Z");
    await pending.record("terminal-charge", "charge-1", {}, "2026-03-31T09:00:00.000Z");
    await h.layer.endDay();
    expect((await outbox.allDocs({})).rows).toHaveLength(3);
    await h.layer.destroyAll();
    expect((await outbox.allDocs({})).rows).toEqual([]);
    expect(await pending.listPending()).toEqual([]);
    expect(await operations.listByStatus("pending")).toEqual([]);
    // The stores still work for the next business.
    await pending.record("print", "p-1", {}, "2026-03-31T11:00:00.000Z");
    expect((await pending.listPending()).map((d) => d.idempotencyKey)).toEqual(["p-1"]);
  });

  it("a failed remote wipe is a warning, not a silent success", async () => {
    const h = harness({
      destroyRemote: async () => {
        throw new Error("403 forbidden");
      },
    });
    await h.layer.attach({ ...A, baseUrl: "http://localhost:5984" });
    expect(await h.layer.endDay()).toEqual({ remoteCleared: false, warning: SESSION_TEXTS.remoteNotCleared("403 forbidden") });
    await h.layer.detach();
  });
});

describe("settings", () => {
  const s = (id: string, key: string, extra: Record<string, unknown>): PouchDoc => ({ _id: id, key, ...extra });

  it("counts server settings of type 0 on the primary and 1 elsewhere; the newest wins, ties to the greater id", () => {
    const docs = [
      s("srv-0", "ServerSettings", { value: { type: 0 }, updatedAt: "2026-03-01T00:00:00.000Z" }),
      s("srv-1", "ServerSettings", { value: { type: 1 }, updatedAt: "2026-03-30T00:00:00.000Z" }),
      s("app-a", "AppSettings", { updatedAt: "2026-03-02T00:00:00.000Z" }),
      s("app-b", "AppSettings", { updatedAt: "2026-03-02T00:00:00.000Z" }),
      s("app-old", "AppSettings", { createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "bozuk" }),
      s("date-ts", "DateSettings", { timestamp: Date.parse("2026-03-05T00:00:00.000Z") }),
      s("date-iso", "DateSettings", { updatedAt: "2026-03-04T00:00:00.000Z" }),
    ];
    const primary = chooseSettings(docs, "primary");
    expect(primary.ServerSettings?._id).toBe("srv-0");
    expect(primary.AppSettings?._id).toBe("app-b");
    expect(primary.DateSettings?._id).toBe("date-ts");
    expect(chooseSettings(docs, "secondary").ServerSettings?._id).toBe("srv-1");
    expect(chooseSettings(docs.slice(1, 2), "primary").ServerSettings).toBeNull();
  });

  it("the session publishes the settings snapshot and counts what it holds", async () => {
    const h = harness();
    const registry = h.layer.registry;
    await registry.local.get("settings")!.bulkDocs([
      s("srv-1", "ServerSettings", { value: { type: 1 } }),
      s("app", "AppSettings", { value: {} }),
    ]);
    await h.layer.attach(A);
    expect(h.layer.settingsSnapshot()?.ServerSettings).toBeNull();
    expect(h.layer.status().settingsLoaded).toBe(1);
    await h.layer.detach();
  });
});

describe("tenant identity", () => {
  it("stamps events with the organisation and the store, and refuses by role without them", async () => {
    const h = harness();
    expect(h.layer.tenantScope()).toBeNull();
    await h.layer.attach(A);
    expect(() => h.layer.tenantScope()).toThrow(new UserFacingError(TENANT_TEXTS.primaryUnbound));
    await h.layer.attach({ ...B, role: "secondary" }).catch(() => undefined);
    expect(() => h.layer.tenantScope()).toThrow(TENANT_TEXTS.satelliteUnpaired);
    h.layer.setTenantId("store-1");
    h.layer.setOrganizationId("org-1");
    expect(h.layer.tenantScope()).toEqual({ tenantId: "org-1", locationId: "store-1" });
    h.layer.setTenantId(null);
    expect(() => h.layer.registry.identity.tenantId()).toThrow(TENANT_TEXTS.noStore);
    await h.layer.detach();
  });
});
