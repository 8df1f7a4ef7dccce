import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PrinterAdmin, PrinterSettings, SettingsDocuments } from "../../../../services/printing";
import { memoryGateway, type MemoryGateway } from "../../../../testing/memory-gateway";
import { canSave, entryOf, matchesSearch, PrintersUi, scanRow, type PrinterForm, type SavedPrinter } from "..";

describe("scan rows and the add form", () => {
  it.each([
    ["on 9100: bare address, mDNS", { ip: "127.0.0.5", port: 9100, name: "Mutfak", discovery_method: "mdns" }, "127.0.0.5", "127.0.0.5:9100 · mDNS", "Mutfak"],
    ["no port: 9100, IP scan, named by address", { ip: "198.18.0.10" }, "198.18.0.10", "198.18.0.10:9100 · IP Tarama", "198.18.0.10"],
    ["on 515: with the port", { ip: "192.168.1.7", port: 515, protocol: "lpd" }, "192.168.1.7:515", "192.168.1.7:515 · IP Tarama", "192.168.1.7"],
  ])("%s", (_n, scanned, ip, detail, name) => {
    const row = scanRow(scanned);
    expect(row.form).toMatchObject({ ip, name, mission: "Adisyon" });
    expect(row.detail).toBe(detail);
  });

  it.each<[PrinterForm, boolean]>([
    [{ name: "Bar", ip: "10.0.0.2", note: "", mission: "Sipariş" }, true],
    [{ name: "Bar", ip: "   ", note: "", mission: "Sipariş" }, false],
    [{ name: "  ", ip: "10.0.0.2", note: "", mission: "Sipariş" }, false],
  ])("Kaydet needs a name and a non-blank address: %o → %s", (form, ok) => {
    expect(canSave(form)).toBe(ok);
  });

  it("the entry is sent trimmed as LAN; the search matches name, address and mission label", () => {
    const e = entryOf({ name: " Bar ", ip: " 10.0.0.2:515 ", note: " not ", mission: "Sipariş" });
    expect(e).toEqual({ name: "Bar", type: "LAN", note: "not", device_port: "10.0.0.2:515", mission: "Sipariş" });
    expect([matchesSearch(e, "BAR"), matchesSearch(e, "10.0.0"), matchesSearch(e, "sipariş yaz"), matchesSearch(e, "mutfak")]).toEqual([true, true, true, false]);
  });
});

