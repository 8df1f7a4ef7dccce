// What the order-entry screen derives from the catalogue documents: the menu's categories and products as the
// panels list them, and the Turkish search.
import { relativeTime } from "../../../controllers/tables";
import { formatKurus } from "../../../domain/money/amounts";
import { hasVariants, type MenuProduct } from "../../../domain/orders/cart";

export interface MenuCategory {
  _id: string;
  name: string;
  order: number;
  printer?: string;
}
export interface MenuSubCategory {
  _id: string;
  cat_id: string;
  name: string;
}

const ACTIVE = 1;
export const turkishLower = (t: string) => t.toLocaleLowerCase("tr-TR");

export const activeProducts = (docs: readonly unknown[]) =>
  (docs as MenuProduct[]).filter((p) => p.status === ACTIVE && typeof p.name === "string" && typeof p.priceKurus === "number");

export const sortedCategories = (docs: readonly unknown[]) => [...(docs as MenuCategory[])].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));

/** A product card's texts, worked out once per catalogue change: a category's grid then only reads them. */
export interface ProductCard {
  product: MenuProduct;
  priceText: string;
  categoryName: string;
  long: boolean;
  variants: boolean;
  /** The name as the search compares it. */
  searchText: string;
}
export interface MenuIndex {
  cards: readonly ProductCard[];
  byCategory: ReadonlyMap<string, readonly ProductCard[]>;
}

/** The cards of the active products in catalogue order, and each category's own list of them. */
export function menuIndex(products: readonly MenuProduct[], categories: readonly MenuCategory[]): MenuIndex {
  const names = new Map(categories.map((c) => [c._id, c.name]));
  const byCategory = new Map<string, ProductCard[]>();
  const cards = products.map((p) => {
    const card: ProductCard = {
      product: p,
      priceText: formatKurus(p.priceKurus),
      categoryName: names.get(p.cat_id) ?? "",
      long: p.name.length > 12,
      variants: hasVariants(p),
      searchText: turkishLower(p.name),
    };
    const list = byCategory.get(p.cat_id);
    if (list === undefined) byCategory.set(p.cat_id, [card]);
    else list.push(card);
    return card;
  });
  return { cards, byCategory };
}

/** The cards the menu shows: the chosen category's (all without one), narrowed by sub-category and search. */
export function cardsShown(index: MenuIndex, o: { categoryId: string | null; subCategoryId: string | null; search: string }): readonly ProductCard[] {
  const needle = turkishLower(o.search.trim());
  const base = o.categoryId === null ? index.cards : (index.byCategory.get(o.categoryId) ?? []);
  if (o.subCategoryId === null && needle === "") return base;
  return base.filter((c) => (o.subCategoryId === null || c.product.subcat_id === o.subCategoryId) && (needle === "" || c.searchText.includes(needle)));
}

export const READY_NOTES = ["Az Pişmiş", "Orta Pişmiş", "İyi Pişmiş", "Acısız Olsun", "Soğansız", "Buzsuz", "Sıcak Servis", "Alerjen Uyarısı", "Sossuz"] as const;
export const VOID_REASONS = ["Zayi", "Stokta Yok", "Yanlış Sipariş", "Müşteri İstemedi"] as const;
export const GIFT_REASONS = ["Müşteri Memnuniyeti", "Yönetici İkramı", "Doğum Günü", "Telafi"] as const;

/** The header's age of the check: the time since its last event, as the table cards word it; none without a check. */
export function sinceLastEvent(projection: { lastEventAt?: string | null } | null, nowMs: number): string | null {
  if (projection === null) return null;
  const at = projection.lastEventAt ? Date.parse(projection.lastEventAt) : NaN;
  return relativeTime(Number.isFinite(at) ? at : null, nowMs);
}
