// The printed page: 48 columns of ASCII text (the printers get no code page for Turkish letters) and the
// ESC/POS sequences that feed, cut and open the drawer.
import { formatKurus } from "../../domain/money/amounts";
import { roundQuantity } from "../../domain/money/rounding";

export const COLUMNS = 48;
export const SEPARATOR = "-".repeat(COLUMNS);
/** ESC d 8 (feed eight lines), ESC i (cut). */
export const TAIL = "\x1b\x64\x08\x1b\x69";
/** ESC p, drawer 0, on 25, off 250. */
export const DRAWER_KICK: readonly number[] = [27, 112, 0, 25, 250];

const FOLDS: Readonly<Record<string, string>> = {
  ş: "s", Ş: "S", ğ: "g", Ğ: "G", ı: "i", İ: "I", ç: "c", Ç: "C", ö: "o", Ö: "O", ü: "u", Ü: "U",
};
// Each fold keeps the character count, so a line's columns are the same before and after folding.
const FOLD_CODES = new Map([...Object.entries(FOLDS)].map(([from, to]) => [from.charCodeAt(0), to]));

export function fold(text: string | null | undefined): string {
  const t = text ?? "";
  let out = "";
  let from = 0;
  for (let i = 0; i < t.length; i++) {
    const code = t.charCodeAt(i);
    if (code < 0xc7) continue;
    const to = FOLD_CODES.get(code);
    if (to === undefined) continue;
    out += t.slice(from, i) + to;
    from = i + 1;
  }
  return from === 0 ? t : out + t.slice(from);
}

/** A value taken from a document (a name, a note): a control character would reach the printer as a command. */
const CONTROL = /[\u0000-\u001f\u007f]/g;
export const clean = (value: string | null | undefined): string => (value ?? "").replace(CONTROL, " ");

const FOLDED_CODES = new Map([...FOLD_CODES].map(([from, to]) => [from, to.charCodeAt(0)]));

/** What a character is printed as: a space for a control character, its ASCII letter for a Turkish one. */
const replacement = (code: number): number => {
  if (code < 0x20 || code === 0x7f) return 0x20;
  return code >= 0xc7 ? (FOLDED_CODES.get(code) ?? code) : code;
};

// The characters `replacement` changes, found by the engine's own search: much faster than a loop over the text.
const REPLACED = new RegExp(`[\\u0000-\\u001f\\u007f${Object.keys(FOLDS).join("")}]`);
const CHUNK = 4_096;

/** `layout` remembered for the last few thousand keys: the same few product names are printed all day. Bounded,
 * so a day of other texts cannot grow it without end. */
export function remembered<V, K extends string | number = string>(layout: (key: K) => V, size = 4_096): (key: K) => V {
  const known = new Map<K, V>();
  return (key) => {
    let v = known.get(key);
    if (v === undefined) {
      if (known.size >= size) known.clear();
      v = layout(key);
      known.set(key, v);
    }
    return v;
  };
}

/** `t` with every character `replacement` changes changed. */
function replaced(t: string): string {
  // Made again from its codes: a piece cut from a text with Turkish letters keeps two bytes a character even once
  // folded to ASCII, and so would the whole page joined from it.
  let out = "";
  for (let start = 0; start < t.length; start += CHUNK) {
    const codes: number[] = [];
    for (let i = start; i < t.length && i < start + CHUNK; i++) codes.push(replacement(t.charCodeAt(i)));
    out += String.fromCharCode(...codes);
  }
  return out;
}

const REMEMBERED_LENGTH = 64;
const rememberedReplaced = remembered(replaced);

/** A value as it goes on paper: cleaned of control characters and folded, in one pass. */
export function printable(value: string | null | undefined): string {
  const t = value ?? "";
  if (t.search(REPLACED) < 0) return t;
  // Names of products, tables and staff are short and come back all day.
  return t.length <= REMEMBERED_LENGTH ? rememberedReplaced(t) : replaced(t);
}

const LOW_SURROGATE = /[\udc00-\udfff]/;

/** Characters, not UTF-16 units: a column is one character on paper. */
export function width(text: string): number {
  if (!LOW_SURROGATE.test(text)) return text.length;
  let pairs = 0;
  for (let i = 0; i < text.length; i++) if ((text.charCodeAt(i) & 0xfc00) === 0xdc00) pairs++;
  return text.length - pairs;
}

export function firstChars(text: string, n: number): string {
  if (text.length <= n) return text;
  let end = 0;
  for (let taken = 0; taken < n && end < text.length; taken++) end += (text.charCodeAt(end) & 0xfc00) === 0xd800 ? 2 : 1;
  return text.slice(0, end);
}

const SPACES = Array.from({ length: COLUMNS + 1 }, (_, n) => " ".repeat(n));

/** The spaces between two columns of these widths: at least one. */
export function gapBetween(leftWidth: number, rightWidth: number, divisor: 1 | 2 = 1): number {
  const gap = Math.floor(COLUMNS / divisor) - rightWidth - leftWidth;
  return gap > 1 ? gap : 1;
}

export const spaces = (n: number): string => SPACES[n] ?? " ".repeat(n);

/** Two columns as they stand; the documents fold their whole text once. */
export const padColumns = (left: string, right: string, divisor: 1 | 2 = 1): string =>
  left + spaces(gapBetween(width(left), width(right), divisor)) + right;

export const twoColumn = (left: string, right: string, divisor: 1 | 2 = 1): string => padColumns(fold(left), fold(right), divisor);

const TWO_DIGITS = Array.from({ length: 100 }, (_, n) => String(n).padStart(2, "0"));
const two = (n: number) => TWO_DIGITS[n] ?? String(n).padStart(2, "0");

/** DD/MM/YYYY HH:MM in local time. */
export function dateStamp(at: Date): string {
  return `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

export const amount = (kurus: number, currency = "TL"): string => `${formatKurus(kurus, { bare: true })} ${currency}`;

// Whole counts below a hundred are nearly every printed line: their texts are made once.
const COUNTS = Array.from({ length: 100 }, (_, n) => String(n));

export function quantity(q: number): string {
  // A whole number this small is its own six-place rounding.
  if (q >= 0 && q < COUNTS.length && Number.isInteger(q)) return COUNTS[q]!;
  const r = roundQuantity(q);
  if (Number.isInteger(r)) return String(r);
  return r.toFixed(6).replace(/0+$/, "").replace(/\.$/, "");
}

const encoder = new TextEncoder();
export const bytesOf = (text: string): Uint8Array => encoder.encode(text);

/** Plain text between three line feeds each side. */
export const plainDocument = (text: string): Uint8Array => bytesOf(`\n\n\n${fold(text)}\n\n\n`);

/** A document's end: four line feeds and the tail. */
export const END = `\n\n\n\n${TAIL}`;
