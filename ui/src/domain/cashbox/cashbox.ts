// Money that enters or leaves the till outside check payments. Entries are never edited: a wrong one is cancelled
// by a reversal with the opposite amounts, under an id made from the entry's, so an entry is reversed once.
export const CASHBOX_TEXTS = {
  noDescription: "Açıklama girmek zorunludur.",
  badAmount: "Kasa tutarları negatif veya kesirli olamaz.",
  nothing: (type: string) => `Herhangi bir ${type} miktarı belirtmelisiniz.`,
  addFailed: "Kasa hareketi eklenemedi.",
  menuPayment: "Bu kayıt QR menüden kartla alınan bir ödeme. Kasadan iptal edilemez; iade PayTR panelinden yapılır.",
  isReversal: "Bu hareket zaten bir geri alma kaydı, tekrar geri alınamaz.",
  alreadyReversed: "Bu hareket zaten geri alınmış.",
  closedDay: "Kapanmış iş gününe ait kasa hareketi geri alınamaz.",
  reverseFailed: "Kasa hareketi geri alınamadı.",
  notFound: "Kasa hareketi bulunamadı.",
  clearFailed: (ids: readonly string[]) => `Kasa hareketi silinemedi (${ids.join(", ")}).`,
} as const;

export const INCOME = "Gelir";
export const EXPENSE = "Gider";
export const REVERSAL_PREFIX = "reversal:";
export const MENU_PAYMENT_PREFIX = "cashbox:menu:";

export interface CashboxEntry {
  _id: string;
  _rev?: string;
  type: string;
  description: string;
  timestamp: number;
  cashKurus: number;
  cardKurus: number;
  couponKurus: number;
  user: string;
  category?: string;
  businessDayId?: string;
  reversalOf?: string;
  [member: string]: unknown;
}

export interface CashboxSummary {
  incomesKurus: number;
  outcomesKurus: number;
  todaySalesKurus: number;
  netCashKurus: number;
}

export interface CategoryRow {
  categoryId: string;
  categoryName: string;
  incomeKurus: number;
  outcomeKurus: number;
}

const amount = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const entryTotal = (e: Pick<CashboxEntry, "cashKurus" | "cardKurus" | "couponKurus">): number =>
  amount(e.cashKurus) + amount(e.cardKurus) + amount(e.couponKurus);

export interface NewEntryInput {
  type: string;
  description: string;
  cashKurus: number;
  cardKurus: number;
  couponKurus: number;
}

/** The problem of a new entry, or null; the description comes back trimmed. */
export function entryProblem(input: NewEntryInput): string | null {
  if (input.description.trim() === "") return CASHBOX_TEXTS.noDescription;
  const amounts = [input.cashKurus, input.cardKurus, input.couponKurus];
  if (!amounts.every((a) => Number.isSafeInteger(a) && a >= 0)) return CASHBOX_TEXTS.badAmount;
  if (amounts.reduce((a, b) => a + b, 0) <= 0) return CASHBOX_TEXTS.nothing(input.type);
  return null;
}

export const isReversal = (e: Pick<CashboxEntry, "_id" | "reversalOf">): boolean =>
  e._id.startsWith(REVERSAL_PREFIX) || typeof e.reversalOf === "string";
export const isMenuPayment = (id: string): boolean => id.startsWith(MENU_PAYMENT_PREFIX);

/** Every entry counts, reversals included, so a reversed entry nets out. */
export function summarizeEntries(entries: readonly CashboxEntry[], todaySalesKurus: number): CashboxSummary {
  let incomesKurus = 0;
  let outcomesKurus = 0;
  for (const e of entries) {
    if (e.type === INCOME) incomesKurus += entryTotal(e);
    else if (e.type === EXPENSE) outcomesKurus += entryTotal(e);
  }
  return { incomesKurus, outcomesKurus, todaySalesKurus, netCashKurus: todaySalesKurus + incomesKurus - outcomesKurus };
}

export function categoryBreakdown(entries: readonly CashboxEntry[], names: ReadonlyMap<string, string>): CategoryRow[] {
  const rows = new Map<string, CategoryRow>();
  for (const e of entries) {
    const id = typeof e.category === "string" && e.category !== "" ? e.category : "other";
    let row = rows.get(id);
    if (!row) rows.set(id, (row = { categoryId: id, categoryName: names.get(id) ?? "Diğer", incomeKurus: 0, outcomeKurus: 0 }));
    if (e.type === INCOME) row.incomeKurus += entryTotal(e);
    else if (e.type === EXPENSE) row.outcomeKurus += entryTotal(e);
  }
  return [...rows.values()];
}

export function reversalDescription(description: string, reason?: string): string {
  const r = reason?.trim() ?? "";
  return r === "" ? `İptal: ${description}` : `İptal: ${description} (${r})`;
}
