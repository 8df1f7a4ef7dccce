import { describe, expect, it } from "vitest";
import type { CheckProjection, ProjectedPayment } from "../../../domain/check/projection-types";
import { dailyFigures, METHOD_LABELS, type Method, sortIntoTabs } from "..";

const pay = (method: string, reversed: boolean, discountKurus: number): ProjectedPayment =>
  ({ paymentId: `p-${method}`, method, amountKurus: 100, discountKurus, reversed, sourceEventId: "e" });
const check = (id: string, payments: ProjectedPayment[]): CheckProjection => ({
  checkId: id, tableId: "t-1", checkNo: "1", ownerId: null, customerName: null, customerId: null, channel: null, marketplaceOrderId: null,
  businessDayId: "bd-1", status: "closed", lines: [], payments, subtotalKurus: 0, paymentTotalKurus: 0, remainingKurus: 0,
  giftTotalKurus: 0, discountTotalKurus: 0, lastEventAt: `2026-01-05T10:00:${id.padStart(2, "0")}.000Z`, appliedEventIds: [], anomalyCodes: [],
});

// The row's payment texts as first written: every live method listed once, in the order first paid.
function plainTexts(p: CheckProjection) {
  const label = (m: string) => METHOD_LABELS[m as Method] ?? m;
  const methods = [...new Set(p.payments.filter((x) => !x.reversed).map((x) => x.method))];
  const payment = methods.length === 0 ? "—" : methods.length > 1 ? "Parçalı" : label(methods[0]!);
  const discount = p.payments.filter((x) => !x.reversed).reduce((s, x) => s + x.discountKurus, 0);
  return { payment, methods: methods.length === 1 ? payment : methods.map(label).join(" + "), discount };
}

describe("a check's row in the lists", () => {
  it("names its payments as the plain listing does, for every mix of up to three methods, reversed or not", () => {
    const methods = ["cash", "card", "gift", "voucher"];
    const checks: CheckProjection[] = [check("0", [])];
    for (const a of methods) {
      checks.push(check(String(checks.length), [pay(a, false, 1)]));
      for (const b of methods) {
        for (const c of methods) {
          for (const reversed of [0, 1, 2, 3]) {
            checks.push(check(String(checks.length), [pay(a, reversed === 1, 1), pay(b, reversed === 2, 2), pay(c, reversed === 3, 4)]));
          }
        }
      }
    }
    const rows = sortIntoTabs(checks, [{ _id: "t-1", name: "Masa 1" }]).normal;
    expect(rows).toHaveLength(checks.length);
    for (const r of rows) expect({ payment: r.payment, methods: r.methods, discount: r.discount }, r.projection.checkId).toEqual(plainTexts(r.projection));
  });

  it("a payment of a method named like an object's own members adds to no total", () => {
    const f = dailyFigures([check("1", [pay("toString", false, 0), pay("constructor", false, 0), pay("cash", false, 0)])]);
    expect(f.totals).toEqual({ cash: 100, card: 0, coupon: 0, gift: 0, marketplace: 0 });
  });
});
