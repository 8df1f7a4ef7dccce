import { describe, expect, it, vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import type { MarketplaceOrder } from "../../../domain/marketplace/order-fold";
import { ConsistencySnapshot, DASHBOARD_TEXTS, MenuOrdersUi, badges, hiddenRowCount, isLateIntent, summedProducts, visibleMarketplaceOrders } from "..";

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
    await ui.approveOrder({});
    await ui.closeMenuPaymentAsCash({ _id: "i1", status: "FAILED" });
    await ui.resolveCancellationRequest({ _id: "n" }, true);
    await ui.resolveCancellationRequest({ _id: "n" }, false);
    await ui.resolveWaiterCall({ _id: "w" });
    expect(rights).toEqual([["acceptOrder"], ["payment"], ["cancelProduct"], [], []]);
    expect(notes).toEqual(["onaylandı", "nakit", "talep", "talep", "çözüldü"]);
    expect(ui.resolvedCashIntentIds.get().has("i1")).toBe(true);
  });
});
