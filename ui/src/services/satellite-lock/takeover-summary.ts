// What this satellite knows of the day before a manager makes it the primary: the open checks with what is still
// owed, and the payments taken per method.
import type { BusinessDayState } from "../../domain/business-day/fold";
import { isWorkableOpenCheck } from "../../domain/business-day/rules";
import type { CheckProjection } from "../../domain/check/projection-types";
import { formatKurus } from "../../domain/money/amounts";

export interface TakeoverSummary {
  lastReachedAt: number | null;
  dayOpenedAt: string | null;
  openChecks: { checkId: string; label: string; totalKurus: number; remainingKurus: number }[];
  openTotalKurus: number;
  paidByMethod: { method: string; amountKurus: number }[];
}

export function buildTakeoverSummary(
  day: BusinessDayState,
  projections: readonly CheckProjection[],
  tableName: (tableId: string) => string | null,
  lastReachedAt: number | null,
): TakeoverSummary {
  const open = day.status === "open" ? day.currentBusinessDayId : null;
  if (open === null) return { lastReachedAt, dayOpenedAt: null, openChecks: [], openTotalKurus: 0, paidByMethod: [] };
  const paid = new Map<string, number>();
  const openChecks: TakeoverSummary["openChecks"] = [];
  for (const p of projections) {
    if (p.businessDayId !== open) continue;
    for (const pay of p.payments) if (!pay.reversed) paid.set(pay.method, (paid.get(pay.method) ?? 0) + pay.amountKurus);
    if (!isWorkableOpenCheck(p, day)) continue;
    const label = (p.tableId !== null ? tableName(p.tableId) : null) || p.customerName || p.checkNo || "";
    openChecks.push({ checkId: p.checkId, label, totalKurus: p.subtotalKurus, remainingKurus: p.remainingKurus });
  }
  openChecks.sort((a, b) => a.label.localeCompare(b.label, "tr"));
  return {
    lastReachedAt,
    dayOpenedAt: day.openedAt,
    openChecks,
    openTotalKurus: openChecks.reduce((s, c) => s + c.totalKurus, 0),
    paidByMethod: [...paid].map(([method, amountKurus]) => ({ method, amountKurus })),
  };
}

const METHOD_LABELS: Readonly<Record<string, string>> = {
  cash: "Nakit", card: "Kart", coupon: "Kupon", marketplace: "Pazaryeri", gift: "İkram",
};
export const SUMMARY_SHOWN_CHECKS = 8;
export const TAKEOVER_NOTE =
  "Onaylarsanız diğer terminaller bu verilerle eşitlenir. Eski kasada bu saatten sonra yapılan ödeme, sipariş ve masa işlemleri buraya gelmez; eski kasa yeniden açılınca bu kayıtlar ekranında listelenir, yönetici şifresiyle silinir ve cihaz uydu olarak devam eder.";

export interface SummaryView {
  reached: string;
  day: { opened: string; open: string; checks: { label: string; remaining: string }[]; more: string | null; payments: string } | null;
  noDay: string | null;
  note: string;
}

/** The lines the takeover form shows; `hhmm` renders a time as HH:MM. */
export function summaryView(s: TakeoverSummary, hhmm: (at: Date) => string): SummaryView {
  const reached = s.lastReachedAt !== null ? `Ana kasadan son veri ${hhmm(new Date(s.lastReachedAt))}'de geldi.` : "Bu oturumda ana kasaya hiç ulaşılamadı.";
  if (s.dayOpenedAt === null) return { reached, day: null, noDay: "Bu cihazda açık iş günü yok.", note: TAKEOVER_NOTE };
  const rest = s.openChecks.length - SUMMARY_SHOWN_CHECKS;
  return {
    reached,
    day: {
      opened: `İş günü ${hhmm(new Date(s.dayOpenedAt))}'de açıldı.`,
      open: `Açık masa: ${s.openChecks.length} · Toplam ${formatKurus(s.openTotalKurus)}`,
      checks: s.openChecks.slice(0, SUMMARY_SHOWN_CHECKS).map((c) => ({ label: c.label || "Hesap", remaining: formatKurus(c.remainingKurus) })),
      more: rest > 0 ? `+${rest} hesap daha` : null,
      payments: "Alınan ödemeler: " + s.paidByMethod.map((p) => `${METHOD_LABELS[p.method] ?? p.method} ${formatKurus(p.amountKurus)}`).join(" · "),
    },
    noDay: null,
    note: TAKEOVER_NOTE,
  };
}
