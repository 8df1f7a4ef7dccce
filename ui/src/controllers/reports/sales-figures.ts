// The sales, cashbox, activity and notification figures of the reports screen, derived from the check projections
// and the counter reports. Pure: the screen recomputes them whenever a source changes.
import type { CheckProjection } from "../../domain/check/projection-types";
import { lineAmount } from "../../domain/money/amounts";

export const METHODS = ["cash", "card", "coupon", "gift", "marketplace"] as const;
export type Method = (typeof METHODS)[number];
export const METHOD_LABELS: Record<Method, string> = { cash: "Nakit", card: "Kart", coupon: "Kupon", gift: "İkram", marketplace: "Pazaryeri" };
const LABEL_OF_METHOD: ReadonlyMap<string, string> = new Map(METHODS.map((m) => [m, METHOD_LABELS[m]]));
export const methodLabel = (m: string): string => LABEL_OF_METHOD.get(m) ?? m;

export const PALETTE = {
  green: "#5cb85c", blue: "#5bc0de", yellow: "#f0ad4e", red: "#d9534f", orange: "#DF691A", white: "#FFFFFF", purple: "#9B59B6",
  border: "#1e282c", legend: "#ffffff", axis: "rgba(255, 255, 255, 0.8)",
  blueFill: "rgba(91, 192, 222, 0.2)", yellowFill: "rgba(240, 173, 78, 0.2)", blueFill25: "rgba(91, 192, 222, 0.25)", yellowFill25: "rgba(240, 173, 78, 0.25)",
} as const;
export const METHOD_COLOURS: Record<string, string> = { Nakit: PALETTE.green, Kart: PALETTE.blue, Kupon: PALETTE.yellow, İkram: PALETTE.red, Pazaryeri: PALETTE.orange };
export const POSITION_COLOURS = [PALETTE.green, PALETTE.blue, PALETTE.yellow, PALETTE.red, PALETTE.orange] as const;
export const positionColour = (i: number): string => POSITION_COLOURS[i % POSITION_COLOURS.length]!;

export const DAY_LABELS = ["Pzt", "Sa", "Ça", "Pe", "Cu", "Cmt", "Pa"] as const;
export const MONTH_LABELS = ["Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"] as const;
/** Weekday cells are stored Sunday first; charts show the week Monday first. */
const MONDAY_FIRST = [1, 2, 3, 4, 5, 6, 0] as const;
const cell = (cells: readonly unknown[] | undefined, i: number): number => {
  const v = cells?.[i];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
};
export const mondayFirst = (cells: readonly unknown[] | undefined): number[] => MONDAY_FIRST.map((i) => cell(cells, i));
export const months = (cells: readonly unknown[] | undefined): number[] => MONTH_LABELS.map((_m, i) => cell(cells, i));

export interface CounterReport {
  _id: string;
  connection_id: string;
  description?: string;
  count?: number;
  amountKurus?: number;
  weekly_kurus?: number[];
  weekly_count?: number[];
  monthly_kurus?: number[];
  monthly_count?: number[];
  timestamp?: number | string;
}

export interface DailyFigures {
  totals: Record<Method, number>;
  discount: number;
  voidedAndGifted: number;
  open: number;
  closed: number;
  grand: number;
}

/** Today's figures; reversed payments count in no total and no discount. */
export function dailyFigures(projections: readonly CheckProjection[]): DailyFigures {
  const totals: Record<Method, number> = { cash: 0, card: 0, coupon: 0, gift: 0, marketplace: 0 };
  let discount = 0;
  let voidedAndGifted = 0;
  let open = 0;
  let closed = 0;
  for (const p of projections) {
    for (const pay of p.payments) {
      if (pay.reversed) continue;
      // Own members only: "toString" is `in` every object.
      if (Object.hasOwn(totals, pay.method)) totals[pay.method as Method] += pay.amountKurus;
      discount += pay.discountKurus;
    }
    for (const l of p.lines) {
      if (l.voidedQuantity > 0) voidedAndGifted += lineAmount(l.unitPriceKurus, l.voidedQuantity);
      if (l.giftedQuantity > 0) voidedAndGifted += lineAmount(l.unitPriceKurus, l.giftedQuantity);
    }
    if (p.status === "open") open += p.subtotalKurus;
    else if (p.status === "closed") closed += p.subtotalKurus;
  }
  return { totals, discount, voidedAndGifted, open, closed, grand: open + closed };
}

