// A check projection as the receipt reads it: one line per started unit, grouped lines whose printed totals add
// up to the check's subtotal to the kuruş.
import type { CheckProjection, ProjectedLine } from "../../domain/check/projection-types";
import { roundHalfUp, roundQuantity } from "../../domain/money/rounding";
import type { GroupedLine, PrintableCheck, PrintLine } from "./documents";

const READY = 1;
const EPSILON = 0.000001;

interface Group {
  line: GroupedLine;
  exact: number;
  /** The group of the same name at another price. */
  next: Group | undefined;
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

const activeOf = (l: ProjectedLine) => Math.max(0, l.quantity - l.voidedQuantity - l.giftedQuantity);

/** One started unit of a line, as the legacy product list reads it. */
const unitOf = (l: ProjectedLine, owner: string, at: number) => ({
  id: l.productId, cat_id: "", name: l.productNameSnapshot, priceKurus: l.unitPriceKurus, note: l.note ?? "",
  status: READY, owner, timestamp: at, tax_value: l.taxRate, barcode: 0,
});

const SCANNED_GROUPS = 32;

function index(byName: Map<string, Group>, g: Group): void {
  const first = byName.get(g.line.name);
  if (first === undefined) byName.set(g.line.name, g);
  else {
    g.next = first.next;
    first.next = g;
  }
}

export function printableCheck(p: CheckProjection, nowMs: number): PrintableCheck {
  const owner = p.ownerId ?? "";
  const list: Group[] = [];
  // A check has a few dozen lines: they are grouped by a look along the groups made so far, and only a long
  // check builds an index (by name, the groups of other prices chained behind).
  let byName: Map<string, Group> | null = null;
  for (const l of p.lines) {
    const active = activeOf(l);
    if (active <= EPSILON) continue;
    let g: Group | undefined;
    if (byName === null) {
      for (let k = 0; k < list.length && g === undefined; k++) {
        const x = list[k]!;
        if (x.line.priceKurus === l.unitPriceKurus && x.line.name === l.productNameSnapshot) g = x;
      }
    } else {
      g = byName.get(l.productNameSnapshot);
      while (g !== undefined && g.line.priceKurus !== l.unitPriceKurus) g = g.next;
    }
    if (g === undefined) {
      g = { line: { name: l.productNameSnapshot, note: "", priceKurus: l.unitPriceKurus, count: 0, totalKurus: 0, extras: [] }, exact: 0, next: undefined };
      list.push(g);
      if (byName !== null) index(byName, g);
      else if (list.length > SCANNED_GROUPS) {
        byName = new Map();
        for (const x of list) index(byName, x);
      }
    }
    g.line.count = roundQuantity(g.line.count + active);
  }
  for (const g of list) {
    g.exact = roundQuantity(g.line.priceKurus * g.line.count);
    g.line.totalKurus = roundHalfUp(g.exact);
  }
  reconcile(list, p.subtotalKurus);
  // A receipt prints the grouped lines: the list of single units is made only for a reader that asks for it.
  let products: PrintLine[] | undefined;
  return {
    get products() {
      return (products ??= unitsOf(p.lines, owner, p.lastEventAt !== null ? Date.parse(p.lastEventAt) : nowMs));
    },
    lines: list.map((g) => g.line),
    owner,
    total_price_kurus: p.subtotalKurus,
  };
}

/** One line per started unit of every line still on the check. */
function unitsOf(lines: readonly ProjectedLine[], owner: string, at: number): PrintLine[] {
  const out: PrintLine[] = [];
  for (const l of lines) {
    const active = activeOf(l);
    if (active <= EPSILON) continue;
    const units = Math.ceil(roundQuantity(active) - EPSILON);
    for (let n = 0; n < units; n++) out.push(unitOf(l, owner, at));
  }
  return out;
}
