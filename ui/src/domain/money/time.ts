const LOCALE = "tr-TR";

export function timeAgo(epochMs: number | undefined | null, nowMs: number): string {
  if (epochMs === undefined || epochMs === null) return "Az önce";
  const minutes = Math.floor((nowMs - epochMs) / 60_000);
  if (minutes < 1) return "Az önce";
  if (minutes < 60) return `${minutes} dk önce`;
  return `${Math.floor(minutes / 60)} saat önce`;
}

export function shortTime(date: Date): string {
  return date.toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });
}

export function longTime(date: Date): string {
  return date.toLocaleTimeString(LOCALE);
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function timeOrDate(date: Date, now: Date): string {
  if (sameLocalDay(date, now)) return longTime(date);
  const month = date.toLocaleDateString(LOCALE, { month: "short" });
  return `${date.getDate()} ${month} ${shortTime(date)}`;
}

const SHORT_NUMBER = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 2, useGrouping: false });
const SHORT_NUMBER_SMALL = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 3, useGrouping: false });

/** Up to two decimals with the Turkish decimal comma (1,5); a non-zero value that would show as 0 gets three. */
export function shortNumber(value: number): string {
  const two = Math.round(value * 100) / 100;
  if (value !== 0 && two === 0) return SHORT_NUMBER_SMALL.format(Math.round(value * 1000) / 1000 + 0);
  return SHORT_NUMBER.format(two + 0); // + 0 turns a negative zero into 0
}
