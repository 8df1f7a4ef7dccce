// A check projection as the receipt reads it: one line per started unit, grouped lines whose printed totals add
// up to the check's subtotal to the kuruş.
import type { CheckProjection } from "../../domain/check/projection-types";
import { roundHalfUp, roundQuantity } from "../../domain/money/rounding";
import type { GroupedLine, PrintableCheck, PrintLine } from "./documents";

const READY = 1;
const EPSILON = 0.000001;

interface Group {
  line: GroupedLine;
  exact: number;
}

function reconcile(groups: Group[], subtotal: number): void {
  let diff = subtotal - groups.reduce((s, g) => s + g.line.totalKurus, 0);
  const shortfall = (g: Group) => g.exact - g.line.totalKurus;
  const order = (cmp: (a: Group, b: Group) => number) =>
    groups.map((g, i) => ({ g, i })).sort((a, b) => cmp(a.g, b.g) || a.i - b.i).map((x) => x.g);
  if (diff > 0 && groups.length > 0) {
    const byShortfall = order((a, b) => shortfall(b) - shortfall(a));
    for (let k = 0; diff > 0; k++, diff--) byShortfall[k % byShortfall.length]!.line.totalKurus += 1;
  }
  if (diff >= 0) return;
  // The order is fixed at the start and cycled: a group that reached 0 gives no more.
  const bySurplus = order((a, b) => shortfall(a) - shortfall(b));
  let givers = bySurplus.filter((g) => g.line.totalKurus > 0);
  while (diff < 0 && givers.length > 0) {
    for (const g of givers) {
      if (diff === 0) break;
      g.line.totalKurus -= 1;
      diff += 1;
    }
    givers = givers.filter((g) => g.line.totalKurus > 0);
  }
}

export function printableCheck(p: CheckProjection, nowMs: number): PrintableCheck {
  const owner = p.ownerId ?? "";
  const at = p.lastEventAt !== null ? Date.parse(p.lastEventAt) : nowMs;
  const products: PrintLine[] = [];
  const groups = new Map<string, Group>();
  for (const l of p.lines) {
    const active = Math.max(0, l.quantity - l.voidedQuantity - l.giftedQuantity);
    if (active <= EPSILON) continue;
    const unit = {
      id: l.productId, cat_id: "", name: l.productNameSnapshot, priceKurus: l.unitPriceKurus, note: l.note ?? "",
      status: READY, owner, timestamp: at, tax_value: l.taxRate, barcode: 0,
    };
    const units = Math.ceil(roundQuantity(active) - EPSILON);
    for (let n = 0; n < units; n++) products.push({ ...unit });
    const key = `${l.unitPriceKurus}\u0000${l.productNameSnapshot}`;
    const g = groups.get(key) ?? { line: { name: l.productNameSnapshot, note: "", priceKurus: l.unitPriceKurus, count: 0, totalKurus: 0, extras: [] }, exact: 0 };
    g.line.count = roundQuantity(g.line.count + active);
    groups.set(key, g);
  }
  const list = [...groups.values()];
  for (const g of list) {
    g.exact = roundQuantity(g.line.priceKurus * g.line.count);
    g.line.totalKurus = roundHalfUp(g.exact);
  }
  reconcile(list, p.subtotalKurus);
  return { products, lines: list.map((g) => g.line), owner, total_price_kurus: p.subtotalKurus };
}
