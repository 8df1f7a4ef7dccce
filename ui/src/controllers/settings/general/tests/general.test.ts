import { describe, expect, it } from "vitest";
import { callerView, DeveloperMode, DEV_MODE_KEY, DEV_MODE_TEXTS, syncStatusMessage, updateLine, UPDATE_TEXTS } from "..";

function storage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

describe("seven taps flip developer mode", () => {
  it("seven taps each within 2,000 ms turn it on and store it; seven more turn it off", () => {
    const s = storage();
    const dev = new DeveloperMode(s);
    const texts = Array.from({ length: 7 }, (_x, i) => dev.registerTap(1_000 + i * 2_000));
    expect(texts).toEqual([null, null, null, null, null, null, DEV_MODE_TEXTS.on]);
    expect([dev.enabled.get(), s.m.get(DEV_MODE_KEY)]).toEqual([true, "1"]);
    const off = Array.from({ length: 7 }, (_x, i) => dev.registerTap(100_000 + i * 100));
    expect(off.at(-1)).toBe(DEV_MODE_TEXTS.off);
    expect(s.m.get(DEV_MODE_KEY)).toBe("0");
  });

  it("a pause of over 2,000 ms restarts the count", () => {
    const dev = new DeveloperMode(storage());
    for (let i = 0; i < 6; i++) dev.registerTap(i * 100);
    expect(dev.registerTap(500 + 2_001)).toBeNull();
    for (let i = 1; i < 6; i++) expect(dev.registerTap(2_501 + i * 100)).toBeNull();
    expect(dev.registerTap(2_501 + 600)).toBe(DEV_MODE_TEXTS.on);
  });

  it.each([
    ["stored on", storage({ [DEV_MODE_KEY]: "1" }), true],
    ["absent", storage(), false],
    ["unreadable", { getItem: () => { throw new Error("yok"); }, setItem: () => {} }, false],
    ["no storage", null, false],
  ])("the flag %s reads as %s", (_n, s, on) => {
    expect(new DeveloperMode(s).enabled.get()).toBe(on);
  });
});

describe("the account tab's update line and the caller-ID notice", () => {
  it("says the application is current only after a check that found no offer", () => {
    expect(updateLine(false)).toBe("Uygulama açılışta otomatik kontrol edilir, isterseniz şimdi de kontrol edebilirsiniz.");
    expect(updateLine(true)).toBe("Uygulama güncel.");
    expect(UPDATE_TEXTS.checking).toBe("Kontrol Ediliyor…");
  });

  it.each([
    ["not checked", null, "Denetlenmedi", ""],
    ["active", { state: "active" }, "Bağlı", ""],
    ["inactive with the link's reason", { state: "inactive", reason: "CID cihazı bulunamadı" }, "Hazır değil", "CID cihazı bulunamadı"],
    ["unsupported", { state: "unsupported", reason: "yalnız Windows" }, "Bu bilgisayarda yok", "yalnız Windows"],
    ["failed to start, with its text", { state: "error", text: "dlopen: libcid.so yok" }, "Başlatılamadı", "dlopen: libcid.so yok"],
  ])("%s: the badge and the \"Teknik ayrıntı\" detail", (_n, status, badge, detail) => {
    expect(callerView(status)).toMatchObject({ badge, detail });
  });
});

describe("the status bar's sync message", () => {
  it.each([
    [{ syncState: "idle", pendingChanges: 0 }, "Senkronizasyon: Güncel", "green"],
    [{ syncState: "syncing", pendingChanges: 4 }, "Senkronizasyon: Senkronize Ediliyor · 4 bekleyen değişiklik", ""],
    [{ syncState: "error", pendingChanges: null }, "Senkronizasyon: Hata", "red"],
    [{ syncState: "kapalı" }, "Senkronizasyon: Kapalı", ""],
  ])("%j reads %s, never the raw state", (status, text, tone) => {
    expect(syncStatusMessage(status)).toEqual({ text, tone });
  });
});
