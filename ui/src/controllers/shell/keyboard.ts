// The on-screen keyboard's rules: the layout, Shift for Turkish letters, and what a key does to a field's text.
export const KEY_ROWS: readonly (readonly string[])[] = [
  ["q", "w", "e", "r", "t", "y", "u", "ı", "o", "p", "ğ", "ü"],
  ["a", "s", "d", "f", "g", "h", "j", "k", "l", "ş", "i"],
  ["Shift", "z", "x", "c", "v", "b", "n", "m", "ö", "ç", ".", ","],
  ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "*", "-"],
];
export const KEYBOARD_CLOSE_DELAY_MS = 150;

const UPPER: Readonly<Record<string, string>> = { i: "İ", ı: "I", ğ: "Ğ", ü: "Ü", ş: "Ş", ö: "Ö", ç: "Ç" };

/** A letter under Shift: the Turkish pairs, then the usual upper case; digits and signs stay. */
export function shifted(key: string, shift: boolean): string {
  if (!shift || !/^\p{L}$/u.test(key)) return key;
  return UPPER[key] ?? key.toUpperCase();
}

export interface FieldText {
  value: string;
  start: number;
  end: number;
  /** The field's maximum length, or null (a negative `maxLength` means none). */
  maxLength: number | null;
}

/** The key text over the selection (or at the caret), cut to what still fits; the caret lands after it. */
export function insertKey(f: FieldText, text: string): { value: string; caret: number } {
  const kept = f.value.length - (f.end - f.start);
  const room = f.maxLength === null ? text.length : Math.max(0, f.maxLength - kept);
  const put = text.slice(0, room);
  return { value: f.value.slice(0, f.start) + put + f.value.slice(f.end), caret: f.start + put.length };
}

/** Delete: the selection, else the character before the caret. */
export function deleteKey(f: FieldText): { value: string; caret: number } {
  if (f.end > f.start) return { value: f.value.slice(0, f.start) + f.value.slice(f.end), caret: f.start };
  if (f.start === 0) return { value: f.value, caret: 0 };
  return { value: f.value.slice(0, f.start - 1) + f.value.slice(f.start), caret: f.start - 1 };
}
