export const INVALID_PHONE_TEXT =
  "Geçerli bir telefon numarası girin (05xx xxx xx xx, 0212 xxx xx xx ya da +90…)";

function clean(raw: string): string {
  return raw.replace(/[\s()-]/g, "");
}

function dropOneZero(digits: string): string {
  return digits.startsWith("0") ? digits.slice(1) : digits;
}

export function normaliseMobile(raw: string): string | undefined {
  const c = clean(raw);
  if (/^\+[1-9]\d{7,14}$/.test(c)) return c;
  const n = dropOneZero(c);
  return /^5\d{9}$/.test(n) ? "+90" + n : undefined;
}

function isLandlineArea(area: number): boolean {
  return (area >= 200 && area <= 499) || area === 800 || area === 850;
}

export function normalisePhone(raw: string): string | undefined {
  const mobile = normaliseMobile(raw);
  if (mobile !== undefined) return mobile;
  const n = dropOneZero(clean(raw));
  if (!/^\d{10}$/.test(n)) return undefined;
  return isLandlineArea(Number(n.slice(0, 3))) ? "+90" + n : undefined;
}

/** undefined when the entry is acceptable (empty or a number), else the text to show. */
export function phoneEntryError(raw: string): string | undefined {
  if (raw.trim() === "") return undefined;
  return normalisePhone(raw) === undefined ? INVALID_PHONE_TEXT : undefined;
}
