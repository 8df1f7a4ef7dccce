// The menu page's rules: its tabs, forms and defaults as data, the searches, the printer choices and the
// product form's price checks and normalisation.
import { parseKurus } from "../../domain/money/amounts";
import type { ProductInput } from "../../services/catalogue";

export type { ProductInput };
import { matchesSearch, trLower } from "./list-rules";
import type { LiveRecord } from "./notice";

export const MENU_PAGE_TEXTS = {
  nameRequired: "Ürün adı zorunludur.",
  priceMissing: "Tutar giriniz.",
  priceZero: "Fiyat 0'dan büyük olmalıdır.",
  priceUnreadable: "Geçersiz tutar (örn. 12.50).",
  unsavedPrinter: (name: string) => `${name} (kayıtlı değil — ilk yazıcıya basılır)`,
  defaultPrinter: (first: string | undefined) => (first === undefined ? "Varsayılan (ilk yazıcı)" : `Varsayılan (${first})`),
  newCategoryPrinter: "Yazıcı seçimi kategori oluşturulduktan sonra düzenlenebilir",
  removeCategory: "Kategoriyi silmek istediğinize emin misiniz?",
  removeSubCategory: (name: string) => `"${name}" alt kategorisini silmek istediğinize emin misiniz?`,
  removeProduct: "Bu ürünü silmek istediğinize emin misiniz?",
  deletedCategory: "(silinmiş kategori)",
} as const;

export const PRODUCT_TYPES = [
  { value: 1, label: "Otomatik Stok" },
  { value: 2, label: "Manuel Stok" },
  { value: 0, label: "Pasif" },
] as const;

export interface CategoryForm {
  name: string;
  description: string;
  printer: string;
  status: number;
  tags: string;
}
export const newCategoryForm = (): CategoryForm => ({ name: "", description: "", printer: "", status: 1, tags: "" });
export const categoryFormOf = (c: LiveRecord<"categories">): CategoryForm => ({ name: c.name, description: c.description, printer: c.printer, status: c.status, tags: c.tags });

export interface ProductForm {
  name: string;
  cat_id: string;
  subcat_id: string;
  type: number;
  priceText: string;
  priceKurus: number;
  tax_value: string;
  barcode: string;
  description: string;
  notes: string;
  status: number;
  extras: { extra_name: string; extra_price_kurus: number }[];
  specifies: { spec_name: string; spec_price_kurus: number }[];
}

const priceText = (kurus: number) => (kurus === 0 ? "" : (kurus / 100).toFixed(2));

export function newProductForm(o: { openCategory: string | null; categories: readonly { _id: string }[] }): ProductForm {
  return {
    name: "", cat_id: o.openCategory ?? o.categories[0]?._id ?? "", subcat_id: "", type: 2, priceText: "", priceKurus: 0, tax_value: "10", barcode: "0",
    description: "", notes: "", status: 1, extras: [], specifies: [],
  };
}

export function productFormOf(p: LiveRecord<"products">): ProductForm {
  return {
    name: p.name, cat_id: p.cat_id, subcat_id: p.subcat_id ?? "", type: p.type, priceText: priceText(p.priceKurus), priceKurus: p.priceKurus,
    tax_value: String(p.tax_value), barcode: String(p.barcode), description: p.description, notes: p.notes, status: p.status,
    extras: [...(p.extras ?? [])], specifies: [...(p.specifies ?? [])],
  };
}

/** The money input's error for a typed amount; null when it reads. An empty text is an error only when required. */
export function moneyError(text: string, o: { required: boolean }): string | null {
  if (text.trim() === "") return o.required ? MENU_PAGE_TEXTS.priceMissing : null;
  return parseKurus(text) === undefined ? MENU_PAGE_TEXTS.priceUnreadable : null;
}

/** The product form's errors once it was submitted: name and price. */
export function productErrors(f: ProductForm): { name: string | null; price: string | null } {
  const name = f.name.trim() === "" ? MENU_PAGE_TEXTS.nameRequired : null;
  const money = moneyError(f.priceText, { required: true });
  const price = money ?? (parseKurus(f.priceText) === 0 ? MENU_PAGE_TEXTS.priceZero : null);
  return { name, price };
}

const numberOr0 = (text: string) => {
  const n = Number(String(text).replace(",", "."));
  return String(text).trim() !== "" && Number.isFinite(n) ? n : 0;
};

/** The form as a stored product: the price in kuruş, VAT a number, the barcode a whole number, blank extras dropped. */
export function toProductInput(f: ProductForm): ProductInput {
  const barcode = Math.trunc(numberOr0(f.barcode));
  return {
    name: f.name.trim(),
    cat_id: f.cat_id,
    ...(f.subcat_id === "" ? {} : { subcat_id: f.subcat_id }),
    type: f.type,
    priceKurus: parseKurus(f.priceText) ?? f.priceKurus,
    tax_value: numberOr0(f.tax_value),
    barcode: barcode < 0 ? 0 : barcode,
    description: f.description,
    notes: f.notes,
    status: f.status,
    extras: f.extras.filter((x) => x.extra_name.trim() !== ""),
    specifies: f.specifies.filter((x) => x.spec_name.trim() !== ""),
  };
}

/** The product to send, or null while the name or the price stops the submit. */
export function normaliseProduct(f: ProductForm): ProductInput | null {
  const e = productErrors(f);
  return e.name !== null || e.price !== null ? null : toProductInput(f);
}

/** An extra or variant typed beside the list: null for a blank name, an error for an unreadable price. */
export function extraEntry(name: string, price: string): { name: string; kurus: number } | { error: string } | null {
  if (name.trim() === "") return null;
  const error = moneyError(price, { required: false });
  if (error !== null) return { error };
  return { name: name.trim(), kurus: price.trim() === "" ? 0 : parseKurus(price)! };
}

export interface PrinterChoice {
  value: string;
  label: string;
}

/** The category dialog's printer choices: the default, each configured printer, and a stored one no longer configured. */
export function printerChoices(stored: string, printerNames: readonly string[], defaultPrinter = printerNames[0]): PrinterChoice[] {
  const out: PrinterChoice[] = [{ value: "", label: MENU_PAGE_TEXTS.defaultPrinter(defaultPrinter) }, ...printerNames.map((n) => ({ value: n, label: n }))];
  if (stored !== "" && !printerNames.includes(stored)) out.push({ value: stored, label: MENU_PAGE_TEXTS.unsavedPrinter(stored) });
  return out;
}

export const categoryMatches = (q: string, c: LiveRecord<"categories">) => matchesSearch(q, c.name, c.description, c.printer);

/** Name or barcode digits: "123" finds barcode 4001234. */
export function productMatches(q: string, p: LiveRecord<"products">): boolean {
  const t = trLower(q.trim());
  return t === "" || trLower(p.name).includes(t) || (p.barcode !== 0 && String(p.barcode).includes(t));
}

/** The subcategory kept when the category changes: none unless it belongs to the new category. */
export const subCategoryFor = (catId: string, subId: string, subs: readonly LiveRecord<"sub_cats">[]) =>
  subs.some((s) => s._id === subId && s.cat_id === catId) ? subId : "";
