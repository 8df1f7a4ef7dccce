// Which screen fills the window: the rows are tested in order and the first that holds wins, so a session
// whose first synchronisation is pending sees the loading screen before the screen it asked for.

export type ViewState =
  | "auth"
  | "select"
  | "discover"
  | "staff-login"
  | "home"
  | "dashboard"
  | "order-entry"
  | "payment"
  | "settings"
  | "reports"
  | "cashbox"
  | "end-day";

export type Screen =
  | "auth"
  | "role-select"
  | "primary-discovery"
  | "loading"
  | "staff-login"
  | "home"
  | "dashboard"
  | "settings"
  | "reports"
  | "cashbox"
  | "end-day"
  | "order-entry"
  | "payment";

export interface ViewFacts {
  hasSession: boolean;
  firstSyncPending: boolean;
  orderEntryHasTable: boolean;
  paymentHasTableAndCheck: boolean;
}

type Row = [ViewState, (f: ViewFacts) => boolean, Screen];
const always = () => true;
const session = (f: ViewFacts) => f.hasSession;
const loading = (f: ViewFacts) => f.hasSession && f.firstSyncPending;

export const VIEW_ROWS: readonly Row[] = [
  ["auth", always, "auth"],
  ["select", always, "role-select"],
  ["discover", always, "primary-discovery"],
  ["staff-login", loading, "loading"],
  ["staff-login", session, "staff-login"],
  ["home", session, "home"],
  ["dashboard", loading, "loading"],
  ["dashboard", session, "dashboard"],
  ["settings", always, "settings"],
  ["reports", always, "reports"],
  ["cashbox", always, "cashbox"],
  ["end-day", always, "end-day"],
  ["order-entry", (f) => f.orderEntryHasTable, "order-entry"],
  ["payment", (f) => f.paymentHasTableAndCheck, "payment"],
];

/** The one screen for this view state, or null: nothing is shown. */
export function screenFor(view: string, facts: ViewFacts): Screen | null {
  return VIEW_ROWS.find(([state, holds]) => state === view && holds(facts))?.[2] ?? null;
}

export type DiscoveryActionArea = "local-data-discard" | "takeover" | "register-satellite" | "none";

/** The one action area of primary discovery: a blocked reset first, then a required takeover, then registration. */
export function discoveryActionArea(facts: {
  resetBlocked: boolean;
  takeoverRequired: boolean;
  satelliteRegistered: boolean;
}): DiscoveryActionArea {
  if (facts.resetBlocked) return "local-data-discard";
  if (facts.takeoverRequired) return "takeover";
  if (!facts.satelliteRegistered) return "register-satellite";
  return "none";
}

export interface StatusLine {
  label: string;
  text: string;
  tone: "ok" | "warn" | "muted";
}

/** The takeover dialog's three status lines. */
export function takeoverStatusLines(platformDeviceName: string | null): StatusLine[] {
  return [
    platformDeviceName !== null
      ? { label: "Tezgaro Hesabı", text: `Bağlı · ${platformDeviceName}`, tone: "ok" }
      : { label: "Tezgaro Hesabı", text: "Kayıtlı hesap yok", tone: "muted" },
    { label: "Yerel Kayıt", text: "Önceki ana kasadan kalma kayıt var", tone: "warn" },
    { label: "Yerel Ağ", text: "Açık ana kasa bulunamadı", tone: "muted" },
  ];
}
