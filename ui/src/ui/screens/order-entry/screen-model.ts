// What the order-entry screen derives from the catalogue documents: the menu's categories and products as the
// panels list them, and the Turkish search.
import type { MenuProduct } from "../../../domain/orders/cart";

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

export function productsShown(all: readonly MenuProduct[], o: { categoryId: string | null; subCategoryId: string | null; search: string }): MenuProduct[] {
  const needle = turkishLower(o.search.trim());
  return all
    .filter((p) => o.categoryId === null || p.cat_id === o.categoryId)
    .filter((p) => o.subCategoryId === null || p.subcat_id === o.subCategoryId)
    .filter((p) => needle === "" || turkishLower(p.name).includes(needle));
}

export const READY_NOTES = ["Az Pişmiş", "Orta Pişmiş", "İyi Pişmiş", "Acısız Olsun", "Soğansız", "Buzsuz", "Sıcak Servis", "Alerjen Uyarısı", "Sossuz"] as const;
export const VOID_REASONS = ["Zayi", "Stokta Yok", "Yanlış Sipariş", "Müşteri İstemedi"] as const;
export const GIFT_REASONS = ["Müşteri Memnuniyeti", "Yönetici İkramı", "Doğum Günü", "Telafi"] as const;
