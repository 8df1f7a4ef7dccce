import { describe, expect, it, vi } from "vitest";
import {
  INITIAL_LEGACY_STATUS,
  Lifecycle,
  ShellState,
  deleteKey,
  firstSyncGate,
  insertKey,
  loadingStatusText,
  mayInterrupt,
  discardedBanner,
  discardedText,
  primaryNetworkBanner,
  syncDeniedText,
  updateBanner,
  printerIndicator,
  shifted,
  type LegacyStatus,
} from "..";
import { virtualTimers } from "../../../testing/memory-gateway";

describe("note queue", () => {
  it("waits three notes in order, drops the oldest for a fourth, and never queues a repeat", () => {
    const s = new ShellState();
    for (const n of ["a", "b", "c", "a", "b", "d", "e"]) s.notify(n);
    expect([s.lastActionNote.get(), s.queuedNotes()]).toEqual(["a", ["c", "d", "e"]]);
    s.clearNote();
    expect([s.lastActionNote.get(), s.queuedNotes()]).toEqual(["c", ["d", "e"]]);
    s.notify("c");
    s.notify("d");
    expect(s.queuedNotes()).toEqual(["d", "e"]);
  });

  it("a send's confirmation replaces the earlier one shown or waiting, so it names the check it confirms", () => {
    const s = new ShellState();
    s.notifyLatest("send", "Masa 3 masasına sipariş girildi.");
    s.notifyLatest("send", "Masa 5 masasına sipariş girildi.");
    expect([s.lastActionNote.get(), s.queuedNotes()]).toEqual(["Masa 5 masasına sipariş girildi.", []]);
    s.clearNote();
    s.notify("Ödeme alındı.");
    s.notifyLatest("send", "Masa 7 masasına sipariş girildi.");
    s.notifyLatest("send", "Bahçe 1 masasına sipariş girildi.");
    expect([s.lastActionNote.get(), s.queuedNotes()]).toEqual(["Ödeme alındı.", ["Bahçe 1 masasına sipariş girildi."]]);
  });

  it("sends a satellite asking for reports or the day's end home", () => {
    const s = new ShellState();
    s.session.set({ role: "secondary", nodeInfo: null, upstream: null, baseUrl: "", pairingKey: null });
    for (const v of ["reports", "end-day"] as const) {
      s.setViewState(v);
      expect(s.viewState.get()).toBe("home");
    }
    s.setViewState("cashbox");
    expect(s.viewState.get()).toBe("cashbox");
  });
});

const attached: LegacyStatus = { ...INITIAL_LEGACY_STATUS, attached: true, syncState: "idle" };

describe("interrupt guard", () => {
  const calm = { view: "home", confirmOpen: false, callerOpen: false, pinOpen: false, qrPrintOpen: false, cardPaymentQueued: false, orderEntrySubmitting: false, orderEntryUnsaved: false };
  it.each([
    [{}, true],
    [{ pinOpen: true }, false],
    [{ cardPaymentQueued: true }, false],
    [{ view: "payment" }, false],
    [{ view: "order-entry" }, true],
    [{ view: "order-entry", orderEntryUnsaved: true }, false],
  ])("%j may interrupt: %s", (facts, want) => expect(mayInterrupt({ ...calm, ...facts })).toBe(want));
});

