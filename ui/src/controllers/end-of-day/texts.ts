// What the end-of-day screen writes: the day's badge and the history's date and time.
import type { BusinessDayState } from "../../domain/business-day/fold";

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
