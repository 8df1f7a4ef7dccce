// The permission catalogue: the keys stored in staff groups and the labels the group editor shows. A screen or
// action is granted only by the value `true` itself; a truthy text or number grants nothing.

export const SCREEN_PERMISSIONS = [
  { key: "store", labels: ["Satış ekranı"] },
  { key: "cashbox", labels: ["Kasa ekranı"] },
  { key: "endoftheday", labels: ["Gün Sonu ekranı"] },
  { key: "reports", labels: ["Raporlar ekranı"] },
  { key: "settings", labels: ["Ayarlar ekranı"] },
] as const;

export const ACTION_PERMISSIONS = [
  { key: "cancelCheck", labels: ["hesap iptali"] },
  { key: "cancelProduct", labels: ["ürün/satır iptali"] },
  { key: "payment", labels: ["ödeme alma", "hesap kapatma"] },
  { key: "discount", labels: ["indirim uygulama"] },
  { key: "end", labels: ["iş günü açma/kapatma"] },
  { key: "moveTable", labels: ["masa taşıma"] },
  { key: "moveProduct", labels: ["ürün taşıma"] },
  { key: "giveFree", labels: ["satır veya ödeme ikramı"] },
  { key: "undoPayment", labels: ["ödeme kaydı geri alma"] },
  { key: "acceptOrder", labels: ["QR siparişi onaylama/iptal etme"] },
  { key: "reopenCheck", labels: ["kapalı hesabı yeniden açma"] },
] as const;

export type ScreenKey = (typeof SCREEN_PERMISSIONS)[number]["key"];
export type ActionKey = (typeof ACTION_PERMISSIONS)[number]["key"];
export type Requirement = { kind: "access"; value: ScreenKey } | { kind: "perm"; value: ActionKey };

export const access = (value: ScreenKey): Requirement => ({ kind: "access", value });
export const perm = (value: ActionKey): Requirement => ({ kind: "perm", value });

/** A staff account as the directory holds it (a document of `users`). */
export interface StaffAccount {
  _id: string;
  name: string;
  role: string;
  role_id: string;
  pincode: string;
  status: number;
  timestamp?: number;
}

/** A staff group (a document of `users_group`): screens under `auth.components`, actions beside them. */
export interface StaffGroup {
  _id: string;
  name: string;
  description?: string;
  status: number;
  auth: Readonly<Record<string, unknown>>;
}

export const ACTIVE = 1;

function screensOf(group: StaffGroup): Readonly<Record<string, unknown>> {
  const c = group.auth.components;
  return typeof c === "object" && c !== null ? (c as Record<string, unknown>) : {};
}

export function grants(group: StaffGroup | null, requirement: Requirement): boolean {
  if (group === null) return false;
  const held = requirement.kind === "access" ? screensOf(group)[requirement.value] : group.auth[requirement.value];
  return held === true;
}

export const grantsAll = (group: StaffGroup | null, requirements: readonly Requirement[]) =>
  requirements.every((r) => grants(group, r));

/** The default manager group's rights: every screen and every action of the catalogue. */
export function allRights(): { access: Record<ScreenKey, boolean>; perms: Record<ActionKey, boolean> } {
  const all = <K extends string>(list: readonly { key: K }[]) =>
    Object.fromEntries(list.map((p) => [p.key, true])) as Record<K, boolean>;
  return { access: all(SCREEN_PERMISSIONS), perms: all(ACTION_PERMISSIONS) };
}

/** A PIN compared by its digits only: "1-2 3 4" is 1234. */
export const pinDigits = (pin: string): string => pin.replace(/\D/g, "");