describe("first-sync gate", () => {
  it.each([
    ["detached", INITIAL_LEGACY_STATUS, null, { complete: false, block: "local-detached" }],
    ["idle, no remote", attached, null, { complete: true, block: null }],
    ["idle, remote unconfigured", attached, { remoteConfigured: false, state: "error" }, { complete: true, block: null }],
    ["idle, remote idle", attached, { state: "idle" }, { complete: true, block: null }],
    ["idle, remote offline", attached, { state: "offline", lastError: "ağ yok" }, { complete: false, block: "remote-failed", detail: "ağ yok" }],
    ["idle, remote pulling", attached, { state: "active" }, { complete: false, block: "remote-busy" }],
    ["live sync busy", { ...attached, syncState: "active" }, null, { complete: false, block: "local-busy" }],
    ["projections pending", { ...attached, pendingProjections: 2 }, null, { complete: false, block: "local-busy" }],
    ["live sync error", { ...attached, syncState: "error", lastError: "x" }, null, { complete: false, block: "local-failed", detail: "x" }],
    ["projection error", { ...attached, lastProjectionError: "bozuk" }, null, { complete: false, block: "local-failed", detail: "bozuk" }],
  ] as const)("%s", (_n, status, remote, want) => {
    expect(firstSyncGate(status, remote)).toMatchObject(want);
  });

  it.each([
    [{ attachPhase: "initial-replication", initialReplicationDocs: 12 }, "İlk veri seti indiriliyor.. (12 belge alındı)"],
    [{ attachPhase: "bootstrap" }, "Yerel veri seti hazırlanıyor.."],
    [{ attachPhase: "live-sync" }, "Sunucuyla canlı bağlantı kuruluyor.."],
    [{ attachPhase: "live-sync", docsPulled: 40, pendingProjections: 2 }, "Alınan veriler işleniyor.. (40 belge alındı, 2 parti işleniyor)"],
    [{ attachPhase: "live-sync", docsPulled: 40, docsPushed: 3 }, "Sunucuyla senkronize ediliyor.. (40 belge alındı, 3 belge gönderildi)"],
    [{}, "Primary aranıyor.."],
  ])("loading text %j", (s, text) => expect(loadingStatusText({ ...INITIAL_LEGACY_STATUS, ...s }, false)).toBe(text));
});

function lifecycle(
  attachFailures: number,
  statuses: LegacyStatus[] = [],
  o: Partial<ConstructorParameters<typeof Lifecycle>[0]> & { remote?: unknown } = {},
) {
  const { remote, ...over } = o;
  const { rt, timers } = virtualTimers();
  const logs: string[] = [];
  const banners: string[] = [];
  let attaches = 0;
  const signals: AbortSignal[] = [];
  let status = INITIAL_LEGACY_STATUS;
  const l = new Lifecycle({
    data: {
      attach: async (_s, signal) => {
        signals.push(signal);
        if (++attaches <= attachFailures) throw new Error("kilitli");
        status = statuses.shift() ?? attached;
      },
      detach: async () => undefined,
      status: () => status,
      activateReadModel: () => ({ model: 1 }),
      dropReadModel: () => undefined,
      readModelFeedState: () => "live",
    },
    remoteSyncStatus: async () => remote ?? null,
    watchLink: () => () => undefined,
    syncPrinterAllowlist: async () => 0,
    checkEntry: async () => ({ kind: "required" }),
    notifyError: (t) => void banners.push(t),
    describe: (e) => (e as Error).message,
    info: (t) => void logs.push(t),
    warn: (t) => void logs.push(`! ${t}`),
    timers,
    ...over,
  });
  return { l, rt, logs, banners, signals, attaches: () => attaches };
}
const session = { role: "primary", nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: null };
const flush = async (rt: { advance(ms: number): void }, ms: number, step = 50) => {
  for (let t = 0; t < ms; t += step) {
    rt.advance(step);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  }
};