export interface Series {
  label: string;
  data: number[];
  colour: string;
}

/** One series per method label from the store reports, found by `connection_id`; a missing one is flat zero. */
export function storeSeries(storeReports: readonly CounterReport[], period: "weekly" | "monthly"): Series[] {
  return METHODS.map((m) => {
    const label = METHOD_LABELS[m];
    const report = storeReports.find((r) => r.connection_id === label);
    return { label, colour: METHOD_COLOURS[label]!, data: period === "weekly" ? mondayFirst(report?.weekly_kurus) : months(report?.monthly_kurus) };
  });
}

export interface ActivityReport {
  activity?: number[];
  activity_time?: string[];
  activity_count?: number[];
}
export interface ActivityPoint {
  time: string;
  average: number;
  fill: number;
}
export const ACTIVITY_POINTS = 12;

export function activityPoints(report: ActivityReport | null): ActivityPoint[] {
  const times = report?.activity_time ?? [];
  return times
    .map((time, i) => ({ time: String(time), average: cell(report?.activity, i), fill: cell(report?.activity_count, i) }))
    .slice(-ACTIVITY_POINTS);
}

export interface CashboxEntry {
  _id: string;
  type: string;
  cashKurus?: number;
  cardKurus?: number;
  couponKurus?: number;
  category?: string | null;
  description?: string;
  timestamp?: number | string;
}
export const CASHBOX_ROWS = 10;
export const entryAmount = (e: CashboxEntry): number => cell([e.cashKurus], 0) + cell([e.cardKurus], 0) + cell([e.couponKurus], 0);

export function cashboxSummary(entries: readonly CashboxEntry[], categories: readonly { _id: string; name: string }[]) {
  let income = 0;
  let expense = 0;
  for (const e of entries) {
    if (e.type === "Gelir") income += entryAmount(e);
    else if (e.type === "Gider") expense += entryAmount(e);
  }
  const rows = entries.slice(0, CASHBOX_ROWS).map((e) => ({
    id: e._id,
    type: e.type,
    income: e.type === "Gelir",
    category: e.category ? (categories.find((c) => c._id === e.category)?.name ?? "Bilinmiyor") : "—",
    description: e.description ?? "",
    amount: entryAmount(e),
  }));
  return { income, expense, net: income - expense, rows, more: entries.length > CASHBOX_ROWS ? `(son ${CASHBOX_ROWS} / ${entries.length})` : "" };
}

export interface LogRow {
  id: string;
  occurredAt: string;
  actorId: string;
  eventType: string;
  description: string;
  tableId?: string;
  productId?: string;
}
export const EVENT_LABELS: Record<string, { label: string; badge: string }> = {
  ticket_opened: { label: "Hesap Açıldı", badge: "info" },
  ticket_line_added: { label: "Sipariş", badge: "secondary" },
  ticket_line_voided: { label: "İptal", badge: "danger" },
  ticket_line_gifted: { label: "İkram", badge: "warning" },
  ticket_transferred: { label: "Masa Taşıma", badge: "primary" },
  payment_recorded: { label: "Ödeme", badge: "success" },
  payment_reversed: { label: "Ödeme İptali", badge: "danger" },
  ticket_closed: { label: "Hesap Kapatıldı", badge: "dark" },
  ticket_reopened: { label: "Hesap Yeniden Açıldı", badge: "warning" },
};
export const LOG_FILTERS = [
  { key: "all", label: "Tüm Bildirimler", types: null },
  { key: "checks", label: "Adisyon / Hesap", types: ["ticket_opened", "ticket_transferred", "ticket_closed", "ticket_reopened"] },
  { key: "orders", label: "Siparişler", types: ["ticket_line_added", "ticket_line_voided", "ticket_line_gifted"] },
  { key: "stock", label: "Stok Uyarıları", types: [] },
  { key: "payments", label: "Ödemeler", types: ["payment_recorded", "payment_reversed"] },
] as const;
export const LOG_ROWS = 150;

export function notificationRows(rows: readonly LogRow[], filter: (typeof LOG_FILTERS)[number]["key"]) {
  const types = LOG_FILTERS.find((f) => f.key === filter)?.types ?? null;
  const passing = types === null ? rows : rows.filter((r) => (types as readonly string[]).includes(r.eventType));
  return { rows: passing.slice(0, LOG_ROWS), more: passing.length > LOG_ROWS ? `(son ${LOG_ROWS} / ${passing.length})` : "" };
}
