import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PrinterAdmin, PrinterSettings, SettingsDocuments, assertWritten, documentTime, newest, strictRfc3339, type SavedPrinter } from "..";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";

describe("settings document time", () => {
  it.each([
    ["2026-04-01T09:00:00Z", Date.UTC(2026, 3, 1, 9)],
    ["2026-04-01t09:00:00.5+03:00", Date.UTC(2026, 3, 1, 6, 0, 0, 500)],
    ["2026-02-29T09:00:00Z", 0],
    ["2026-04-01T24:00:00Z", 0],
    ["2026-04-01T09:00:00+24:00", 0],
    ["2026-04-01 09:00:00Z", 0],
    ["2026-04-01T09:00:00", 0],
    [12, 0],
  ])("%s reads as %s", (text, ms) => expect(strictRfc3339(text)).toBe(ms));

  it("takes the greatest of the two times and the truncated timestamp; ties go to the greater id", () => {
    expect(documentTime({ updatedAt: "yarın", createdAt: "2026-04-01T09:00:00Z", timestamp: 1.9e12 + 0.7 })).toBe(1.9e12);
    const a = { _id: "settings-a", timestamp: 5 };
    const b = { _id: "settings-b", timestamp: 5 };
    expect(newest([b, a])).toEqual({ winner: b, duplicates: [a] });
  });

  it("names only the store that failed", () => {
    expect(() => assertWritten({ masterWrite: { ok: true }, localWrite: { ok: false, error: "disk dolu" } }, "Printers")).toThrow(
      /^Ayar kaydedilemedi \(Printers\): local: disk dolu$/,
    );
  });
});

const printer = (name: string, device_port: string): SavedPrinter => ({ name, type: "LAN", note: "", device_port, mission: "" });
const meta = { schemaVersion: 1, createdAt: "2026-04-01T08:00:00.000Z", updatedAt: "2026-04-01T08:00:00.000Z", deviceId: "d", tenantId: "store-1", type: "settings", description: "Yazıcılar", db_name: "settings", db_seq: 0 };

describe("printer settings in the store", () => {
  let mem: MemoryGateway;
  let docs: SettingsDocuments;
  let clock = Date.UTC(2026, 3, 1, 10);
  const warnings: string[] = [];
  beforeEach(() => {
    mem = memoryGateway();
    docs = new SettingsDocuments(mem.gateway, () => clock++, (t) => void warnings.push(t));
  });
  afterEach(() => mem.close());

  const put = async (id: string, value: SavedPrinter[]) => {
    const doc = { ...meta, _id: id, key: "Printers", value, timestamp: 5 };
    await mem.registry.master.put(doc);
    const { db_name: _n, db_seq: _s, ...local } = doc;
    await mem.registry.local.get("settings")!.put(local);
  };
  const stored = async () => (await mem.gateway.getAllBy("settings", { key: "Printers" })).map((d) => [d._id, d.value]);

  it("a Printers tie: the greater id wins and the other is removed with the next change", async () => {
    await put("settings-a", [printer("A", "192.168.1.10")]);
    await put("settings-b", [printer("B", "192.168.1.11")]);
    const s = new PrinterSettings(docs);
    expect(await s.listSaved()).toEqual([printer("B", "192.168.1.11")]);
    await s.save(printer("C", "192.168.1.12"));
    expect(await stored()).toEqual([["settings-b", [printer("B", "192.168.1.11"), printer("C", "192.168.1.12")]]]);
  });

  it("keeps a duplicate that another terminal changed after it was read", async () => {
    await put("settings-a", [printer("A", "192.168.1.10")]);
    await put("settings-b", [printer("B", "192.168.1.11")]);
    const realRevs = mem.gateway.getStoreRevisions.bind(mem.gateway);
    mem.gateway.getStoreRevisions = async (c, ids) => {
      const revs = await realRevs(c, ids);
      await mem.registry.master.upsert("settings-a", (d) => ({ ...d, value: [printer("A2", "192.168.1.20")] }));
      return revs;
    };
    await new PrinterSettings(docs).save(printer("C", "192.168.1.12"));
    expect((await stored()).map(([id]) => id)).toEqual(["settings-a", "settings-b"]);
  });

  it("reads automation as off without a document and creates it with one switch set", async () => {
    const s = new PrinterSettings(docs);
    expect(await s.getAutomation()).toEqual({ autoPrintOrders: false, autoPrintPayments: false });
    await s.setAutomation({ autoPrintPayments: true });
    expect(await s.getAutomation()).toEqual({ autoPrintOrders: false, autoPrintPayments: true });
    await s.setAutomation({ autoPrintOrders: true });
    expect((await mem.gateway.getAllBy("settings", { key: "PrintAutomation" })).length).toBe(1);
  });

  it("renews the native allow-list after every save, update and removal, public addresses left out", async () => {
    const lists: string[][] = [];
    const client = { discover: async () => [], send: async () => undefined, status: async () => true, setAllowlist: async (h: readonly string[]) => (lists.push([...h]), h.length) };
    const admin = new PrinterAdmin(client, new PrinterSettings(docs));
    await admin.save(printer("Dış", "8.8.8.8"));
    await admin.save(printer("Mutfak", "192.168.001.050:9101"));
    await admin.update(printer("Mutfak", "192.168.1.50"), "Mutfak");
    await admin.remove("Dış");
    expect(lists).toEqual([[], ["192.168.1.50:9101"], ["192.168.1.50"], ["192.168.1.50"]]);
  });
});

describe("the allow-list follows the saved printers", () => {
  it("renews on every change of the Printers list, whoever wrote it, and not for other settings", async () => {
    const { AllowlistFollower } = await import("..");
    let renewals = 0;
    const warned: string[] = [];
    const f = new AllowlistFollower(async () => void renewals++, (t) => void warned.push(t));
    const printers = (list: unknown) => ({ key: "Printers", value: list });
    f.observe([printers([{ name: "Mutfak", device_port: "192.168.1.50" }])]);
    f.observe([printers([{ name: "Mutfak", device_port: "192.168.1.50" }]), { key: "PrintAutomation", value: { autoPrintOrders: true } }]);
    // Another register adds a printer: the list differs.
    f.observe([printers([{ name: "Mutfak", device_port: "192.168.1.50" }, { name: "Adisyon", device_port: "192.168.1.60" }])]);
    expect(renewals).toBe(2);
    const failing = new AllowlistFollower(async () => Promise.reject(new Error("köprü yok")), (t) => void warned.push(t));
    failing.observe([printers([])]);
    await new Promise((r) => setTimeout(r, 0));
    expect(warned).toEqual(["[yazıcı] yazıcı izin listesi yenilenemedi"]);
  });
});
