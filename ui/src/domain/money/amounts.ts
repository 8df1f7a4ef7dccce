import { roundHalfUp, roundQuantity } from "./rounding";

export const DEFAULT_CURRENCY = "TRY";
export const CURRENCY_PATTERN = /^[A-Z]{3}$/;

/** Lira to kuruş on the double product, with no decimal correction: both folds must compute the same. */
export function liraToKurus(lira: number): number {
  return roundHalfUp(lira * 100);
}

export function kurusToLira(kurus: number): number {
  return kurus / 100;
}

export interface FormatOptions {
  locale?: "tr" | "en";
  omitZeroFraction?: boolean;
  bare?: boolean;
}

function groupThousands(digits: string, separator: string): string {
  if (digits.length <= 3) return digits;
  let out = "";
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += separator;
    out += digits[i];
  }
  return out;
}

// The hundred kuruş endings, made once: money is formatted for every line of every screen and slip.
const fractions = (decimal: string) => Array.from({ length: 100 }, (_, n) => decimal + String(n).padStart(2, "0"));
const COMMA_FRACTIONS = fractions(",");
const POINT_FRACTIONS = fractions(".");

/** Money text built by hand rather than through Intl, whose output differs between engines. */
export function formatKurus(value: number, options: FormatOptions = {}): string {
  const locale = options.locale ?? "tr";
  const kurus = Number.isFinite(value) ? roundHalfUp(value) : 0;
  const abs = Math.abs(kurus);
  const lira = Math.floor(abs / 100);
  const rest = abs % 100;
  const thousands = locale === "tr" ? "." : ",";
  let text = groupThousands(String(lira), thousands);
  if (!(options.omitZeroFraction === true && rest === 0)) text += (locale === "tr" ? COMMA_FRACTIONS : POINT_FRACTIONS)[rest]!;
  if (kurus < 0) text = "-" + text;
  if (options.bare !== true) text += locale === "tr" ? " TL" : " TRY";
  return text;
}

const PARSE_PATTERN = /^(\d+)(?:[.,](\d{1,2}))?$/;

/** Lira text typed by staff to kuruş; undefined when the text is not an amount. */
export function parseKurus(text: string): number | undefined {
  const m = PARSE_PATTERN.exec(text.trim());
  if (!m) return undefined;
  const lira = Number(m[1]);
  const fraction = m[2] === undefined ? 0 : Number(m[2].padEnd(2, "0"));
  const kurus = lira * 100 + fraction;
  return Number.isSafeInteger(kurus) ? kurus : undefined;
}

export function percentOf(amount: number, percent: number): number {
  return roundHalfUp((amount * percent) / 100);
}

export function lineAmount(unitPrice: number, quantity: number): number {
  if (!Number.isFinite(unitPrice) || !Number.isFinite(quantity)) {
    throw new Error(`satır tutarı sonlu sayılardan hesaplanır: ${unitPrice} x ${quantity}`);
  }
  return roundHalfUp(roundQuantity(unitPrice * quantity));
}

export function netFromGross(gross: number, ratePercent: number): number {
  return roundHalfUp((gross / (100 + ratePercent)) * 100);
}

export function splitEqually(amount: number, shares: number): number[] {
  if (!Number.isSafeInteger(amount)) throw new Error(`bölünecek tutar güvenli tamsayı kuruş olmalı: ${amount}`);
  if (!Number.isInteger(shares) || shares < 1) throw new Error(`pay sayısı pozitif tamsayı olmalı: ${shares}`);
  const base = Math.trunc(amount / shares);
  const remainder = amount - base * shares;
  const step = remainder < 0 ? -1 : 1;
  const out: number[] = [];
  for (let i = 0; i < shares; i++) out.push((i < Math.abs(remainder) ? base + step : base) + 0);
  return out;
}

/** Adds the residual whole to the largest line with a positive quantity (the first wins ties). */
export function addResidualToLargest(amounts: number[], quantities: readonly number[], total: number): number[] {
  const out = amounts.slice();
  const diff = total - out.reduce((a, b) => a + b, 0);
  if (diff === 0) return out;
  let best = -1;
  for (let i = 0; i < out.length; i++) {
    if ((quantities[i] ?? 0) <= 0) continue;
    if (best < 0 || (out[i] ?? 0) > (out[best] ?? 0)) best = i;
  }
  if (best >= 0) out[best] = (out[best] ?? 0) + diff;
  return out;
}

export interface PricedLine {
  unitPrice: number;
  quantity: number;
}

export function linesToTotal(lines: readonly PricedLine[], total: number): number[] {
  const amounts = lines.map((l) => lineAmount(l.unitPrice, l.quantity));
  return addResidualToLargest(
    amounts,
    lines.map((l) => l.quantity),
    total,
  );
}
