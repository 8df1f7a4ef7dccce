// The item list a terminal charge carries: the open lines one by one when the charge settles the check or gives a
// discount, else the amount spread over the lines so that the items always add up to what is charged.
import type { CheckProjection, ProjectedLine } from "../../domain/check/projection-types";
import { lineAmount, splitEqually } from "../../domain/money/amounts";
import { checkLabel } from "../checks";

export interface ChargeItem {
  name: string;
  quantity: number;
  priceKurus: number;
  vat: number;
}

export interface ChargeItems {
  items: ChargeItem[];
  subtotalKurus: number;
  discountKurus: number;
}

const openQuantity = (l: ProjectedLine) => l.quantity - l.voidedQuantity - l.giftedQuantity;

export function itemiseCheck(p: CheckProjection, amount: number): ChargeItems {
  const items: ChargeItem[] = [];
  let subtotal = 0;
  for (const l of p.lines) {
    const q = openQuantity(l);
    if (q <= 0) continue;
    items.push({ name: l.productNameSnapshot, quantity: q, priceKurus: l.unitPriceKurus, vat: l.taxRate || 0 });
    subtotal += lineAmount(l.unitPriceKurus, q);
  }
  return { items, subtotalKurus: subtotal, discountKurus: Math.max(0, subtotal - amount) };
}

/** Shares round(amount × line ÷ total); the difference split near-equally, largest share first, ties by line order. */
export function allocateShares(amount: number, lineTotals: readonly number[]): number[] {
  const sum = lineTotals.reduce((a, b) => a + b, 0);
  const shares = lineTotals.map((t) => Math.round((amount * t) / sum));
  const diff = amount - shares.reduce((a, b) => a + b, 0);
  if (diff === 0) return shares;
  const parts = splitEqually(diff, shares.length);
  const order = shares.map((s, i) => ({ s, i })).sort((a, b) => b.s - a.s || a.i - b.i);
  order.forEach(({ i }, k) => (shares[i] = shares[i]! + parts[k]!));
  return shares;
}

export function allocateCharge(p: CheckProjection, amount: number, tableName: string | null): ChargeItems {
  const lines = p.lines
    .map((l) => ({ l, q: openQuantity(l), total: lineAmount(l.unitPriceKurus, Math.max(0, openQuantity(l))) }))
    .filter((x) => x.q > 0 && x.total > 0);
  if (lines.length === 0) {
    const name = tableName ? `Masa ${tableName}` : checkLabel(p.checkNo);
    return { items: [{ name, quantity: 1, priceKurus: amount, vat: 0 }], subtotalKurus: amount, discountKurus: 0 };
  }
  const shares = allocateShares(
    amount,
    lines.map((x) => x.total),
  );
  const items: ChargeItem[] = [];
  lines.forEach((x, i) => {
    const share = shares[i]!;
    if (share <= 0) return;
    const name = x.q > 1 ? `${x.q}x ${x.l.productNameSnapshot}` : x.l.productNameSnapshot;
    items.push({ name, quantity: 1, priceKurus: share, vat: x.l.taxRate || 0 });
  });
  return { items, subtotalKurus: amount, discountKurus: 0 };
}
