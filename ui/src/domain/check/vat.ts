import { addResidualToLargest, lineAmount } from "../money/amounts";
import { roundHalfUp } from "../money/rounding";
import type { CheckProjection } from "./projection-types";

export interface VatRow {
  rate: number;
  grossKurus: number;
  discountKurus: number;
  netKurus: number;
  vatKurus: number;
}

interface LineGross {
  taxRate: number;
  grossKurus: number;
}

/** Line grosses of a check whose sum is its subtotal: the residual goes whole to the largest line. */
export function checkLineGrosses(check: CheckProjection): LineGross[] {
  const lines = check.lines.filter((l) => l.activeQuantity > 0);
  const amounts = lines.map((l) => lineAmount(l.unitPriceKurus, l.activeQuantity));
  const grosses = addResidualToLargest(
    amounts,
    lines.map((l) => l.activeQuantity),
    check.subtotalKurus,
  );
  return lines.map((l, i) => ({ taxRate: l.taxRate, grossKurus: grosses[i] ?? 0 }));
}

/** The discount over the grosses by largest remainder; the leftover kuruş go to the earlier line on ties. */
export function spreadDiscount(discount: number, grosses: readonly number[]): number[] {
  const total = grosses.reduce((a, b) => a + b, 0);
  if (discount <= 0 || total <= 0) return grosses.map(() => 0);
  const capped = Math.min(discount, total);
  const shares = grosses.map((g) => Math.floor((capped * g) / total));
  const fractions = grosses.map((g, i) => ({ i, f: (capped * g) / total - (shares[i] ?? 0) }));
  fractions.sort((a, b) => b.f - a.f || a.i - b.i);
  let left = capped - shares.reduce((a, b) => a + b, 0);
  for (const { i } of fractions) {
    if (left <= 0) break;
    shares[i] = (shares[i] ?? 0) + 1;
    left--;
  }
  return shares;
}

export function checkDiscount(check: CheckProjection): number {
  return check.payments.filter((p) => !p.reversed).reduce((s, p) => s + p.discountKurus, 0);
}

export function vatBreakdown(checks: readonly CheckProjection[]): VatRow[] {
  const byRate = new Map<number, { gross: number; discount: number }>();
  for (const check of checks) {
    const lines = checkLineGrosses(check);
    const shares = spreadDiscount(
      checkDiscount(check),
      lines.map((l) => l.grossKurus),
    );
    lines.forEach((l, i) => {
      const row = byRate.get(l.taxRate) ?? { gross: 0, discount: 0 };
      row.gross += l.grossKurus;
      row.discount += shares[i] ?? 0;
      byRate.set(l.taxRate, row);
    });
  }
  return [...byRate.entries()]
    .sort(([a], [b]) => a - b)
    .map(([rate, { gross, discount }]) => {
      const base = gross - discount;
      const net = roundHalfUp((base / (100 + rate)) * 100);
      return { rate, grossKurus: gross, discountKurus: discount, netKurus: net, vatKurus: base - net };
    });
}
