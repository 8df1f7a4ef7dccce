// What the staff login and the home screen show and how they answer keys; the views only render this.
/** The staff-login controller's phase: "checking", "ready", "waiting", "unavailable" or "manager_setup". */
type LoginPhase = string;

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

export type LoginKeyAction = { kind: "press"; digit: string } | { kind: "clear" } | null;

/** A digit types it, Backspace or Delete clears; nothing while a modifier is held or the manager form shows. */
export function loginKeyAction(phase: LoginPhase, e: KeyInput): LoginKeyAction {
  if (phase === "manager_setup" || e.ctrlKey || e.metaKey || e.altKey) return null;
  if (/^[0-9]$/.test(e.key)) return { kind: "press", digit: e.key };
  if (e.key === "Backspace" || e.key === "Delete") return { kind: "clear" };
  return null;
}

export interface LoginLayout {
  /** Only the logo while the entry check runs; the manager form; or the pad. */
  mode: "logo" | "manager" | "pad";
  alert: { text: string; tone: "info" | "danger" } | null;
  digitsEnabled: boolean;
  retryLink: boolean;
  /** The page body carries the login style outside the manager form. */
  bodyClass: boolean;
}

/**
 * `alert` is a passing notice (a wrong PIN, the lock); `message` says why the pad is shut while the phase is
 * "waiting" or "unavailable". Both stand in the PIN row's slot, the alert first.
 */
export function loginLayout(phase: LoginPhase, alert: string, message = ""): LoginLayout {
  const text = alert !== "" ? alert : phase === "waiting" || phase === "unavailable" ? message : "";
  return {
    mode: phase === "checking" ? "logo" : phase === "manager_setup" ? "manager" : "pad",
    alert: text === "" ? null : { text, tone: phase === "waiting" ? "info" : "danger" },
    digitsEnabled: phase === "ready",
    retryLink: phase === "unavailable",
    bodyClass: phase !== "manager_setup",
  };
}

export const PAD_DIGITS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"] as const;

export type HomeTarget = "dashboard" | "cashbox" | "end-day" | "reports" | "settings";

export interface HomeCard {
  label: string;
  target: HomeTarget | "logout";
  colour: "red" | "green" | "amber" | "light-blue" | "blue" | "dark";
  /** The card's style key; it names the group right the navigation gate checks. */
  accessKey: string | null;
}

export const HOME_CARDS: readonly HomeCard[] = [
  { label: "Satış", target: "dashboard", colour: "red", accessKey: "store" },
  { label: "Kasa", target: "cashbox", colour: "green", accessKey: "cashbox" },
  { label: "Gün Sonu", target: "end-day", colour: "amber", accessKey: "endoftheday" },
  { label: "Raporlar", target: "reports", colour: "light-blue", accessKey: "reports" },
  { label: "Ayarlar", target: "settings", colour: "blue", accessKey: "settings" },
];
const LOGOUT_CARD: HomeCard = { label: "Çıkış", target: "logout", colour: "dark", accessKey: null };
const PRIMARY_ONLY: ReadonlySet<string> = new Set(["end-day", "reports"]);

export function homeCards(satellite: boolean, withLogout: boolean): HomeCard[] {
  const cards = HOME_CARDS.filter((c) => !satellite || !PRIMARY_ONLY.has(c.target));
  return withLogout ? [...cards, LOGOUT_CARD] : cards;
}

/** A card activates by Enter or Space as by a click. */
export const activatesCard = (key: string): boolean => key === "Enter" || key === " " || key === "Spacebar";

export interface HomeCallbacks {
  onNavigate(target: HomeTarget): void;
  onLogout?: () => void;
}

export function activateCard(card: HomeCard, cb: HomeCallbacks): void {
  if (card.target === "logout") cb.onLogout?.();
  else cb.onNavigate(card.target);
}
