// Receipts from check projections to printer bytes, beside joining the same receipts' final lines with template
// literals (the text alone, already laid out): the layout, grouping and folding cost over plain string work.
import { bytesOf, DOCUMENT_LAYOUTS, printableCheck } from "../src/services/printing";
import type { CheckProjection } from "../src/domain/check/projection-types";

const RECEIPTS = 1_000;
const LINES = 20;
const AT = new Date(Date.UTC(2026, 11, 17, 15, 5));

function projection(n: number): CheckProjection {
  const lines = Array.from({ length: LINES }, (_, i) => ({
    lineId: `l${n}-${i}`, productId: `p${i}`, productNameSnapshot: `Şiş Köfte Çeşit ${i}`, unitPriceKurus: 1_000 + 37 * i,
    quantity: 1 + (i % 3), taxRate: 10, voidedQuantity: 0, giftedQuantity: 0, activeQuantity: 1 + (i % 3), extras: [],
    sourceEventId: `e${n}-${i}`,
  }));
  const subtotalKurus = lines.reduce((s, l) => s + l.unitPriceKurus * l.quantity, 0);
  return {
    checkId: `c${n}`, tableId: "t1", checkNo: String(n), ownerId: "Ayşe", customerName: null, customerId: null, channel: null,
    marketplaceOrderId: null, businessDayId: "bd", status: "open", lines, payments: [], subtotalKurus, paymentTotalKurus: 0,
    remainingKurus: subtotalKurus, giftTotalKurus: 0, discountTotalKurus: 0, lastEventAt: AT.toISOString(), appliedEventIds: [],
    anomalyCodes: [],
  };
}

export async function run(rounds = 40): Promise<[string, number][]> {
  const checks = Array.from({ length: RECEIPTS }, (_, n) => projection(n));
  const texts = checks.map((p) => DOCUMENT_LAYOUTS.receipt({ table: "Bahçe 3", check: printableCheck(p, 0), at: AT }).split("\n"));
  const ours: number[] = [];
  const base: number[] = [];
  let sink = 0;
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    for (const p of checks) sink += bytesOf(DOCUMENT_LAYOUTS.receipt({ table: "Bahçe 3", check: printableCheck(p, 0), at: AT })).length;
    ours.push((performance.now() - t) * 1e6);
    t = performance.now();
    for (const lines of texts) {
      let text = "";
      for (const l of lines) text = `${text}${l}\n`;
      sink += bytesOf(text).length;
    }
    base.push((performance.now() - t) * 1e6);
  }
  if (sink === 0) throw new Error("nothing was printed");
  // The best round of each: on a busy machine the others measure the neighbours.
  const best = (xs: number[]) => Math.min(...xs);
  return [
    ["receipts 1k of 20 lines from projection to bytes", best(ours)],
    ["receipts 1k of 20 lines joined by template literals", best(base)],
  ];
}
