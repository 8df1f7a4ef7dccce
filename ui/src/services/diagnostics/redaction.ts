// What a support report may carry of a text: each rule below masks one kind of secret or personal datum. The order
// matters (a URL's credentials before e-mail addresses, its query before key-value pairs), so the rules are one
// ordered list read by one function.
export const HIDDEN = "[gizli]";
const ELLIPSIS = "…";

/** Words that make a member name sensitive wherever they stand in it (after camelCase became snake_case). */
const SENSITIVE_WORDS = /password|passwd|parola|sifre|şifre|token|secret|api[_-]?key|private[_-]?key|client[_-]?secret|authorization|cookie|session[_-]?id|credential|cipher/;
/** Short words that are sensitive only as a whole segment: `pin` is, `shipping` is not. */
const SENSITIVE_SEGMENTS = /(^|[_-])(otp|pin|auth|pwd|cvc|cvv|iban|tckn|card)($|[_-])/;

export function snakeName(name: string): string {
  return name.replace(/([a-z0-9])([A-Z])/g, "$1_$2").replace(/([A-Z]+)([A-Z][a-z])/g, "$1_$2").toLowerCase();
}

export function isSensitiveName(name: string): boolean {
  const n = snakeName(name);
  return SENSITIVE_WORDS.test(n) || SENSITIVE_SEGMENTS.test(n);
}

/**
 * The cloud platform's own tokens carry one of these prefixes and an underscore (device, database grant,
 * satellite and enrolment tokens).
 */
export const PLATFORM_TOKEN_PREFIXES = ["tzd", "tzc", "tzs", "tze"] as const;

const KEY_WORDS = [
  "password", "passwd", "pwd", "parola", "sifre", "şifre", "token", "secret", "api[_-]?key", "private[_-]?key",
  "access[_-]?token", "refresh[_-]?token", "client[_-]?secret", "authorization", "auth", "cookie", "session[_-]?id",
  "otp", "pin", "cvc", "cvv",
];
// Longer keys first, so that `access_token` is taken whole rather than as `token`.
const KEY_ALTERNATIVES = [...KEY_WORDS].sort((a, b) => b.length - a.length).join("|");

function luhn(digits: string): boolean {
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = digits.charCodeAt(digits.length - 1 - i) - 48;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

function identityNumber(n: string): boolean {
  const d = [...n].map((c) => c.charCodeAt(0) - 48);
  const odd = d[0]! + d[2]! + d[4]! + d[6]! + d[8]!;
  const even = d[1]! + d[3]! + d[5]! + d[7]!;
  const tenth = (((7 * odd - even) % 10) + 10) % 10;
  return d[9] === tenth && d[10] === d.slice(0, 10).reduce((a, b) => a + b, 0) % 10;
}

export interface RedactionRule {
  name: string;
  pattern: RegExp;
  replace: (match: string, ...groups: string[]) => string;
}

export const REDACTION_RULES: readonly RedactionRule[] = [
  { name: "url-credentials", pattern: /(\b[a-z][a-z0-9+.-]*:\/\/)[^\s/@]+@/gi, replace: (_m, scheme) => `${scheme}${HIDDEN}@` },
  {
    name: "url-query",
    pattern: /((?:\bhttps?:\/\/|(?<![\w.:/])\/)[^\s?#"'<>]*)\?[^\s#"'<>]+/gi,
    replace: (_m, head) => `${head}?[sorgu]`,
  },
  { name: "auth-scheme", pattern: /\b(Bearer|Assistant|Device) [A-Za-z0-9._~+/=-]{8,}/gi, replace: (_m, word) => `${word} ${HIDDEN}` },
  {
    name: "platform-token",
    pattern: new RegExp(`\\b(?:${PLATFORM_TOKEN_PREFIXES.join("|")})_[A-Za-z0-9_-]{8,}`, "g"),
    replace: () => HIDDEN,
  },
  { name: "jwt", pattern: /\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/g, replace: () => HIDDEN },
  {
    name: "key-value",
    pattern: new RegExp(`(["']?)(?<![A-Za-z0-9])(${KEY_ALTERNATIVES})(?![A-Za-z0-9])\\1(\\s*[:=]\\s*)("[^"]*"|'[^']*'|[^\\s,;&{}"']+)`, "giu"),
    replace: (_m, quote, key, sep, value) => {
      const q = value.startsWith('"') ? '"' : value.startsWith("'") ? "'" : "";
      return `${quote}${key}${quote}${sep}${q}${HIDDEN}${q}`;
    },
  },
  { name: "email", pattern: /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/g, replace: () => "[eposta]" },
  {
    name: "card",
    pattern: /(?<!\d)\d(?:[ -]?\d){12,18}(?!\d)/g,
    replace: (m) => (luhn(m.replace(/[ -]/g, "")) ? "[kart]" : m),
  },
  {
    name: "phone",
    pattern: /(?<![\d+])(?:\+90[ -]?|0)?(?:\([2-5]\d{2}\)|[2-5]\d{2})[ -]?\d{3}[ -]?\d{2}[ -]?\d{2}(?!\d)/g,
    replace: () => "[telefon]",
  },
  { name: "identity-number", pattern: /(?<!\d)[1-9]\d{10}(?!\d)/g, replace: (m) => (identityNumber(m) ? "[kimlik]" : m) },
];

/** A text as a report may carry it: the rules in order, then cut to `max` characters. */
export function redact(text: string, max: number): string {
  let out = text.slice(0, 2 * max);
  for (const rule of REDACTION_RULES) out = out.replace(rule.pattern, rule.replace as (m: string, ...g: string[]) => string);
  return out.length > max ? out.slice(0, max) + ELLIPSIS : out;
}
