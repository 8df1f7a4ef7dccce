// What a closed day adds up to: payment method totals, tips, the end-of-day document, and the day archive's
// sections and name.
import { reduceManyChecks } from "../check/projection";
import type { CheckProjection } from "../check/projection-types";
import { checkTotals } from "../check/totals";
import { vatBreakdown, type VatRow } from "../check/vat";
import { checkEventSchema, type CheckEvent } from "../events/check-events";
import { COLLECTION_NAMES } from "../documents/registry";
import { summarizeEntries, type CashboxEntry, type CategoryRow } from "../cashbox/cashbox";

export interface MethodTotals {
  cash: number;
  card: number;
  coupon: number;
  gift: number;
  marketplace: number;
}

export function methodTotals(checks: readonly CheckProjection[]): MethodTotals {
  const t: MethodTotals = { cash: 0, card: 0, coupon: 0, gift: 0, marketplace: 0 };
  for (const c of checks) {
    for (const p of c.payments) {
      if (p.reversed || !Object.hasOwn(t, p.method)) continue;
      t[p.method as keyof MethodTotals] += p.amountKurus;
    }
  }
  return t;
}

/** Gifts are no income. */
export const dayIncome = (t: MethodTotals): number => t.cash + t.card + t.coupon + t.marketplace;

export interface TipEntry {
  checkNo: string | null;
  paymentId: string;
  method: "cash" | "card" | "online";
  amountKurus: number;
  at: string;
}
export interface TipsSummary {
  cashKurus: number;
  cardKurus: number;
  onlineKurus: number;
  entries: TipEntry[];
}

export function tipsSummary(checks: readonly CheckProjection[]): TipsSummary | undefined {
  const out: TipsSummary = { cashKurus: 0, cardKurus: 0, onlineKurus: 0, entries: [] };
  for (const c of checks) {
    for (const p of c.payments) {
      if (p.reversed || p.tip === undefined || p.tip.amountKurus === 0) continue;
      const method = p.paymentId.startsWith("menu-payment-intent:") ? "online" : p.method === "cash" ? "cash" : "card";
      out[`${method}Kurus`] += p.tip.amountKurus;
      out.entries.push({ checkNo: c.checkNo, paymentId: p.paymentId, method, amountKurus: p.tip.amountKurus, at: p.tip.at });
    }
  }
  if (out.entries.length === 0) return undefined;
  out.entries.sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
  return out;
}

export interface DayTotals {
  checkCount: number;
  methodTotals: MethodTotals;
  discountTotal: number;
  canceledTotal: number;
  tips?: TipsSummary;
  vatBreakdown?: VatRow[];
}

export function dayTotals(checks: readonly CheckProjection[]): DayTotals {
  const totals = checkTotals(checks);
  const tips = tipsSummary(checks);
  const vat = vatBreakdown(checks);
  return {
    checkCount: checks.length,
    methodTotals: methodTotals(checks),
    discountTotal: totals.discountTotalKurus,
    canceledTotal: totals.canceledTotalKurus,
    ...(tips ? { tips } : {}),
    ...(vat.length > 0 ? { vatBreakdown: vat } : {}),
  };
}

export interface EndDayInput extends DayTotals {
  businessDayId: string;
  openedAt: string;
  dataFile: string;
  owner: string;
  cashboxEntries: readonly CashboxEntry[];
  cashboxCategories: readonly CategoryRow[];
}

export const endDayId = (businessDayId: string): string => `endday:${businessDayId}`;

export function buildEndDayDoc(i: EndDayInput): Record<string, unknown> {
  const t = i.methodTotals;
  const cash = summarizeEntries(i.cashboxEntries, 0);
  return {
    timestamp: Date.parse(i.openedAt),
    data_file: i.dataFile,
    businessDayId: i.businessDayId,
    owner: i.owner,
    total_income_kurus: dayIncome(t),
    ...(t.marketplace !== 0 ? { marketplace_total_kurus: t.marketplace } : {}),
    cash_total_kurus: t.cash,
    card_total_kurus: t.card,
    coupon_total_kurus: t.coupon,
    free_total_kurus: t.gift,
    canceled_total_kurus: i.canceledTotal,
    discount_total_kurus: i.discountTotal,
    check_count: i.checkCount,
    incomes_kurus: cash.incomesKurus,
    outcomes_kurus: cash.outcomesKurus,
    customers: { male: 0, female: 0 },
    is_synchronized: false,
    cashbox_categories: i.cashboxCategories.map((r) => ({ ...r })),
    ...(i.tips ? { tips: i.tips } : {}),
    ...(i.vatBreakdown ? { vat_breakdown: i.vatBreakdown } : {}),
  };
}

/** The day's collections in the order an archive holds them; `reports` and `endday` follow. */
export const DAY_SECTIONS = [
  "checks",
  "closed_checks",
  "cashbox",
  "logs",
  "prints",
  "receipts",
  "orders",
  "menu_payment_intents",
  "menu_staff_notifications",
  "menu_receipts",
  "kitchen_tickets",
  "kitchen_events",
  "menu_participants",
  "check_events",
  "business_day_events",
  "marketplace_events",
] as const;

export interface ArchiveSection {
  database: string;
  docs: Record<string, unknown>[];
}
export type DayArchive = ArchiveSection[];

export const ARCHIVE_TEXTS = {
  unknownCollection: "Bilinmeyen kiracı koleksiyonu",
  notAnObject: "Yedekteki belge bir nesne olmalı",
  badName: (name: string) => `Geçersiz gün yedeği adı: "${name}"`,
} as const;

const ARCHIVE_NAME = /^\d{1,16}$/;
export const archiveNameProblem = (name: string): string | null => (ARCHIVE_NAME.test(name) ? null : ARCHIVE_TEXTS.badName(name));
export const archiveFile = (name: string): string => {
  const problem = archiveNameProblem(name);
  if (problem !== null) throw new Error(problem);
  return `days/${name}.json`;
};

/** An archive read back: every section a known collection, every document an object. */
export function parseArchive(value: unknown): DayArchive {
  if (!Array.isArray(value)) throw new Error(ARCHIVE_TEXTS.notAnObject);
  return value.map((s: unknown) => {
    const section = s as { database?: unknown; docs?: unknown };
    if (typeof section !== "object" || section === null || typeof section.database !== "string" || !(COLLECTION_NAMES as readonly string[]).includes(section.database)) {
      throw new Error(ARCHIVE_TEXTS.unknownCollection);
    }
    if (!Array.isArray(section.docs) || !section.docs.every((d) => typeof d === "object" && d !== null && !Array.isArray(d))) {
      throw new Error(ARCHIVE_TEXTS.notAnObject);
    }
    return { database: section.database, docs: section.docs as Record<string, unknown>[] };
  });
}

/** The checks of an archive: its `check_events` section, validated, folded per check; invalid events are left out. */
export function archiveCheckProjections(archive: DayArchive): CheckProjection[] {
  const events = archive.find((s) => s.database === "check_events")?.docs ?? [];
  const valid: CheckEvent[] = [];
  for (const e of events) {
    const parsed = checkEventSchema.safeParse(e);
    if (parsed.success) valid.push(parsed.data);
  }
  return reduceManyChecks(valid);
}
