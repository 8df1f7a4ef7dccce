import { describe, expect, it, vi } from "vitest";
import { ShellState } from "../../controllers/shell";
import type { OnboardingUi } from "../../controllers/onboarding";
import { appActions } from "../action-services";
import { UserFacingError } from "../../shared/error-kinds";
import type { Composition } from "../composition-root";

type DataStatus = { attached: boolean; syncState: string; pendingProjections: number };
type Hub = NonNullable<Parameters<typeof appActions>[0]["primaryHub"]>;
function harness(o: { printers?: unknown[]; destroyFails?: boolean; firewall?: string; data?: DataStatus; remote?: () => Promise<unknown>; endDay?: () => Promise<unknown>; cloud?: () => Promise<{ documents: number; missing: number; missingIds: string[] }>; holdFails?: boolean } = {}) {
  const order: string[] = [];
  const primaryHub: Hub = () => ({
    setLanWrites: async (open) => {
      order.push(open ? "lan-writes open" : "lan-writes closed");
      if (!open && o.holdFails) throw new UserFacingError("HTTP 404");
    },
    cloudCheck: async () => (order.push("cloud-check"), (o.cloud ?? (async () => ({ documents: 3, missing: 0, missingIds: [] })))()),
  });
  const step = (name: string, fail = false) => vi.fn(async () => {
    order.push(name);
    if (fail) throw new Error("disk dolu");
  });
  const services = {
    runtime: "web",
    bridge: { stopServices: step("stop"), resetAppData: step("reset-native"), lanFirewallStatus: async () => o.firewall ?? "ok", allowLanFirewall: async () => "allowed" },
    legacy: {
      destroyAll: step("destroy", o.destroyFails),
      status: () => o.data ?? { attached: true, syncState: "idle", pendingProjections: 0 },
      endDay: vi.fn(o.endDay ?? (async () => (order.push("end-day"), { remoteCleared: false, warning: null }))),
    },
    pendingOperations: { purgeResolved: vi.fn(async (before: string) => (order.push(`purge ${before}`), 0)) },
    terminal: { forgetKnown: step("forget-hub") },
    deviceRole: { clear: step("clear-role") },
    printerAdmin: { listSaved: async () => o.printers ?? [] },
    receiptPrinting: { printCheck: step("print"), reconcilePendingPrints: async () => 0, billPrinter: async () => (o.printers ?? [])[0] ?? null },
    updateUi: { checkForUpdate: async () => undefined },
    callerId: { subscribe: () => () => undefined, start: async () => ({ state: "unsupported", reason: "" }) },
  };
  const reload = vi.fn();
  const composition = { services, reload, timers: { nowMs: () => Date.parse("2026-12-31T00:00:00.000Z"), after: (fn: () => void) => (fn(), () => undefined), every: () => () => undefined } } as unknown as Composition;
  const shell = new ShellState();
  const onboardingUi = { forgetSession: vi.fn(), showRoleSelect: vi.fn(() => shell.setViewState("select")), loadPlatform: async () => undefined, restoreSession: async () => undefined } as unknown as OnboardingUi;
  const busy: boolean[] = [];
  const actions = appActions({
    composition, shell, onboardingUi, tableName: (id) => (id === "t1" ? "Masa 1" : null),
    remoteSyncStatus: o.remote ?? (async () => null),
    primaryHub,
    dataBusy: { set: (b) => busy.push(b) },
  });
  const confirm = async () => {
    const c = shell.pendingConfirm.get();
    shell.pendingConfirm.set(null);
    c?.onConfirm();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { actions, shell, order, reload, confirm, busy, services };
}

describe("the application actions", () => {
  it("a device reset asks first, then drops the session, stops, wipes, forgets the hub and role, and reloads", async () => {
    const h = harness();
    h.shell.session.set({ role: "primary", nodeInfo: null, upstream: null, baseUrl: "x", pairingKey: "k" });
    h.actions.resetApp();
    expect(h.shell.pendingConfirm.get()?.title).toBe("Bu cihazı sıfırlamak istediğinize emin misiniz?");
    expect(h.shell.pendingConfirm.get()?.message.split("\n").every((l) => l.startsWith("• "))).toBe(true);
    expect(h.order).toEqual([]);
    await h.confirm();
    expect(h.shell.session.get()).toBeNull();
    expect(h.order).toEqual(["stop", "destroy", "reset-native", "forget-hub", "clear-role"]);
    expect(h.reload).toHaveBeenCalledOnce();
  });

  it("a reset that fails half-way says so and does not reload", async () => {
    const h = harness({ destroyFails: true });
    h.actions.resetApp();
    await h.confirm();
    expect(h.shell.errorBanner.get()).toMatch(/^Sıfırlama tamamlanamadı: /);
    expect(h.reload).not.toHaveBeenCalled();
  });

  it("changing the role keeps the data and opens the role choice", async () => {
    const h = harness();
    h.actions.changeRole();
    expect(h.shell.pendingConfirm.get()?.danger).toBe(false);
    await h.confirm();
    expect(h.order).toEqual(["stop", "clear-role"]);
    expect(h.shell.viewState.get()).toBe("select");
  });

  it.each([
    [{ tableId: "t9", checkNo: "5" }, [{ name: "Kasa" }], "Adisyon yazdırılamadı: masa bulunamadı."],
    [{ tableId: "t1", checkNo: "5" }, [], "Adisyon yazdırılamadı: kayıtlı yazıcı yok."],
  ])("printing a check refuses without its table or a printer (%j)", async (projection, printers, text) => {
    const h = harness({ printers });
    await h.actions.printCheck(projection as never);
    expect(h.shell.lastActionNote.get()).toBe(text);
    expect(h.order).not.toContain("print");
  });

  const PRIMARY = { role: "primary" as const, nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: "k" };
  const SATELLITE = { ...PRIMARY, role: "secondary" as const, baseUrl: "http://198.18.0.1:5984" };
  const syncing = { attached: true, syncState: "syncing", pendingProjections: 2 };
  it.each([
    ["no session", null, {}, "terminal oturumu yok."],
    ["a satellite still syncing", SATELLITE, { data: syncing }, "yerel senkron tamamlanmamış (durum: syncing, bekleyen: 2); gönderilmemiş veri kaybolabilir. Senkron tamamlanınca tekrar deneyin."],
    ["a primary without a cloud copy", PRIMARY, { remote: async () => ({ state: "offline", remoteConfigured: false }) }, "bulut senkronu yapılandırılmamış; silinen veri buluttan geri alınamaz."],
    ["a primary whose cloud status cannot be read", PRIMARY, { remote: async () => Promise.reject(new Error("ağ yok")) }, "bulut senkronu yapılandırılmamış; silinen veri buluttan geri alınamaz."],
    ["a primary whose cloud link is offline", PRIMARY, { remote: async () => ({ state: "offline", remoteConfigured: true }) }, "bulut senkronu tamamlanmamış (durum: offline); buluta gönderilmemiş veri kaybolabilir. Senkron tamamlanınca tekrar deneyin."],
  ])("a local reset is refused before it asks: %s", async (_name, session, o, reason) => {
    const h = harness(o);
    h.shell.session.set(session);
    await h.actions.resetLocalData();
    expect(h.shell.lastActionNote.get()).toBe(`Yerel veri sıfırlanamaz: ${reason}`);
    expect([h.shell.pendingConfirm.get(), h.order]).toEqual([null, []]);
  });

  it("a satellite's local reset asks, empties its own copy, then purges what was resolved over 30 days ago", async () => {
    const h = harness();
    h.shell.session.set(SATELLITE);
    await h.actions.resetLocalData();
    const asked = h.shell.pendingConfirm.get();
    expect([asked?.title, asked?.danger, asked?.message.split("\n").at(-1)]).toEqual(["Yerel veri sıfırlansın mı?", true, "• Bu terminal Secondary — yalnız KENDİ yerel önbelleği silinir; Primary'nin sunucusundaki veri ETKİLENMEZ."]);
    await h.confirm();
    expect(h.order).toEqual(["end-day", "purge 2026-12-01T00:00:00.000Z"]);
    expect(h.shell.lastActionNote.get()).toBe("Yerel veri sıfırlandı — settings korundu, diğer koleksiyonlar boşaltıldı (yalnız bu terminalin yerel kopyası).");
    expect(h.busy).toEqual([true, false]);
  });

  it("a primary's local reset holds the satellites' writes, wipes only what the cloud holds, then opens the writes again", async () => {
    const h = harness({ remote: async () => ({ state: "idle", remoteConfigured: true }) });
    h.shell.session.set(PRIMARY);
    await h.actions.resetLocalData();
    await h.confirm();
    expect(h.order).toEqual(["lan-writes closed", "cloud-check", "end-day", "purge 2026-12-01T00:00:00.000Z", "lan-writes open"]);
  });

  it.each([
    [
      "the cloud lacks documents (one idle reading of the link said nothing of them)",
      { cloud: async () => ({ documents: 9, missing: 7, missingIds: ["a", "b", "c", "d", "e"] }) },
      "buluta ulaşmamış 7 belge var (a, b, c, d, e ve 2 belge daha); veri silinmedi. Bulut senkronu tamamlanınca tekrar deneyin.",
      ["lan-writes closed", "cloud-check", "lan-writes open"],
    ],
    [
      "the cloud cannot be compared",
      { cloud: async () => Promise.reject(new UserFacingError("Bulut senkronu çalışmıyor.")) },
      "bulutun verinin tamamını tuttuğu doğrulanamadı (Bulut senkronu çalışmıyor.); veri silinmedi.",
      ["lan-writes closed", "cloud-check", "lan-writes open"],
    ],
    ["the satellites' writes cannot be held", { holdFails: true }, "uyduların yazması durdurulamadı (HTTP 404); veri silinmedi.", ["lan-writes closed"]],
  ])("a primary's local reset keeps the data when %s", async (_name, o, reason, order) => {
    const h = harness({ remote: async () => ({ state: "idle", remoteConfigured: true }), ...o });
    h.shell.session.set(PRIMARY);
    await h.actions.resetLocalData();
    await h.confirm();
    expect(h.shell.lastActionNote.get()).toBe(`Yerel veri sıfırlanamaz: ${reason}`);
    expect(h.order).toEqual(order);
    expect(h.services.legacy.endDay).not.toHaveBeenCalled();
    expect(h.busy).toEqual([true, false]);
  });

  it.each([
    ["the server copy cleared", async () => ({ remoteCleared: true, warning: null }), "Yerel veri sıfırlandı — yerel VE yerel ağ sunucusu (ServerDB) kopyası boşaltıldı."],
    ["a warning", async () => ({ remoteCleared: false, warning: "sunucu kopyası silinmedi" }), "Yerel veri sıfırlama kısmen tamamlandı — sunucu kopyası silinmedi"],
    ["a failure", async () => Promise.reject(new Error("disk dolu")), "Yerel veri sıfırlanamadı: Beklenmeyen bir hata oluştu. Tekrar deneyin."],
  ])("a primary with its cloud copy current may reset: %s", async (_name, endDay, note) => {
    const h = harness({ remote: async () => ({ state: "idle", remoteConfigured: true }), endDay });
    h.shell.session.set(PRIMARY);
    await h.actions.resetLocalData();
    expect(h.shell.pendingConfirm.get()?.message).toContain("• Bu terminal Primary olduğu için yerel ağ sunucusundaki (ServerDB) paylaşılan kopya da silinecek; veriler buluttan yeniden iner.");
    await h.confirm();
    expect(h.shell.lastActionNote.get()).toBe(note);
    expect(h.busy).toEqual([true, false]);
  });
});
