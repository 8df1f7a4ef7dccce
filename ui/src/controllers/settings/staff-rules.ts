// The staff page's rules: the section and operation rights as data with a new group's ticks, the group form, the
// PIN check of the user dialog and the masked PIN of the list.
import type { StaffAccount, StaffGroup } from "../../services/staff";

export const SECTION_RIGHTS = [
  { key: "store", label: "Satış", initial: true },
  { key: "cashbox", label: "Kasa", initial: false },
  { key: "endoftheday", label: "Gün Sonu", initial: false },
  { key: "reports", label: "Raporlar", initial: false },
  { key: "settings", label: "Ayarlar", initial: false },
] as const;

export const OPERATION_RIGHTS = [
  { row: 1, key: "cancelCheck", label: "Hesap İptal", initial: false },
  { row: 1, key: "cancelProduct", label: "Ürün İptal", initial: false },
  { row: 1, key: "payment", label: "Ödeme", initial: false },
  { row: 1, key: "discount", label: "İndirim", initial: false },
  { row: 1, key: "end", label: "Gün Sonu", initial: false },
  { row: 2, key: "moveTable", label: "Masa Taşıma", initial: true },
  { row: 2, key: "moveProduct", label: "Ürün Taşıma", initial: true },
  { row: 2, key: "giveFree", label: "İkram", initial: false },
  { row: 2, key: "undoPayment", label: "Ödeme İptal", initial: false },
  { row: 2, key: "acceptOrder", label: "Sipariş Onay", initial: true },
  { row: 3, key: "reopenCheck", label: "Hesabı Yeniden Aç", initial: false },
] as const;

export const STAFF_PAGE_TEXTS = {
  pinShape: "PIN tam olarak 4 haneli rakam olmalıdır.",
  removeGroup: (name: string | null) => (name === null ? "Grubu silmek istediğinize emin misiniz?" : `'${name}' grubunu silmek istediğinize emin misiniz?`),
  removeUser: "Kullanıcıyı silmek istediğinize emin misiniz?",
  deletedGroup: "(silinmiş grup)",
  noCard: "Kart tanımı yok",
  cardsFooter: "Fiziksel kart okuma henüz kullanılamıyor; satıra tıklayarak personelin PIN kodunu düzenleyebilirsiniz.",
} as const;

export interface GroupForm {
  name: string;
  description: string;
  access: Record<string, boolean>;
  perms: Record<string, boolean>;
}

export function newGroupForm(): GroupForm {
  return {
    name: "",
    description: "",
    access: Object.fromEntries(SECTION_RIGHTS.map((r) => [r.key, r.initial])),
    perms: Object.fromEntries(OPERATION_RIGHTS.map((r) => [r.key, r.initial])),
  };
}

/** Every member of `auth` but the section rights is an operation right; those the form does not show go along. */
export function groupFormOf(g: StaffGroup): GroupForm {
  const { components, ...perms } = g.auth;
  const flags = (o: unknown) => Object.fromEntries(Object.entries(typeof o === "object" && o !== null ? o : {}).filter((e): e is [string, boolean] => typeof e[1] === "boolean"));
  return { name: g.name, description: g.description ?? "", access: flags(components), perms: flags(perms) };
}

export interface UserForm {
  name: string;
  role_id: string;
  pincode: string;
}
export const newUserForm = (groups: readonly { _id: string }[]): UserForm => ({ name: "", role_id: groups[0]?._id ?? "", pincode: "" });
export const userFormOf = (u: StaffAccount): UserForm => ({ name: u.name, role_id: u.role_id, pincode: u.pincode });

/** The user dialog accepts exactly four digits (spaces around them trimmed), as the PIN pad signs in with. */
export function pinError(pin: string): string | null {
  return /^\d{4}$/.test(pin.trim()) ? null : STAFF_PAGE_TEXTS.pinShape;
}

export const maskedPin = (pin: string) => `****${pin.slice(-2)}`;
