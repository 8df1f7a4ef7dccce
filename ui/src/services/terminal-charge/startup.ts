// What the start-up tells the cashier about the card charges reconciliation settled: a note, and a banner for
// payments taken on the terminal that could not be written or were written over the check's remaining amount.
import { formatKurus } from "../../domain/money/amounts";
import type { ReconcileSummary, ReportedCharge } from "./reconciliation";

export const RECONCILE_TEXTS = {
  recorded: (n: number) => `Terminalde onaylanmış ${n} kart ödemesi adisyona işlendi.`,
  unverified: (n: number) => `${n} kart işlemi doğrulanamadı; terminalden kontrol edin.`,
  unrecorded: (n: number, list: string) => `Terminalde onaylanmış ${n} ödeme adisyona işlenemedi: ${list}. Adisyonu kontrol edin.`,
  overpaid: (table: string, amount: string, where: string) => `${table}: terminalde onaylanan${amount} kart ödemesi ${where} işlendi — fazla tahsilat; iade gerekebilir.`,
  checkFailed: "Bekleyen kart işlemleri kontrol edilemedi; uygulamayı yeniden başlatıp tekrar deneyin.",
  stillPendingLog: "[reconcilePendingCharges] hâlâ bekleyen kart işlemi:",
  failedLog: "[reconcilePendingCharges] başarısız:",
} as const;

const amountText = (r: ReportedCharge): string => (r.amountKurus === null ? "" : ` ${formatKurus(r.amountKurus)}`);

export function reconciliationNotice(s: ReconcileSummary): { note: string | null; banner: string | null } {
  const note = s.stillPending > 0 ? RECONCILE_TEXTS.unverified(s.stillPending) : s.resolved > 0 ? RECONCILE_TEXTS.recorded(s.resolved) : null;
  const parts: string[] = [];
  if (s.unrecorded.length > 0) {
    const list = s.unrecorded
      .map((r) => `${r.tableLabel ?? "masa bilinmiyor"}${amountText(r)}${r.reason === "business_day_closed" ? " (iş günü kapanmış)" : ""}`)
      .join(", ");
    parts.push(RECONCILE_TEXTS.unrecorded(s.unrecorded.length, list));
  }
  for (const r of s.overpaid) {
    parts.push(RECONCILE_TEXTS.overpaid(r.tableLabel ?? "Masa bilinmiyor", amountText(r), r.reason === "closed_check" ? "kapanmış hesaba" : "hesaba kalan tutarın üzerinde"));
  }
  return { note, banner: parts.length > 0 ? parts.join(" ") : null };
}
