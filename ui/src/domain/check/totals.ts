import { lineAmount } from "../money/amounts";
import type { CheckProjection, ProjectedLine } from "./projection-types";
import { checkDiscount } from "./vat";

export function lineAmounts(line: ProjectedLine) {
  return {
    activeKurus: lineAmount(line.unitPriceKurus, line.activeQuantity),
    voidedKurus: lineAmount(line.unitPriceKurus, line.voidedQuantity),
    giftedKurus: lineAmount(line.unitPriceKurus, line.giftedQuantity),
  };
}

export interface CheckTotals {
  canceledTotalKurus: number;
  discountTotalKurus: number;
  subtotalTotalKurus: number;
  averageCheckKurus: number;
}

export function checkTotals(checks: readonly CheckProjection[]): CheckTotals {
  let canceled = 0;
  let discount = 0;
  let subtotal = 0;
  for (const check of checks) {
    for (const line of check.lines) {
      const a = lineAmounts(line);
      canceled += a.voidedKurus + a.giftedKurus;
    }
    discount += checkDiscount(check);
    subtotal += check.subtotalKurus;
  }
  return {
    canceledTotalKurus: canceled,
    discountTotalKurus: discount,
    subtotalTotalKurus: subtotal,
    averageCheckKurus: checks.length === 0 ? 0 : subtotal / checks.length,
  };
}
