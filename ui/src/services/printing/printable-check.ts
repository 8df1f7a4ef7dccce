// A check projection as the receipt reads it: one line per started unit, grouped lines whose printed totals add
// up to the check's subtotal to the kuruş.
import type { CheckProjection, ProjectedLine } from "../../domain/check/projection-types";
import { roundHalfUp, roundQuantity } from "../../domain/money/rounding";
import type { GroupedLine, PrintableCheck, PrintLine } from "./documents";

const READY = 1;
const EPSILON = 0.000001;

/** `roundQuantity`, which leaves a whole number below a billion as it is: nearly every count and line total. */
const sixPlaces = (v: number) => (Number.isInteger(v) && v !== 0 && v < 1e9 && v > -1e9 ? v : roundQuantity(v));

/** A group's total before rounding; it does not change while kuruş are moved between groups. */
const exactOf = (g: GroupedLine) => sixPlaces(g.priceKurus * g.count);

/** Moves kuruş between the groups until their totals, which add up to `printed`, add up to the subtotal. */
function reconcile(groups: GroupedLine[], printed: number, subtotal: number): void {
  let diff = subtotal - printed;
  // Most checks add up as they are: nothing below is made for them.
  if (diff === 0) return;
  const shortfall = (g: GroupedLine) => exactOf(g) - g.totalKurus;
  const order = (cmp: (a: GroupedLine, b: GroupedLine) => number) =>
    groups.map((g, i) => ({ g, i })).sort((a, b) => cmp(a.g, b.g) || a.i - b.i).map((x) => x.g);
  if (diff > 0 && groups.length > 0) {
    const byShortfall = order((a, b) => shortfall(b) - shortfall(a));
    for (let k = 0; diff > 0; k++, diff--) byShortfall[k % byShortfall.length]!.totalKurus += 1;
  }
  if (diff >= 0) return;
  // The order is fixed at the start and cycled: a group that reached 0 gives no more.
  const bySurplus = order((a, b) => shortfall(a) - shortfall(b));
  let givers = bySurplus.filter((g) => g.totalKurus > 0);
  while (diff < 0 && givers.length > 0) {
    for (const g of givers) {
      if (diff === 0) break;
      g.totalKurus -= 1;
      diff += 1;
    }
    givers = givers.filter((g) => g.totalKurus > 0);
  }
}

const activeOf = (l: ProjectedLine) => Math.max(0, l.quantity - l.voidedQuantity - l.giftedQuantity);

/** One started unit of a line, as the check's list of units holds it. */
const unitOf = (l: ProjectedLine, owner: string, at: number) => ({
  id: l.productId, cat_id: "", name: l.productNameSnapshot, priceKurus: l.unitPriceKurus, note: l.note ?? "",
  status: READY, owner, timestamp: at, tax_value: l.taxRate, barcode: 0,
});

const SCANNED_GROUPS = 32;

function index(byName: Map<string, GroupedLine[]>, g: GroupedLine): void {
  const same = byName.get(g.name);
  if (same === undefined) byName.set(g.name, [g]);
  else same.push(g);
}

export function printableCheck(p: CheckProjection, nowMs: number): PrintableCheck {
  const owner = p.ownerId ?? "";
  const lines: GroupedLine[] = [];
  // A check has a few dozen lines: they are grouped by a look along the groups made so far, and only a long
  // check builds an index (by name, each name's groups of every price).
  let byName: Map<string, GroupedLine[]> | null = null;
  for (const l of p.lines) {
    const active = activeOf(l);
    if (active <= EPSILON) continue;
    let g: GroupedLine | undefined;
    const candidates = byName === null ? lines : byName.get(l.productNameSnapshot);
    if (candidates !== undefined) {
      for (let k = 0; k < candidates.length && g === undefined; k++) {
        const x = candidates[k]!;
        if (x.priceKurus === l.unitPriceKurus && x.name === l.productNameSnapshot) g = x;
      }
    }
    if (g === undefined) {
      g = { name: l.productNameSnapshot, note: "", priceKurus: l.unitPriceKurus, count: 0, totalKurus: 0, extras: [] };
      lines.push(g);
      if (byName !== null) index(byName, g);
      else if (lines.length > SCANNED_GROUPS) {
        byName = new Map();
        for (const x of lines) index(byName, x);
      }
    }
    g.count = sixPlaces(g.count + active);
  }
  let printed = 0;
  for (const g of lines) printed += g.totalKurus = roundHalfUp(exactOf(g));
  reconcile(lines, printed, p.subtotalKurus);
  const check: Omit<LazyCheck, "products"> & Partial<PrintableCheck> = { lines, owner, total_price_kurus: p.subtotalKurus, [UNITS_OF]: { p, nowMs } };
  // One shared accessor defined on the made object: an accessor written in the literal costs the engine several
  // times as much, on every receipt.
  return Object.defineProperty(check, "products", UNITS) as PrintableCheck;
}

// A receipt prints the grouped lines: the list of single units is made only for a reader that asks for it.
const UNITS_OF = Symbol("units of");
type LazyCheck = PrintableCheck & { [UNITS_OF]: { p: CheckProjection; nowMs: number; units?: PrintLine[] } };
const UNITS: PropertyDescriptor = {
  get(this: LazyCheck): PrintLine[] {
    const from = this[UNITS_OF];
    return (from.units ??= unitsOf(from.p.lines, from.p.ownerId ?? "", from.p.lastEventAt !== null ? Date.parse(from.p.lastEventAt) : from.nowMs));
  },
  enumerable: true,
  configurable: true,
};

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
