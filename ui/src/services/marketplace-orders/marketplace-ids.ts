// The ids of what the front end writes for a marketplace order: the same on every register, so two registers that
// accept one order collide on the same check and events instead of making a second check.
import type { CartItem } from "../../domain/orders/cart";
import { stableOperationId, type Digest } from "../checks";

const CUT = 40;

/** "mp" and the first 62 hexadecimal digits of the parts' digest, cut to 40 characters. */
export const marketplaceOperationId = (parts: readonly unknown[], digest: Digest) => stableOperationId("mp", parts, digest).slice(0, CUT);

/** The check of an accepted order and the attempt id its lines are written under. */
export function marketplaceCheckIds(aggregateId: string, digest: Digest): { checkId: string; attemptId: string } {
  const full = stableOperationId("mp", [aggregateId, "check"], digest);
  return { checkId: `check-mp-${full.slice(2, 34)}`, attemptId: full.slice(0, CUT) };
}

export const marketplaceOperationParts = {
  accepted: (aggregateId: string) => [aggregateId, "accepted"],
  rejected: (aggregateId: string) => [aggregateId, "rejected"],
  status: (aggregateId: string, status: string) => [aggregateId, "status", status],
  availability: (platform: string, scope: "store" | "product", productId: string, open: boolean, nowIso: string) =>
    [platform, "availability", scope, productId, open ? "true" : "false", nowIso],
} as const;

export interface MarketplaceItem {
  productId?: string;
  externalProductId?: string;
  externalName?: string;
  quantity?: number;
  unitPriceKurus?: number;
  options?: readonly { name: string; priceKurus: number }[];
  note?: string;
}
export interface CatalogueProduct {
  _id: string;
  name: string;
  cat_id?: string;
  tax_value?: number;
  barcode?: number | string;
}
/** A marketplace unit as the cart's item, so order entry writes it like any other line. */
export type MarketplaceLine = CartItem;

/** One line per unit (a quantity rounded, at least 1), priced with its options. */
export function marketplaceLines(o: {
  platform: string;
  items: readonly MarketplaceItem[];
  customerNote: string | null;
  products: readonly CatalogueProduct[];
  owner: string;
  nowMs: number;
}): MarketplaceLine[] {
  return o.items.flatMap((item) => {
    const product = o.products.find((p) => p._id === item.productId);
    const options = item.options ?? [];
    const price = (item.unitPriceKurus ?? 0) + options.reduce((s, x) => s + x.priceKurus, 0);
    const note = [item.note, o.customerNote].filter((t): t is string => typeof t === "string" && t !== "").join(" · ");
    const line: MarketplaceLine = {
      id: product?._id ?? `marketplace:${o.platform}:${item.externalProductId ?? ""}`,
      cat_id: product?.cat_id ?? "",
      name: product?.name ?? item.externalName ?? "",
      priceKurus: price,
      basePriceKurus: price,
      note,
      status: "READY",
      owner: o.owner,
      timestamp: o.nowMs,
      tax_value: product?.tax_value ?? 10,
      barcode: String(product?.barcode ?? 0),
    };
    if (options.length > 0) line.extras = options.map((x) => ({ name: x.name, price: x.priceKurus }));
    const units = Math.max(1, Math.round(item.quantity ?? 1));
    return Array.from({ length: units }, () => ({ ...line }));
  });
}
