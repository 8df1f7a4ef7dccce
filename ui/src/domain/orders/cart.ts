// The order-entry cart: unsent units of one screen, as pure functions over an immutable state, so the screen only
// shows it and every rule (portions, variants, extras, totals, rows) is tested without a page.
import type { CheckProjection, ProjectedLine } from "../check/projection-types";
import { lineAmount } from "../money/amounts";
import { roundHalfUp } from "../money/rounding";

export interface MenuProduct {
  _id: string;
  name: string;
  cat_id: string;
  priceKurus: number;
  tax_value: number;
  barcode?: number | string;
  status: number;
  subcat_id?: string;
  specifies?: readonly { spec_name: string; spec_price_kurus: number }[];
  extras?: readonly { extra_name: string; extra_price_kurus: number }[];
}

export interface CartItem {
  id: string;
  cat_id: string;
  name: string;
  priceKurus: number;
  basePriceKurus: number;
  note: string;
  status: "READY";
  owner: string;
  timestamp: number;
  tax_value: number;
  barcode: string;
  extras?: { name: string; price: number }[];
}

export type CartSelection = { kind: "none" } | { kind: "new"; index: number } | { kind: "sent"; id: string };

export interface CartState {
  items: readonly CartItem[];
  selectedQuantity: number;
  groupedView: boolean;
  selected: CartSelection;
  variantProduct: MenuProduct | null;
  variantIndex: number | null;
}

export const MULTIPLIERS = [0.5, 1, 1.5, 2, 3, 4, 5, 6, 7, 8] as const;
const PORTIONS = new Set([0.5, 1.5]);
const NONE: CartSelection = { kind: "none" };

export const emptyCart = (): CartState => ({ items: [], selectedQuantity: 1, groupedView: false, selected: NONE, variantProduct: null, variantIndex: null });

export interface AddContext {
  owner: string;
  nowMs: number;
}

export function itemOf(product: MenuProduct, ctx: AddContext): CartItem {
  return {
    id: product._id || product.name,
    cat_id: product.cat_id,
    name: product.name,
    priceKurus: product.priceKurus,
    basePriceKurus: product.priceKurus,
    note: "",
    status: "READY",
    owner: ctx.owner,
    timestamp: ctx.nowMs,
    tax_value: product.tax_value,
    barcode: product.barcode === undefined ? "" : String(product.barcode),
  };
}

const priced = (item: CartItem, name: string, priceKurus: number): CartItem => ({ ...item, name, priceKurus, basePriceKurus: priceKurus });
const repeat = (n: number) => (Number.isInteger(n) && n > 1 ? n : 1);

export const hasVariants = (p: MenuProduct) => (p.specifies?.length ?? 0) > 0;

/** A product into the cart; without a signed-in owner nothing changes. */
export function addProduct(s: CartState, product: MenuProduct, ctx: AddContext): CartState {
  if (ctx.owner === "") return s;
  const item = itemOf(product, ctx);
  if (hasVariants(product)) {
    return { ...s, items: [...s.items, item], variantProduct: product, variantIndex: s.items.length };
  }
  const m = s.selectedQuantity;
  const added = PORTIONS.has(m)
    ? [priced(item, `${product.name} ${m} Porsiyon`, roundHalfUp(product.priceKurus * m))]
    : Array.from({ length: repeat(m) }, () => item);
  return { ...s, items: [...s.items, ...added], selectedQuantity: 1 };
}

export function chooseVariant(s: CartState, spec: { spec_name: string; spec_price_kurus: number }): CartState {
  const product = s.variantProduct;
  const at = s.variantIndex;
  const placeholder = at === null ? undefined : s.items[at];
  if (product === null || at === null || placeholder === undefined) return { ...s, variantProduct: null, variantIndex: null, selectedQuantity: 1 };
  const m = s.selectedQuantity;
  const replaced = PORTIONS.has(m)
    ? [priced(placeholder, `${product.name} ${spec.spec_name} ${m} Porsiyon`, roundHalfUp(spec.spec_price_kurus * m))]
    : Array.from({ length: repeat(m) }, () => priced(placeholder, `${product.name} ${spec.spec_name}`, spec.spec_price_kurus));
  const items = [...s.items.slice(0, at), ...replaced, ...s.items.slice(at + 1)];
  return { ...s, items, variantProduct: null, variantIndex: null, selectedQuantity: 1 };
}

export function cancelVariant(s: CartState): CartState {
  const items = s.variantIndex === null ? s.items : s.items.filter((_, i) => i !== s.variantIndex);
  return { ...s, items, variantProduct: null, variantIndex: null, selectedQuantity: 1 };
}

export const setMultiplier = (s: CartState, m: number): CartState => ({ ...s, selectedQuantity: m });

export function removeItem(s: CartState, index: number): CartState {
  if (index < 0 || index >= s.items.length) return s;
  return { ...s, items: s.items.filter((_, i) => i !== index), selected: NONE };
}

export function undo(s: CartState, projection: CheckProjection | null): CartState {
  const sel = activeSelection(s, projection);
  return removeItem(s, sel.kind === "new" ? sel.index : s.items.length - 1);
}

