import { describe, expect, it } from "vitest";
import { ENABLED_SETTINGS, terminalRig } from "../../../testing/terminal-fixtures";
import { TerminalPasswordSharing, type InposHub } from "..";

const device = (csn: string, extra: object = {}) => ({ csn, alias: `POS-${csn.slice(-4)}`, isActive: true, isDefault: false, matchId: "m-1", ...extra });

describe("terminal settings", () => {
  it("keeps the password in secure storage alone, written before the document", async () => {
    const rig = terminalRig({ settings: null, password: null });
    const saved: string[] = [];
    rig.settings.onPasswordSaved((p) => saved.push(p));
    rig.store.change = ((inner) => async (...args: Parameters<typeof inner>) => {
      rig.order.push("document");
      return inner(...args);
    })(rig.store.change.bind(rig.store));
    await rig.settings.saveCredentials({ url: "https://api.inpos.example", email: "a@b.c", enabled: true }, "S3cr3t!");
    expect(rig.order).toEqual(["secure:inpos_password", "document"]);
    expect(saved).toEqual(["S3cr3t!"]);
    expect(JSON.stringify(rig.doc.value)).not.toContain("S3cr3t!");
    expect(await rig.settings.getSettings()).toMatchObject({ enabled: true, url: "https://api.inpos.example", vkn: "", devices: [] });
    expect(await rig.settings.hasStoredPassword()).toBe(true);
    await rig.settings.storeDistributedPassword("S3cr3t!");
    expect(rig.order).toHaveLength(2);
  });

  it("a second default device clears the first", async () => {
    const rig = terminalRig({ settings: { ...ENABLED_SETTINGS, devices: [device("A-0001", { isDefault: true }), device("B-0002")] } });
    await rig.settings.updateDevice("B-0002", { isDefault: true });
    expect(rig.doc.value!.devices.map((d) => [d.csn, d.isDefault])).toEqual([["A-0001", false], ["B-0002", true]]);
    await rig.settings.updateDevice("A-0001", { alias: "Bar" });
    expect(rig.doc.value!.devices.map((d) => [d.alias, d.isDefault])).toEqual([["Bar", false], ["POS-0002", true]]);
    await rig.settings.saveDevices([device("A-0001", { isDefault: true }), device("B-0002", { isDefault: true })]);
    expect(rig.doc.value!.devices.filter((d) => d.isDefault).map((d) => d.csn)).toEqual(["A-0001"]);
  });

  it("sync keeps a changed alias, its flags and match, names new ones by their serial and takes a new match id", async () => {
    const rig = terminalRig({ settings: { ...ENABLED_SETTINGS, devices: [device("SER-1111", { alias: "Teras", isActive: false, matchId: "m-1" })] } });
    rig.fake.matches = [{ id: "m-2", csn: ["SER-1111", "SER-2222"] }];
    const r = await rig.settings.syncDevices();
    expect(r).toMatchObject({ success: true, message: "2 cihaz senkronize edildi." });
    expect(rig.doc.value!.devices).toEqual([
      { csn: "SER-1111", alias: "Teras", isActive: false, isDefault: false, matchId: "m-1" },
      { csn: "SER-2222", alias: "POS-2222", isActive: true, isDefault: true, matchId: "m-2" },
    ]);
    expect(rig.doc.value!.matchId).toBe("m-2");
  });

  it("answers sync and clean-up with the service's texts", async () => {
    const cases: [Parameters<typeof terminalRig>[0], (rig: ReturnType<typeof terminalRig>) => void, "syncDevices" | "clearPendingOrders", object][] = [
      [{ settings: { ...ENABLED_SETTINGS, vkn: "" } }, () => undefined, "syncDevices", { success: false, message: "Senkronizasyon için URL, e-posta, VKN ve şifre gerekli." }],
      [{}, (r) => (r.fake.loginFailure = new Error("401")), "syncDevices", { success: false, message: "inPOS oturumu açılamadı: 401" }],
      [{}, () => undefined, "syncDevices", { success: false, message: "Terminal tarafında kayıtlı cihaz bulunamadı." }],
      [{ password: null }, () => undefined, "clearPendingOrders", { success: false, message: "Temizlik için URL, e-posta ve şifre gerekli." }],
      [{ settings: { ...ENABLED_SETTINGS, matchId: "", devices: [] } }, () => undefined, "clearPendingOrders", { success: false, message: "Temizlenecek eşleşme (matchId) bulunamadı." }],
      [{}, () => undefined, "clearPendingOrders", { success: true, message: "Bekleyen sipariş bulunamadı." }],
      [{}, (r) => {
        r.fake.listed.set("m-1", [{ id: "o1", status: "OPEN" }, { id: "o2", status: "LOCKED" }]);
        r.fake.deleteFailure = new Error("x");
      }, "clearPendingOrders", { success: false, message: "2 bekleyen sipariş bulundu, 0 temizlendi, 2 silinemedi." }],
      [{}, (r) => r.fake.listed.set("m-1", [{ id: "o1", status: "OPEN" }]), "clearPendingOrders", { success: true, message: "1 bekleyen sipariş bulundu, 1 temizlendi." }],
    ];
    for (const [setup, arrange, op, expected] of cases) {
      const rig = terminalRig(setup);
      arrange(rig);
      expect(await rig.settings[op](), JSON.stringify(expected)).toMatchObject(expected);
    }
  });

  it("the primary publishes the password at start and on save; a satellite takes it before a charge", async () => {
    const rig = terminalRig();
    const published: string[] = [];
    let offered: string | null = "Yeni-Parola";
    const hub: InposHub = {
      publishInposCredentials: async (p) => (published.push(p), true),
      inposCredentials: async () => ({ password: offered }),
    };
    const sharing = new TerminalPasswordSharing({ settings: rig.settings, log: { warn: (t) => rig.warnings.push(t) } });
    await sharing.onPrimary(hub);
    await rig.settings.saveCredentials({}, "İkinci");
    await Promise.resolve();
    expect(published).toEqual(["S3cr3t!", "İkinci"]);
    await sharing.onSatellite(hub);
    expect(await rig.settings.getPassword()).toBe("Yeni-Parola");
    offered = null;
    await sharing.onSatellite({ ...hub, inposCredentials: async () => null });
    expect(rig.warnings).toEqual(["inPOS bilgisi kasadan alınamadı"]);
    sharing.onStopped();
    await rig.settings.saveCredentials({}, "Üçüncü");
    expect(published).toHaveLength(2);
  });
});
