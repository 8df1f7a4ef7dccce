export interface MenuAvailability {
  hidden: Set<string>;
  unavailable: Set<string>;
  unorderable: Set<string>;
}

type Doc = Record<string, unknown>;
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function menuAvailability(products: readonly Doc[], overrides: readonly Doc[]): MenuAvailability {
  const hidden = new Set<string>();
  const hiddenCategories = new Set<string>();
  for (const o of overrides) {
    if (o.is_hidden !== true) continue;
    if (nonEmpty(o.product_id)) hidden.add(o.product_id);
    if (nonEmpty(o.category_id)) hiddenCategories.add(o.category_id);
  }
  const unavailable = new Set<string>();
  for (const p of products) {
    if (!nonEmpty(p._id)) continue;
    if (typeof p.cat_id === "string" && hiddenCategories.has(p.cat_id)) hidden.add(p._id);
    if (p.status !== 1) unavailable.add(p._id);
  }
  return { hidden, unavailable, unorderable: new Set([...hidden, ...unavailable]) };
}
