import { describe, expect, it } from "vitest";
import { PaymentTerminalSettingsUi, type TerminalHub } from "..";

const SETTINGS = { enabled: true, url: "https://api.inpos.example", email: "a@b.c", vkn: "1", matchId: "m-1", devices: [] };

function settingsRig(primary: boolean, hub: Partial<TerminalHub> = {}) {
  const notes: string[] = [];
  const reported: unknown[] = [];
  const saved: unknown[] = [];
  const ui = new PaymentTerminalSettingsUi({
    settings: {
      getSettings: async () => SETTINGS,
      hasStoredPassword: async () => true,
      saveCredentials: async (c, p) => void saved.push([c, p]),
      syncDevices: async () => ({ success: false, message: "Terminal tarafında kayıtlı cihaz bulunamadı." }),
      clearPendingOrders: async () => {
        throw new Error("ağ yok");
      },
    },
    isPrimary: () => primary,
    hub: () => (primary ? { listTerminals: async () => ({ terminals: [], newlyPaired: [] }), revokeTerminal: async () => true, ...hub } : null),
    notify: (t) => void notes.push(t),
    describe: (e) => (e as Error).message,
    log: { warn: () => undefined },
    reportListFailure: (e) => void reported.push(e),
  });
  return { ui, notes, reported, saved };
}

describe("payment terminal settings ui", () => {
  it("on the primary: reads the hub's terminals, notes new ones, reports a failing list once, revokes", async () => {
    let fail = true;
    const rig = settingsRig(true, {
      listTerminals: async () => {
        if (fail) throw new Error("hub yok");
        return { terminals: [{ terminalId: "s1", name: "Bar", lastSeen: 1, pairedAt: 1 }], newlyPaired: [{ terminalId: "s1", name: "Bar" }] };
      },
    });
    await rig.ui.refresh();
    await rig.ui.refresh();
    expect(rig.reported).toHaveLength(1);
    expect(rig.ui.terminalSettings.get()).toEqual(SETTINGS);
    fail = false;
    await rig.ui.refresh();
    expect(rig.ui.lanTerminals.get().map((t) => t.name)).toEqual(["Bar"]);
    expect(rig.notes).toEqual(["Yeni terminal bağlandı: Bar"]);
    await rig.ui.revokeLanTerminal("s1");
    expect(rig.notes).toContain("Terminal bağlantısı düşürüldü ve anahtarı geçersiz kılındı.");
    expect(await rig.ui.saveSettings({ enabled: false }, "yeni")).toBe(true);
    await rig.ui.syncDevices();
    expect(rig.ui.terminalSyncMessage.get()).toBe("Terminal tarafında kayıtlı cihaz bulunamadı.");
    await rig.ui.clearPendingOrders();
    expect(rig.ui.clearPendingOrdersMessage.get()).toBe("Bekleyen sipariş temizliği başarısız: ağ yok");
  });

  it("on a satellite: read-only, nothing saved or run", async () => {
    const rig = settingsRig(false);
    expect(rig.ui.readOnly).toBe(true);
    await rig.ui.refresh();
    expect(rig.ui.hasStoredTerminalPassword.get()).toBe(true);
    expect(await rig.ui.saveSettings({ enabled: false })).toBe(false);
    await rig.ui.syncDevices();
    expect(rig.saved).toEqual([]);
    expect(rig.ui.terminalSyncMessage.get()).toBe("");
  });
});
