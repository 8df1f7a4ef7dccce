import { describe, expect, it } from "vitest";
import { reduceCheckEvents } from "../../check/projection";
import { ev } from "../../../testing/check-events";
import { buildEndDayDoc, dayBreakdowns, dayTotals, hourHistogram, tipsSummary } from "../day-summary";

const addLine = (op: string, product: string, price: number, q: number, minute: number) =>
  ev(op, "ticket_line_added", { lineId: op, productId: product, productNameSnapshot: product, unitPrice: price, quantity: q, taxRate: 10 }, minute);

describe("a closed day's figures", () => {
  const check = reduceCheckEvents([
    ev("d1-open", "ticket_opened", { tableId: "masa-1", checkNo: "7", ownerId: "ali" }, 0),
    addLine("d2-line-0", "ayran", 333, 3, 1),
    addLine("d2-line-1", "cay", 1000, 1, 1),
    ev("d3-gift", "ticket_line_gifted", { targetLineEventId: "check-event:d2-line-1", quantity: 1, reason: "ikram" }, 2),
    ev("d4-pay", "payment_recorded", { paymentId: "menu-payment-intent:9", method: "card", amount: 999, discount: 0, tip: 50 }, 3),
  ]);
  const stray = reduceCheckEvents([ev("s1-open", "ticket_opened", { checkNo: "8" }, 59, { aggregateId: "check-2" })]);

  it("breakdowns share the subtotal among the lines left; unknown owners and tables are named", () => {
    const b = dayBreakdowns([check, stray], new Map([["masa-1", "Bahçe 1"]]));
    expect(b.products.map((p) => [p._id, p.amountKurus, p.count])).toEqual([["end-day-product-ayran", 999, 3]]);
    expect(b.users.map((u) => [u.connection_id, u.amountKurus, u.count])).toEqual([["ali", 999, 1], ["Bilinmeyen", 0, 1]]);
    expect(b.tables.map((t) => [t._id, t.description])).toEqual([["end-day-table-masa-1", "Bahçe 1"], ["end-day-table-unknown", "Bilinmeyen Masa"]]);
    expect(b.products[0]).toMatchObject({ _rev: "", deviceId: "end-day-breakdown", tenantId: "", schemaVersion: 1, weekly_kurus: [0, 0, 0, 0, 0, 0, 0] });
    // Both checks' last events fall in the local hour 23 (20:xx UTC).
    expect(hourHistogram([check, stray])).toEqual([{ hour: "23:00", amount: 999, checkCount: 2 }]);
  });

  it("the summary: income without gifts, tips classed online, the marketplace only when not 0", () => {
    expect(tipsSummary([check])).toEqual({ cashKurus: 0, cardKurus: 0, onlineKurus: 50, entries: [{ checkNo: "7", paymentId: "menu-payment-intent:9", method: "online", amountKurus: 50, at: expect.any(String) }] });
    const doc = buildEndDayDoc({ ...dayTotals([check]), businessDayId: "bd-1", openedAt: "2026-03-31T06:00:00.000Z", dataFile: "1775000000000", owner: "kasa-1", cashboxEntries: [], cashboxCategories: [] });
    expect(doc).toMatchObject({ timestamp: Date.parse("2026-03-31T06:00:00.000Z"), total_income_kurus: 999, card_total_kurus: 999, canceled_total_kurus: 1000, check_count: 1, customers: { male: 0, female: 0 }, is_synchronized: false });
    expect(doc).not.toHaveProperty("marketplace_total_kurus");
  });
});