/** Note (trimmed) and the product's chosen extras; the price is the base plus those extras. */
export function applyLineEdit(s: CartState, index: number, note: string, extraNames: readonly string[], product: MenuProduct | null): CartState {
  const item = s.items[index];
  if (item === undefined) return s;
  const chosen = (product?.extras ?? []).filter((e) => extraNames.includes(e.extra_name)).map((e) => ({ name: e.extra_name, price: e.extra_price_kurus }));
  const { extras: _old, ...rest } = item;
  const next: CartItem = { ...rest, note: note.trim(), priceKurus: item.basePriceKurus + chosen.reduce((sum, e) => sum + e.price, 0) };
  if (chosen.length > 0) next.extras = chosen;
  return { ...s, items: s.items.map((it, i) => (i === index ? next : it)) };
}

export const toggleGrouped = (s: CartState): CartState => ({ ...s, groupedView: !s.groupedView, selected: NONE });

export function selectRow(s: CartState, row: CartRow): CartState {
  if (s.groupedView) return s;
  const same = (s.selected.kind === "new" && row.kind === "new" && s.selected.index === row.index) || (s.selected.kind === "sent" && row.kind === "sent" && s.selected.id === row.sourceEventId);
  if (same) return { ...s, selected: NONE };
  return { ...s, selected: row.kind === "new" ? { kind: "new", index: row.index } : { kind: "sent", id: row.sourceEventId } };
}

export const activeLines = (p: CheckProjection | null): ProjectedLine[] => (p?.lines ?? []).filter((l) => l.activeQuantity > 0);

export function activeSelection(s: CartState, p: CheckProjection | null): CartSelection {
  const sel = s.selected;
  if (sel.kind === "new") return sel.index >= 0 && sel.index < s.items.length ? sel : NONE;
  if (sel.kind === "sent") return activeLines(p).some((l) => l.sourceEventId === sel.id) ? sel : NONE;
  return NONE;
}

/** How many of each product the check holds (its active lines) with the cart's unsent ones, for every card at once. */
export function countsInCheck(cart: CartState, projection: CheckProjection | null): ReadonlyMap<string, number> {
  const counts = new Map<string, number>();
  for (const l of activeLines(projection)) counts.set(l.productId, (counts.get(l.productId) ?? 0) + l.activeQuantity);
  for (const i of cart.items) counts.set(i.id, (counts.get(i.id) ?? 0) + 1);
  return counts;
}

export function countInCheck(s: CartState, p: CheckProjection | null, productId: string): number {
  return countsInCheck(s, p).get(productId) ?? 0;
}

export interface CartSummary {
  existing: number;
  cart: number;
  grand: number;
  paid: number;
  gift: number;
  discount: number;
  remaining: number;
  settlement: boolean;
  itemCount: number;
  payable: number;
}

export function summary(s: CartState, p: CheckProjection | null): CartSummary {
  const cart = s.items.reduce((sum, i) => sum + i.priceKurus, 0);
  const existing = p?.subtotalKurus ?? 0;
  const paid = p?.paymentTotalKurus ?? 0;
  const gift = p?.giftTotalKurus ?? 0;
  const discount = p?.discountTotalKurus ?? 0;
  const remaining = (p?.remainingKurus ?? 0) + cart;
  const settlement = paid > 0 || gift > 0 || discount > 0;
  const grand = existing + cart;
  const itemCount = activeLines(p).reduce((n, l) => n + l.activeQuantity, 0) + s.items.length;
  return { existing, cart, grand, paid, gift, discount, remaining, settlement, itemCount, payable: settlement && remaining > 0 ? remaining : grand };
}

export type CartRow =
  | { kind: "sent"; key: string; sourceEventId: string; quantity: number; name: string; totalKurus: number; note: string; extras: string[] }
  | { kind: "new"; key: string; index: number; quantity: number; name: string; totalKurus: number; note: string; extras: string[] };

export function rows(s: CartState, p: CheckProjection | null): CartRow[] {
  const sent: CartRow[] = activeLines(p).map((l) => ({
    kind: "sent",
    key: `sent:${l.sourceEventId}`,
    sourceEventId: l.sourceEventId,
    quantity: l.activeQuantity,
    name: l.productNameSnapshot,
    totalKurus: lineAmount(l.unitPriceKurus, l.activeQuantity),
    note: l.note ?? "",
    extras: l.extras.map((e) => e.name),
  }));
  const fresh: CartRow[] = s.items.map((i, index) => ({
    kind: "new",
    key: `new:${index}`,
    index,
    quantity: 1,
    name: i.name,
    totalKurus: i.priceKurus,
    note: i.note,
    extras: (i.extras ?? []).map((e) => e.name),
  }));
  const all = [...sent, ...fresh];
  return s.groupedView ? grouped(all) : all;
}

function grouped(all: readonly CartRow[]): CartRow[] {
  const out: CartRow[] = [];
  const byKey = new Map<string, number>();
  for (const row of all) {
    const key = JSON.stringify([row.kind, row.name, (row.totalKurus / row.quantity).toFixed(4)]);
    const at = byKey.get(key);
    if (at === undefined) {
      byKey.set(key, out.length);
      out.push({ ...row });
      continue;
    }
    const first = out[at]!;
    out[at] = { ...first, quantity: first.quantity + row.quantity, totalKurus: first.totalKurus + row.totalKurus };
  }
  return out;
}
