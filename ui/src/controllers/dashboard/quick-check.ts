// The quick check's customer field: saved customers suggested while typing, and a typed name split for saving.

export const QUICK_CHECK_TEXTS = {
  picked: "Kayıtlı müşteri seçildi.",
  noMatch: "Kayıtlı müşteri bulunamadı; yeni müşteri olarak açılır.",
} as const;

export const MAX_SUGGESTIONS = 8;

export interface SavedCustomer {
  _id: string;
  name?: unknown;
  surname?: unknown;
  phone_number?: unknown;
}

export interface Suggestion {
  id: string;
  fullName: string;
  /** "…" and the phone's last four digits, empty without a phone. */
  phoneHint: string;
}

const lower = (s: string) => s.toLocaleLowerCase("tr-TR");
const text = (v: unknown) => (typeof v === "string" ? v : "");

export function fullNameOf(c: SavedCustomer): string {
  return `${text(c.name)} ${text(c.surname)}`.trim();
}

function phoneHint(phone: unknown): string {
  const digits = (typeof phone === "number" || typeof phone === "string" ? String(phone) : "").replace(/\D/g, "");
  return digits === "" || /^0+$/.test(digits) ? "" : `…${digits.slice(-4)}`;
}

/** Customers whose full name, or a word of it, starts with the typed text (Turkish case), by name, at most eight. */
export function customerSuggestions(customers: readonly SavedCustomer[], typed: string): Suggestion[] {
  const q = lower(typed.trim());
  if (q === "") return [];
  return customers
    .map((c) => ({ id: c._id, fullName: fullNameOf(c), phoneHint: phoneHint(c.phone_number) }))
    .filter((s) => {
      const name = lower(s.fullName);
      return s.fullName !== "" && (name.startsWith(q) || name.split(/\s+/).some((w) => w.startsWith(q)));
    })
    .sort((a, b) => a.fullName.localeCompare(b.fullName, "tr"))
    .slice(0, MAX_SUGGESTIONS);
}

/** A typed name as a customer record: the last word is the surname when there are two or more. */
export function customerFromTypedName(typed: string): { name: string; surname: string; phone_number: string; address: string } {
  const words = typed.trim().split(/\s+/).filter((w) => w !== "");
  const surname = words.length >= 2 ? words.pop()! : "";
  return { name: words.join(" "), surname, phone_number: "", address: "" };
}
