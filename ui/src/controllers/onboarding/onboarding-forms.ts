// What the onboarding screens accept as they are typed and when they may submit; the views render this and
// hand the results to the setup controller.
import type { UnsentReport } from "../../services/relay-election";
import { parseManualAddress } from "../../services/terminal";

export { parseManualAddress };

/** PIN fields keep digits only, at most four, as they are typed. */
export function pinInput(text: string): string {
  return text.replace(/\D/g, "").slice(0, 4);
}

export const DEVICE_NAME_MAX = 80;

/** The enrolment form submits the trimmed code and name only when both are non-empty. */
export function enrolmentSubmission(code: string, name: string): { code: string; name: string } | null {
  const c = code.trim().toUpperCase();
  const n = name.trim().slice(0, DEVICE_NAME_MAX);
  return c === "" || n === "" ? null : { code: c, name: n };
}

/** Without internet a takeover cannot be confirmed, whatever is typed. */
export function takeoverConfirmable(f: { pin: string; busy: boolean; internetReachable: boolean }): boolean {
  return f.internetReachable && !f.busy && pinInput(f.pin).length > 0;
}

export function discardConfirmable(f: { pin: string; busy: boolean }): boolean {
  return !f.busy && f.pin !== "";
}

export type DiscoveryView = "searching" | "pair-failed" | "takeover" | "discard" | "not-found";

/** The first matching state of the discovery screen. */
export function discoveryView(f: {
  isDiscovering: boolean;
  candidate: unknown;
  pairError: string;
  takeoverRequired: boolean;
  resetBlocked: boolean;
}): DiscoveryView {
  if (f.isDiscovering) return "searching";
  if (f.candidate && f.pairError !== "" && !f.takeoverRequired && !f.resetBlocked) return "pair-failed";
  if (f.takeoverRequired) return "takeover";
  if (f.resetBlocked) return "discard";
  return "not-found";
}

export interface ReportRow {
  label: string;
  value: string;
}

/** The discard panel's rows of records that never reached the primary. */
export function unsentReportRows(r: UnsentReport, money: (kurus: number) => string): ReportRow[] {
  const rows: ReportRow[] = r.checks.map((c) => ({
    label: c.label || "Hesap",
    value: `(${c.eventCount} işlem)${c.paymentKurus > 0 ? ` ödeme ${money(c.paymentKurus)}` : ""}`,
  }));
  if (r.dayEventCount > 0) rows.push({ label: "Gün açma/kapama", value: String(r.dayEventCount) });
  if (r.cashboxCount > 0) rows.push({ label: "Kasa hareketi", value: String(r.cashboxCount) });
  if (r.paymentKurus > 0) rows.push({ label: "Toplam ödeme", value: money(r.paymentKurus) });
  return rows;
}

/** The manual address as typed: trimmed, without a leading "http://" and anything from the first "/"; null when empty. */
export function manualEntry(text: string): string | null {
  let s = text.trim().replace(/^http:\/\//i, "");
  const slash = s.indexOf("/");
  if (slash >= 0) s = s.slice(0, slash);
  return s === "" ? null : s;
}