describe("session lifecycle", () => {
  it("retries the attach once 150 ms later, then shows the banner", async () => {
    const ok = lifecycle(1);
    ok.l.start(session);
    await flush(ok.rt, 2_000);
    expect(ok.attaches()).toBe(2);
    expect(ok.logs.filter((t) => t.startsWith("[oturum]")).map((t) => t.replace(/ \(\d+ ms\)$/, ""))).toEqual([
      "[oturum] bağlanma başladı, deneme 1",
      "[oturum] bağlanma başladı, deneme 2",
      "[oturum] veri katmanı bağlandı",
      "[oturum] yazıcı izin listesi",
      "[oturum] personel girişi: required",
      "[oturum] ilk senkron duruldu",
    ]);
    expect([ok.l.staffPresentAtAttach, ok.l.initialSyncPending.get(), ok.l.initialSyncCompleted]).toEqual([true, false, true]);
    const failed = lifecycle(2);
    failed.l.start(session);
    await flush(failed.rt, 500);
    expect(failed.banners).toEqual(["Veri katmanı bağlanamadı: kilitli"]);
    expect(failed.logs).toContain("! Legacy veri katmanı bağlanamadı (2 deneme sonrası)");
  });

  it.each([
    ["the cloud link offline", { remoteConfigured: true, state: "offline", lastError: "ağ yok" }, 1],
    ["the cloud still busy", { remoteConfigured: true, state: "active" }, 1],
    ["the cloud idle", { remoteConfigured: true, state: "idle" }, 1],
  ])("the work on the local store runs once it is ready, with %s", async (_, remote, runs) => {
    let ran = 0;
    const t = lifecycle(0, [], { remote, afterFirstSync: async () => void ran++ });
    t.l.start(session);
    await flush(t.rt, 50_000, 200);
    expect(ran).toBe(runs);
  });

  // A satellite reads the primary's hub, whose cloud link is the primary's: its import of a year of history after a
  // takeover, or its internet down, holds the primary's own login only.
  it.each([
    ["primary", { remoteConfigured: true, state: "active" }, { complete: false, block: "remote-busy" }, true],
    ["primary", { remoteConfigured: true, state: "offline", lastError: "ağ yok" }, { complete: false, block: "remote-failed" }, false],
    ["secondary", { remoteConfigured: true, state: "active" }, { complete: true, block: null }, false],
    ["secondary", { remoteConfigured: true, state: "offline", lastError: "ağ yok" }, { complete: true, block: null }, false],
  ])("the first sync of a %s whose hub's cloud link is %j", async (role, remote, want, settling) => {
    const t = lifecycle(0, [], { remote, checkEntry: async () => ({ kind: "no_staff" }) });
    const own = { ...session, role, baseUrl: "http://198.18.0.2:5984", pairingKey: "k" };
    t.l.start(own);
    await flush(t.rt, 2_000);
    expect(await t.l.initialSyncGate(own)).toMatchObject(want);
    // Without staff at the attach, the attach waits for the first sync to settle: a busy cloud holds a primary's.
    expect(t.l.initialSyncPending.get()).toBe(settling);
  });

  it("a second start aborts the first, and the stop drops the read model", async () => {
    const t = lifecycle(0);
    t.l.start(session);
    const stop = t.l.start(session);
    await flush(t.rt, 2_000);
    expect(t.signals.map((x) => x.aborted)).toEqual([true, false]);
    expect(t.l.activeReadModel.get()).toEqual({ model: 1 });
    stop();
    expect([t.l.activeReadModel.get(), t.l.readModelFeedState.get()]).toEqual([null, "stopped"]);
  });

  // The cloud's state alone does not hold the local work back (its own test above): a local sync that failed does.
  it("a first sync the local store did not complete on the primary leaves the virtual tables for later and says so", async () => {
    const afterFirstSync = vi.fn(async () => undefined);
    const t = lifecycle(0, [{ ...attached, syncState: "error", lastError: "x" }], { afterFirstSync });
    t.l.start(session);
    await flush(t.rt, 4_000);
    expect(t.logs).toContain("! [oturum] ilk senkron tamamlanmadı; sanal masa denetimi sonraki açılışa kaldı");
    expect(afterFirstSync).not.toHaveBeenCalled();
    const complete = lifecycle(0, [], { afterFirstSync });
    complete.l.start(session);
    await flush(complete.rt, 4_000);
    expect(afterFirstSync).toHaveBeenCalledOnce();
    expect(complete.logs.some((x) => x.includes("ilk senkron tamamlanmadı"))).toBe(false);
  });

  it("stores a status only when it differs", () => {
    const t = lifecycle(0);
    const seen: LegacyStatus[] = [];
    t.l.legacyStatus.subscribe((s) => seen.push(s));
    t.l.setStatus({ ...INITIAL_LEGACY_STATUS });
    t.l.setStatus({ ...INITIAL_LEGACY_STATUS, lastBootstrap: { docs: 1 } });
    t.l.setStatus({ ...INITIAL_LEGACY_STATUS, lastBootstrap: { docs: 1 } });
    t.l.setStatus({ ...INITIAL_LEGACY_STATUS, lastBootstrap: { docs: 2 } });
    expect(seen).toHaveLength(3);
  });
});

