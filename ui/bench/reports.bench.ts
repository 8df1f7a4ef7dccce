// The day's figures and check lists from 2,000 projections, beside only sorting the same projections by their last
// event (what any list of the day costs at least); and, printed without a target, a 500-line report's redaction.
import { dailyFigures, sortIntoTabs, filterByPayment, listTotal, canceledRows } from "../src/controllers/reports";
import { redact, LOG_LIMIT } from "../src/services/diagnostics";
import type { CheckProjection } from "../src/domain/check/projection-types";

const CHECKS = 2_000;
const TABLES = Array.from({ length: 40 }, (_, i) => ({ _id: `t${i}`, name: `Masa ${i}` })).concat([{ _id: "fast", name: "Hızlı Satış" }, { _id: "pkg", name: "Paket Servis" }]);

function projection(n: number): CheckProjection {
  const lines = Array.from({ length: 6 }, (_, i) => ({
    lineId: `l${n}-${i}`, productId: `p${i}`, productNameSnapshot: `Ürün ${i}`, unitPriceKurus: 1_000 + 37 * i, quantity: 2, taxRate: 10,
    voidedQuantity: i === 0 ? 1 : 0, giftedQuantity: i === 1 ? 1 : 0, activeQuantity: i < 2 ? 1 : 2, extras: [], sourceEventId: `e${n}-${i}`,
  }));
  const methods = ["cash", "card", "coupon", "gift", "marketplace"];
  return {
    checkId: `c${n}`, tableId: n % 10 === 0 ? "fast" : n % 10 === 1 ? "pkg" : `t${n % 40}`, checkNo: String(n), ownerId: null, customerName: null,
    customerId: null, channel: null, marketplaceOrderId: null, businessDayId: "bd", status: n % 3 === 0 ? "open" : "closed", lines,
    payments: [{ paymentId: `p${n}`, method: methods[n % 5]!, amountKurus: 5_000, discountKurus: n % 7, reversed: n % 11 === 0, sourceEventId: `x${n}` }],
    subtotalKurus: 5_000, paymentTotalKurus: 5_000, remainingKurus: 0, giftTotalKurus: 0, discountTotalKurus: 0,
    lastEventAt: new Date(Date.UTC(2026, 0, 5, 9, 0, (n * 7919) % 36_000)).toISOString(), appliedEventIds: [], anomalyCodes: [],
  };
}

const line = (i: number) =>
  `[pos] istek ${i} https://api.example.test/v1/x?token=abc${i}&card=4111111111111111 kullanıcı ali${i}@ornek.com.tr tel +90 532 123 45 ${String(i % 100).padStart(2, "0")} Bearer abcdefgh${i}`;

export async function run(rounds = 200): Promise<[string, number][]> {
  const checks = Array.from({ length: CHECKS }, (_, n) => projection(n));
  const ours: number[] = [];
  const base: number[] = [];
  const redaction: number[] = [];
  const lines = Array.from({ length: 500 }, (_, i) => line(i));
  let sink = 0;
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    const f = dailyFigures(checks);
    const tabs = sortIntoTabs(checks, TABLES);
    sink += f.grand + listTotal(filterByPayment(tabs.normal, "")) + tabs.fast.length + tabs.delivery.length + canceledRows(checks, TABLES).length;
    ours.push((performance.now() - t) * 1e6);
    t = performance.now();
    const sorted = [...checks].sort((a, b) => ((a.lastEventAt ?? "") < (b.lastEventAt ?? "") ? 1 : (a.lastEventAt ?? "") > (b.lastEventAt ?? "") ? -1 : 0));
    sink += sorted.length;
    base.push((performance.now() - t) * 1e6);
    t = performance.now();
    for (const l of lines) sink += redact(l, LOG_LIMIT).length;
    redaction.push((performance.now() - t) * 1e6);
  }
  if (sink === 0) throw new Error("nothing was computed");
  // The best round of each: on a busy machine the others measure the neighbours.
  const best = (xs: number[]) => Math.min(...xs);
  return [
    ["reports: daily figures and check lists from 2k projections", best(ours)],
    ["reports: 2k projections sorted by last event", best(base)],
    ["diagnostics: a 500-line report redacted", best(redaction)],
  ];
}