describe("the printers controller over the stored list", () => {
  let mem: MemoryGateway;
  let clock = Date.UTC(2026, 3, 1, 10);
  beforeEach(() => {
    mem = memoryGateway();
  });
  afterEach(() => mem.close());

  function controller(over: Partial<{ setAutomation: () => Promise<void> }> = {}) {
    const lists: string[][] = [];
    const client = { discover: async () => [{ ip: "198.18.0.10", port: 9100 }, { bogus: true }], send: async () => undefined, status: async () => true, setAllowlist: async (h: readonly string[]) => (lists.push([...h]), h.length) };
    const docs = new SettingsDocuments(mem.gateway, () => clock++, () => undefined);
    const admin = new PrinterAdmin(client, new PrinterSettings(docs));
    const notify = vi.fn();
    const ui = new PrintersUi({ admin: { ...admin, discover: (t) => admin.discover(t), listSaved: () => admin.listSaved(), getAutomation: () => admin.getAutomation(),
      setAutomation: over.setAutomation ?? ((v) => admin.setAutomation(v)), save: (e) => admin.save(e), update: (e, o) => admin.update(e, o), remove: (n) => admin.remove(n) },
      printTest: async () => undefined, notify, describe: (e) => (e as Error).message });
    return { ui, lists, notify };
  }

  it("a rename leaves one entry and renews the allow-list with the new list", async () => {
    const { ui, lists } = controller();
    await ui.save(entryOf({ name: "Mutfak", ip: "127.0.0.1:9101", note: "", mission: "Sipariş" }));
    await ui.update({ ...ui.printers.get()[0]!, name: "Mutfak 2" }, "Mutfak");
    expect(ui.printers.get().map((p) => p.name)).toEqual(["Mutfak 2"]);
    expect(lists.at(-1)).toEqual(["127.0.0.1:9101"]);
    expect(lists).toHaveLength(2);
  });

  it("each automation switch is written alone and merged only after it went through", async () => {
    const setAutomation = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("yazılamadı"));
    const { ui, notify } = controller({ setAutomation });
    await ui.toggleAutomation({ autoPrintPayments: true });
    expect(setAutomation).toHaveBeenLastCalledWith({ autoPrintPayments: true });
    expect(ui.automation.get()).toEqual({ autoPrintOrders: false, autoPrintPayments: true });
    expect(await ui.toggleAutomation({ autoPrintOrders: true })).toBe(false);
    expect(ui.automation.get()).toEqual({ autoPrintOrders: false, autoPrintPayments: true });
    expect(notify).toHaveBeenLastCalledWith("Otomasyon ayarı kaydedilemedi: yazılamadı");
  });

  it("a scan keeps the rows that carry an address", async () => {
    const { ui } = controller();
    await ui.discover();
    expect(ui.scannedPrinters.get()).toEqual([{ ip: "198.18.0.10", port: 9100 }]);
    expect(ui.isDiscovering.get()).toBe(false);
  });

  it("each action's notice names the printer, and each failure carries the error text", async () => {
    const { ui, notify } = controller();
    const entry = entryOf({ name: "Mutfak", ip: "127.0.0.1:9101", note: "", mission: "Sipariş" });
    await ui.save(entry);
    expect(notify).toHaveBeenLastCalledWith("Yazıcı eklendi: Mutfak.");
    await ui.update({ ...entry, note: "arka" }, "Mutfak");
    expect(notify).toHaveBeenLastCalledWith("Yazıcı güncellendi: Mutfak.");
    await ui.test(entry);
    expect(notify).toHaveBeenLastCalledWith("Test fişi gönderildi: Mutfak.");
    await ui.remove(entry);
    expect(notify).toHaveBeenLastCalledWith("Yazıcı silindi: Mutfak.");
    expect(ui.printers.get()).toEqual([]);
  });

  it.each([
    ["discover", "Yazıcı taraması başarısız: bağlantı yok"],
    ["save", "Yazıcı eklenemedi: bağlantı yok"],
    ["remove", "Yazıcı silinemedi: bağlantı yok"],
    ["test", "Test fişi gönderilemedi: bağlantı yok"],
    ["refresh", "Yazıcı bilgisi yenilenemedi: bağlantı yok"],
  ] as const)("a failed %s says %s", async (action, text) => {
    const fail = async () => { throw new Error("bağlantı yok"); };
    const notify = vi.fn();
    const ui = new PrintersUi({ admin: { discover: fail, listSaved: fail, getAutomation: fail, setAutomation: fail, save: fail, update: fail, remove: fail },
      printTest: fail, notify, describe: (e) => (e as Error).message });
    const entry = entryOf({ name: "Bar", ip: "127.0.0.1", note: "", mission: "Adisyon" });
    if (action === "discover" || action === "refresh") await ui[action]();
    else expect(await ui[action](entry)).toBe(false);
    expect(notify).toHaveBeenLastCalledWith(text);
  });

  it("a refresh answered after a newer one does not replace the newer list", async () => {
    let release: (v: SavedPrinter[]) => void = () => undefined;
    const lists = [new Promise<SavedPrinter[]>((r) => (release = r)), Promise.resolve([entryOf({ name: "Yeni", ip: "127.0.0.1", note: "", mission: "Adisyon" })])];
    const ui = new PrintersUi({ admin: { discover: async () => [], listSaved: () => lists.shift()!, getAutomation: async () => null, setAutomation: async () => undefined,
      save: async () => undefined, update: async () => undefined, remove: async () => undefined }, printTest: async () => undefined, notify: vi.fn(), describe: String });
    const older = ui.refresh();
    await ui.refresh();
    release([entryOf({ name: "Eski", ip: "127.0.0.2", note: "", mission: "Adisyon" })]);
    await older;
    expect(ui.printers.get().map((p) => p.name)).toEqual(["Yeni"]);
  });
});