describe("keyboard and printer indicator", () => {
  it("inserts within the maximum length: a key text into '123' of 4 takes one character, then nothing", () => {
    const once = insertKey({ value: "123", start: 3, end: 3, maxLength: 4 }, "ab");
    expect(once).toEqual({ value: "123a", caret: 4 });
    expect(insertKey({ value: once.value, start: 4, end: 4, maxLength: 4 }, "c")).toEqual({ value: "123a", caret: 4 });
    expect(insertKey({ value: "1234", start: 1, end: 3, maxLength: 4 }, "xyz")).toEqual({ value: "1xy4", caret: 3 });
    expect(deleteKey({ value: "abc", start: 2, end: 2, maxLength: null })).toEqual({ value: "ac", caret: 1 });
  });

  it.each([["i", "İ"], ["ı", "I"], ["ş", "Ş"], ["q", "Q"], ["1", "1"], [".", "."]])("Shift %s → %s", (k, v) => expect(shifted(k, true)).toBe(v));

  it("shows the last print's health", () => {
    expect(printerIndicator({ state: "error", at: "", message: "printer_connection_lost" })).toEqual({
      className: "text-danger", title: "Yazıcı: son basım başarısız — printer_connection_lost",
    });
  });
});

describe("banners", () => {
  it("a required update offers no later; a manual one no update button; the percentage is clamped", () => {
    expect(updateBanner({ version: "0.2.0", required: true, manual: false, downloading: false, percent: null })).toEqual({
      text: "Güncelleme gerekli: v0.2.0", progress: null, updateNow: true, later: false,
    });
    expect(updateBanner({ version: "0.2.0", required: false, manual: true, downloading: false, percent: null })).toMatchObject({
      text: "Yeni sürüm mevcut: v0.2.0 — App Store/TestFlight'tan güncelleyin", updateNow: false, later: true,
    });
    expect(updateBanner({ version: "0.2.0", required: false, manual: false, downloading: true, percent: 140 })).toMatchObject({ text: "Güncelleme indiriliyor (%100)…", progress: 100 });
  });

  it("shows no discarded-records banner when a day change left nothing unsent", () => {
    expect(discardedBanner({ count: 0, labels: [], at: "2026-12-19T21:00:00.000Z" })).toBeNull();
    expect(discardedBanner(null)).toBeNull();
    expect(discardedBanner({ count: 2, labels: ["Masa 4", 7], at: "x" })).toBe(discardedText(2, ["Masa 4"]));
    expect(discardedBanner({ count: null, labels: [], at: "x" })).toBe(discardedText(null));
  });

  it("says what the day close discarded, denied records and the primary's network", () => {
    expect(discardedText(3, ["Masa 1"])).toBe("Kasada gün kapandı; bu terminalde kasaya ulaşmamış 3 kayıt (sipariş, ödeme ya da masa işlemi) silindi (Masa 1). Kasada adisyonları kontrol edip eksik siparişi yeniden girin.");
    expect(discardedText(null)).toContain("kasaya ulaşmamış kayıtlar olabilir.");
    expect([syncDeniedText(0), syncDeniedText(2)]).toEqual([null, "2 kayıt sunucu tarafından reddedildi ve gönderilemedi. Yöneticinize bildirin."]);
    expect([primaryNetworkBanner(false, true)?.tone, primaryNetworkBanner(true, false)?.tone, primaryNetworkBanner(true, true)]).toEqual(["warning", "info", null]);
  });
});
