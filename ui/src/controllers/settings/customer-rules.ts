// The customer and cashbox-category pages' rules: forms, the search by name, address or phone digits, and the
// age of a record.
import { matchesSearch } from "./list-rules";
import type { LiveRecord } from "./notice";

export const CUSTOMER_PAGE_TEXTS = {
  remove: "Müşteri kaydını silmek istediğinize emin misiniz?",
  removeCategory: "Gider kategorisini silmek istediğinize emin misiniz?",
  phonePlaceholder: "0 (5XX) XXX XX XX",
} as const;

export interface CustomerForm {
  name: string;
  surname: string;
  phone_number: string;
  address: string;
}
export const newCustomerForm = (): CustomerForm => ({ name: "", surname: "", phone_number: "", address: "" });
export const customerFormOf = (c: LiveRecord<"customers">): CustomerForm => ({
  name: c.name, surname: c.surname, phone_number: c.phone_number === 0 ? "" : String(c.phone_number), address: c.address,
});
export const customerSendable = (f: CustomerForm) => [f.name, f.surname, f.phone_number].every((v) => v.trim() !== "");

/** "<name> <surname>", the address, or any run of the phone's digits. */
export function customerMatches(q: string, c: LiveRecord<"customers">): boolean {
  if (matchesSearch(q, `${c.name} ${c.surname}`, c.address)) return true;
  const digits = q.replace(/\D/g, "");
  return digits !== "" && digits === q.trim().replace(/[\s()+-]/g, "") && c.phone_number !== 0 && String(c.phone_number).includes(digits);
}

/** How long ago a record was made, in whole units rounded down. */
export function ageText(timestampMs: number, nowMs: number): string {
  const minutes = Math.floor(Math.max(0, nowMs - timestampMs) / 60_000);
  if (minutes < 1) return "Az önce";
  if (minutes < 60) return `${minutes} dk önce`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} saat önce`;
  return `${Math.floor(hours / 24)} gün önce`;
}

export interface ExpenseCategoryForm {
  name: string;
  description: string;
}
export const newExpenseCategoryForm = (): ExpenseCategoryForm => ({ name: "", description: "" });
