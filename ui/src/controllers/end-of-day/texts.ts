// What the end-of-day screen writes: the day's badge, the history's date and time, and a Z report's check list.
import type { BusinessDayState } from "../../domain/business-day/fold";
import type { CheckProjection } from "../../domain/check/projection-types";
import { formatKurus, lineAmount } from "../../domain/money/amounts";

const two = (n: number) => String(n).padStart(2, "0");

/** Day, month and year unpadded with slashes, hours and minutes padded with a colon: "5/4/2026 09:07". */
export function zDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

const hhmm = (iso: string | null): string | null => {
  if (iso === null) return null;
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return null;
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

export function dayBadge(state: BusinessDayState): string {
  if (state.status === "open") {
    const at = hhmm(state.openedAt);
    return at === null ? "Açık" : `Açık — ${at}'den beri`;
  }
  if (state.status === "closed") return `Kapalı — ${hhmm(state.closedAt) ?? "?"}'de kapandı`;
  return "Hiç açılmadı";
}

/** The archive reference as a time when it is one, else "—". */
export function archiveTime(dataFile: string): string {
  return /^\d{1,16}$/.test(dataFile) ? zDateTime(Number(dataFile)) : "—";
}

/** The badge of each payment method in a Z report's check list; another method shows its own name. */
export const METHOD_BADGES: Readonly<Record<string, { label: string; badge: string }>> = {
  cash: { label: "Nakit", badge: "bg-success" },
  card: { label: "Kart", badge: "bg-primary" },
  coupon: { label: "Kupon", badge: "bg-warning text-dark" },
  gift: { label: "İkram", badge: "bg-danger" },
  marketplace: { label: "Pazaryeri", badge: "bg-info" },
};
const badgeOf = (method: string) => METHOD_BADGES[method] ?? { label: method, badge: "bg-secondary" };

export interface ZCheckRow {
  checkId: string;
  /** The check's number and table: "#12 Masa 1"; a table no longer known is "Bilinmeyen". */
  title: string;
  methods: { label: string; badge: string }[];
  amountKurus: number;
  time: string;
  lines: { name: string; quantity: number; amountKurus: number }[];
}

/** A closed day's checks as the Z report lists them, each with the lines its dialog shows. */
export function zCheckRows(checks: readonly CheckProjection[], tableNames: ReadonlyMap<string, string>): ZCheckRow[] {
  return checks.map((c) => {
    const table = (c.tableId === null ? undefined : tableNames.get(c.tableId)) ?? "Bilinmeyen";
    const methods = [...new Set(c.payments.filter((p) => !p.reversed).map((p) => p.method))];
    return {
      checkId: c.checkId,
      title: c.checkNo ? `#${c.checkNo} ${table}` : table,
      methods: methods.map(badgeOf),
      amountKurus: c.subtotalKurus,
      time: hhmm(c.lastEventAt) ?? "—",
      lines: c.lines
        .filter((l) => l.activeQuantity > 0)
        .map((l) => ({ name: l.note ? `${l.productNameSnapshot} (${l.note})` : l.productNameSnapshot, quantity: l.activeQuantity, amountKurus: lineAmount(l.unitPriceKurus, l.activeQuantity) })),
    };
  });
}

const kurus = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The day's tips, kept out of the turnover: none when the summary holds none. */
export function tipsLine(tips: unknown): string | null {
  if (tips === null || typeof tips !== "object") return null;
  const t = tips as { cashKurus?: unknown; cardKurus?: unknown; onlineKurus?: unknown };
  return `Bahşişler (ciroya dahil değil) — Nakit ${formatKurus(kurus(t.cashKurus))} · Kart ${formatKurus(kurus(t.cardKurus))} · Online ${formatKurus(kurus(t.onlineKurus))}`;
}

export const PAYMENT_NOTICES_HEAD = "Sonradan iade edilen online ödemeler (gün rakamları değişmedi):";
const NOTICE_KINDS: Readonly<Record<string, string>> = { chargeback: "Ters ibraz", refund: "İade" };

/** Online payments refunded or charged back after the day: each with its kind, payment, amount and note. */
export function paymentNoticeRows(notices: unknown): { key: string; kind: string; payment: string; amount: string; note: string }[] {
  if (!Array.isArray(notices)) return [];
  return notices.map((n: { paymentId?: unknown; kind?: unknown; amountKurus?: unknown; note?: unknown; recordedAt?: unknown }, i) => ({
    key: `${String(n.paymentId ?? "")}:${String(n.recordedAt ?? i)}`,
    kind: NOTICE_KINDS[String(n.kind)] ?? String(n.kind ?? ""),
    payment: String(n.paymentId ?? ""),
    amount: formatKurus(kurus(n.amountKurus)),
    note: typeof n.note === "string" ? n.note : "",
  }));
}
