// The stock page's rules: forms and defaults, the fill bar, the numbers as shown and the receipt lines' choices.
import type { StockUnit, UnmatchedLine, UnmatchedReason } from "../../services/stock";
import type { LiveRecord } from "./notice";

export const STOCK_UNITS: readonly StockUnit[] = ["Kg", "Gr", "Lt", "Ml", "Cl"];

export const STOCK_PAGE_TEXTS = {
  negative: "Mevcut miktar ve kritik eşik negatif olamaz.",
  removeGroup: "Kategoriyi silmek istediğinize emin misiniz?",
  removeCard: "Stok kartını silmek istediğinize emin misiniz?",
  banner: (n: number) => `Eşleşmeyen Girişler (${n}) — patrondan girilen mal, karta işlenmeyi bekliyor`,
  noSupplier: "Tedarikçi yok",
} as const;

export const REASON_LABELS: Readonly<Record<UnmatchedReason, string>> = {
  "no-stock-id": "Kart seçilmemiş",
  "stock-missing": "Kart silinmiş",
  "unit-mismatch": "Birim farklı",
};

export interface StockCardForm {
  name: string;
  category: string;
  unit: StockUnit;
  total: number | string;
  warning_limit: number | string;
}
export const newStockCardForm = (o: { filterGroup: string; groups: readonly { _id: string }[] }): StockCardForm => ({
  name: "", category: o.filterGroup !== "" ? o.filterGroup : (o.groups[0]?._id ?? ""), unit: "Kg", total: 10, warning_limit: 3,
});
export const stockCardFormOf = (c: LiveRecord<"stocks">): StockCardForm => ({ name: c.name, category: c.category, unit: c.unit, total: c.total, warning_limit: c.warning_limit });

/** The card to send, an error for a negative or unreadable amount, or null for a blank name. */
export function stockCardInput(f: StockCardForm): { card: { name: string; category: string; unit: StockUnit; total: number; warning_limit: number } } | { error: string } | null {
  if (f.name.trim() === "") return null;
  const total = Number(f.total);
  const limit = Number(f.warning_limit);
  const bad = (n: number, raw: number | string) => String(raw).trim() === "" || !Number.isFinite(n) || n < 0;
  if (bad(total, f.total) || bad(limit, f.warning_limit)) return { error: STOCK_PAGE_TEXTS.negative };
  return { card: { name: f.name.trim(), category: f.category, unit: f.unit, total, warning_limit: limit } };
}

/** The dialog's fill bar: left over total in percent, 0..100, red at 15 % or less, yellow at 40 % or less. */
export function stockFill(card: { left_total: number; total: number }): { percent: number; tone: "red" | "yellow" | "green" } {
  const raw = card.total === 0 ? 0 : (card.left_total / card.total) * 100;
  const percent = Math.min(100, Math.max(0, raw));
  return { percent, tone: percent <= 15 ? "red" : percent <= 40 ? "yellow" : "green" };
}

/** A number as the stock list shows it: two decimals, three for values under 0.005 that are not 0. */
export function stockNumber(n: number): string {
  const digits = n !== 0 && Math.abs(n) < 0.005 ? 3 : 2;
  return String(Number(n.toFixed(digits)));
}

/** The cards a receipt line may be booked onto: those of its unit. */
export const cardsForLine = (line: UnmatchedLine, cards: readonly LiveRecord<"stocks">[]) => cards.filter((c) => c.unit === line.unit);

export function receiptLineDetail(line: UnmatchedLine): string {
  return [line.supplier ?? STOCK_PAGE_TEXTS.noSupplier, ...(line.documentDate ? [line.documentDate] : []), REASON_LABELS[line.reason]].join(" · ");
}
