import { describe, expect, it, vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import type { MarketplaceOrder } from "../../../domain/marketplace/order-fold";
import { ConsistencySnapshot, DASHBOARD_TEXTS, MarketplaceUi, MenuOrdersUi, badges, activeTabScroll, customerFromTypedName, customerSuggestions, moreTabsRight, hiddenRowCount, paymentIntentDoc, qrOrderDoc, isLateIntent, summedProducts, visibleMarketplaceOrders } from "..";

function virtualTimers() {
  let now = 0;
  const due: { at: number; fn: () => void; gone: boolean }[] = [];
  return {
    after: (fn: () => void, ms: number) => {
      const t = { at: now + ms, fn, gone: false };
      due.push(t);
      return () => void (t.gone = true);
    },
    advance(ms: number) {
      now += ms;
      for (const t of due.filter((x) => !x.gone && x.at <= now)) (t.gone = true), t.fn();
    },
  };
}
const issue = (checkId: string, reasons = ["overpaid"]) => ({ checkId, reasons });

describe("consistency warnings", () => {
  it("an issue that clears within 8 s never shows; while issues change the box keeps its last snapshot", () => {
    const t = virtualTimers();
    const c = new ConsistencySnapshot(t);
    c.update([issue("a")]);
    t.advance(7_999);
    c.update([]);
    t.advance(10_000);
    expect(c.shown.get()).toEqual([]);
    c.update([issue("a")]);
    t.advance(8_000);
    expect(c.shown.get().map((i) => i.checkId)).toEqual(["a"]);
    c.update([issue("a"), issue("b")]);
    t.advance(4_000);
    c.update([issue("a"), issue("b", ["table_missing"])]);
    t.advance(4_000);
    expect(c.shown.get().map((i) => i.checkId)).toEqual(["a"]);
    t.advance(4_000);
    expect(c.shown.get().map((i) => i.checkId)).toEqual(["a", "b"]);
  });
});

describe("dashboard lists", () => {
  const now = Date.parse("2026-12-19T12:00:00Z");
  it.each([
    ["PROCESSING", 181_000, true],
    ["PROVIDER_APPROVED", 180_000, false],
    ["FAILED", 999_000, false],
  ])("an intent %s updated %i ms ago is late: %s", (status, ago, late) => {
    expect(isLateIntent({ status, updatedAt: new Date(now - ago).toISOString() }, now)).toBe(late);
  });
  it("the late text names the status in lower case", () => {
    expect(DASHBOARD_TEXTS.late("İşleniyor")).toMatch(/^Sunucu ödeme sonucunu işleniyor durumunda onaylamadı/);
  });

  it("shows a system rejection for 12 hours, never a staff one or a delivered order", () => {
    const o = (id: string, over: Partial<MarketplaceOrder>) => ({ aggregateId: id, status: "rejected", rejectedBySystem: false, receivedAt: new Date(now - 3_600_000).toISOString(), ...over }) as MarketplaceOrder;
    const shown = visibleMarketplaceOrders(
      [o("staff", {}), o("system", { rejectedBySystem: true }), o("old", { rejectedBySystem: true, receivedAt: new Date(now - 13 * 3_600_000).toISOString() }), o("done", { status: "delivered" }), o("new", { status: "received" })],
      now,
    );
    expect(shown.map((x) => x.aggregateId)).toEqual(["system", "new"]);
  });

  it("badges count what waits; products are summed by name; rows that do not fit are counted within 0.5 px", () => {
    const p = { checkId: "c", status: "open", businessDayId: "d", lines: [
      { productNameSnapshot: "Ayran", activeQuantity: 1, unitPriceKurus: 1000 },
      { productNameSnapshot: "Ayran", activeQuantity: 2, unitPriceKurus: 1000 },
      { productNameSnapshot: "Çay", activeQuantity: 0, unitPriceKurus: 500 },
    ] } as unknown as CheckProjection;
    expect(badges({ projections: [p], openDayId: "d", qrOrders: [{ status: "WAITING" }, { status: "APPROVED" }], marketplace: [{ status: "received" }], intents: [{ status: "FAILED" }], notifications: [{ status: "OPEN" }, { status: "RESOLVED" }] }))
      .toEqual({ hesaplar: 1, siparisler: 1, pazaryeri: 1, odemeler: 1, bildirimler: 1 });
    expect(summedProducts(p)).toEqual([{ name: "Ayran", quantity: 3, amountKurus: 3000 }]);
    expect(hiddenRowCount([20, 40, 60.6, 80], 70, 10)).toBe(2);
    expect(hiddenRowCount([20, 40, 60.5], 70, 10)).toBe(0);
  });
});

describe("QR order controller", () => {
  it("checks each operation's right and notes the service's answer", async () => {
    const rights: string[][] = [];
    const notes: string[] = [];
    const ui = new MenuOrdersUi({
      gate: { requireGate: async (r, proceed) => (rights.push(r.map((x) => x.value)), await proceed(null), { executed: true }) },
      menuOrders: { approveOrder: async () => "onaylandı", cancelOrder: async () => "iptal", closeAsCash: async () => "nakit", isClosedAsCash: vi.fn(async () => true) },
      staffNotifications: { resolveWaiterCall: async () => "çözüldü", resolveCancellationRequest: async () => "talep" },
      notify: (t) => notes.push(t),
      warn: () => undefined,
    });
    await ui.approveOrder(qrOrderDoc({ _id: "o1" }));
    await ui.closeMenuPaymentAsCash(paymentIntentDoc({ _id: "i1", status: "FAILED" }));
    await ui.resolveCancellationRequest({ _id: "n" }, true);
    await ui.resolveCancellationRequest({ _id: "n" }, false);
    await ui.resolveWaiterCall({ _id: "w" });
    expect(rights).toEqual([["acceptOrder"], ["payment"], ["cancelProduct"], [], []]);
    expect(notes).toEqual(["onaylandı", "nakit", "talep", "talep", "çözüldü"]);
    expect(ui.resolvedCashIntentIds.get().has("i1")).toBe(true);
  });

  it("the store switch needs acceptOrder, acts as the signed-in name, and notes the answer or the gate's refusal", async () => {
    const notes: string[] = [];
    const calls: [boolean, string][] = [];
    let allowed = true;
    const ui = new MarketplaceUi({
      gate: { requireGate: async (r, proceed) => (expect(r.map((x) => x.value)).toEqual(["acceptOrder"]), allowed ? (await proceed({ name: "Ayşe" } as never), { executed: true }) : { executed: false, message: "Yetki yok." }) },
      orders: {} as never,
      flow: {} as never,
      setStoreOpen: async (open, actor) => (calls.push([open, actor]), { ok: true, message: open ? "Pazaryerlerinde satış açıldı." : "Pazaryerlerinde satış kapatıldı." }),
      notify: (t) => notes.push(t),
    });
    await ui.setStoreOpen(false);
    allowed = false;
    await ui.setStoreOpen(true);
    expect(calls).toEqual([[false, "Ayşe"]]);
    expect(notes).toEqual(["Pazaryerlerinde satış kapatıldı.", "Yetki yok."]);
  });
});

describe("quick check customers", () => {
  const saved = [
    { _id: "c1", name: "Murat", surname: "Işık", phone_number: 5321234567 },
    { _id: "c2", name: "İsmail", surname: "Murathan", phone_number: 0 },
    { _id: "c3", name: "Ayşe", surname: "Kaya", phone_number: "0532 765 43 21" },
    { _id: "c4", name: "Çağla", surname: "Mutlu", phone_number: 5550000001 },
    ...Array.from({ length: 10 }, (_, i) => ({ _id: `m${i}`, name: `Mert${i}`, surname: "", phone_number: 0 })),
  ];
  it.each([
    { typed: "mur", ids: ["c2", "c1"], why: "the name or a later word starts with it, sorted by full name" },
    { typed: "IŞ", ids: ["c1"], why: "Turkish case: I and ı, İ and i" },
    { typed: "is", ids: ["c2"], why: "İsmail in Turkish lower case" },
    { typed: "  kay ", ids: ["c3"], why: "trimmed" },
    { typed: "urat", ids: [], why: "no word starts with it" },
    { typed: "m", ids: ["c4", "c2", "m0", "m1", "m2", "m3", "m4", "m5"], why: "at most eight, by name in Turkish order (Ç, İ before M)" },
    { typed: "", ids: [], why: "nothing typed" },
  ])("$typed: $why", ({ typed, ids }) => {
    expect(customerSuggestions(saved, typed).map((s) => s.id)).toEqual(ids);
  });

  it("shows the phone's last four digits when there is one, and splits a typed name for saving", () => {
    expect(customerSuggestions(saved, "a").map((s) => [s.fullName, s.phoneHint])).toEqual([["Ayşe Kaya", "…4321"]]);
    expect(customerSuggestions(saved, "mura").map((s) => s.phoneHint)).toEqual(["", "…4567"]);
    expect(customerFromTypedName(" Ali  Veli Can ")).toEqual({ name: "Ali Veli", surname: "Can", phone_number: "", address: "" });
    expect(customerFromTypedName("Murat")).toMatchObject({ name: "Murat", surname: "" });
  });
});

describe("the narrow tab bar", () => {
  const bar = { clientWidth: 300, scrollWidth: 800 };
  it.each([
    { scrollLeft: 0, more: true },
    { scrollLeft: 498, more: false },
    { scrollLeft: 497, more: true },
  ])("at $scrollLeft px more tabs lie to the right: $more", ({ scrollLeft, more }) => {
    expect(moreTabsRight({ ...bar, scrollLeft })).toBe(more);
  });

  it.each([
    { name: "a tab in view stays", scrollLeft: 0, active: { left: 100, width: 80 }, to: null },
    { name: "a tab cut on the right keeps 48 px free after it", scrollLeft: 0, active: { left: 260, width: 80 }, to: 88 },
    { name: "a tab left of the view gets 16 px before it", scrollLeft: 400, active: { left: 200, width: 80 }, to: 184 },
    { name: "the last tab scrolls to the end without the free space", scrollLeft: 0, active: { left: 720, width: 80 }, to: 500 },
    { name: "the first tab goes back to 0", scrollLeft: 50, active: { left: 4, width: 80 }, to: 0 },
  ])("$name", ({ scrollLeft, active, to }) => {
    expect(activeTabScroll({ ...bar, scrollLeft, active })).toBe(to);
  });
});
