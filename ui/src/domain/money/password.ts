import { COMMON_PASSWORDS } from "./common-passwords";

export const PASSWORD_TEXTS = {
  tooShort: "Parola en az 8 karakter olmalı",
  oneCharacter: "Parola tek bir karakterin tekrarından oluşamaz",
  sequence: "Parola ardışık karakterlerden (12345678, abcdefgh) oluşamaz",
  shortPattern: "Parola kısa bir kalıbın tekrarından (12121212) oluşamaz",
  keyboard: "Parola klavye dizilimindeki ardışık tuşlardan (qwertyui) oluşamaz",
  common: "Bu parola çok yaygın ve kolay tahmin edilir; daha uzun, kişisel bir ifade seç",
} as const;

const KEYBOARD_RUNS = ["qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890", "qazwsxedcrfv", "1q2w3e4r5t6y"];
const TRAILING_DIGITS_AND_SYMBOLS = /[0-9!@#$%^&*._\-+=?]+$/;
const LEET: Record<string, string> = { "0": "o", "1": "i", "3": "e", "4": "a", "5": "s", "7": "t", "@": "a", $: "s" };

export function foldPassword(password: string): string {
  return password
    .replace(/İ/g, "i")
    .toLowerCase()
    .replace(/ı/g, "i")
    .replace(/ç/g, "c")
    .replace(/ğ/g, "g")
    .replace(/ö/g, "o")
    .replace(/ş/g, "s")
    .replace(/ü/g, "u")
    .replace(/\s/g, "");
}

function isOneCharacter(text: string): boolean {
  return text.length > 0 && [...text].every((c) => c === text[0]);
}

/** The whole text is a run of rising or falling codes (12345678, hgfedcba). */
function isSequence(text: string, minLength: number): boolean {
  if (text.length < minLength) return false;
  const step = text.charCodeAt(1) - text.charCodeAt(0);
  if (step !== 1 && step !== -1) return false;
  for (let i = 2; i < text.length; i++) if (text.charCodeAt(i) - text.charCodeAt(i - 1) !== step) return false;
  return true;
}

function isShortPatternRepeat(text: string): boolean {
  for (let size = 1; size <= 4; size++) {
    if (text.length % size !== 0 || text.length / size < 2) continue;
    if (text.slice(0, size).repeat(text.length / size) === text) return true;
  }
  return false;
}

/** The whole text is a stretch of one keyboard run, either way round (qwertyui, lkjhgfds). */
function isKeyboardRun(text: string, minLength: number): boolean {
  if (text.length < minLength) return false;
  const reversed = [...text].reverse().join("");
  return KEYBOARD_RUNS.some((run) => run.includes(text) || run.includes(reversed));
}

export function commonPasswordVariants(folded: string): string[] {
  const stripped = folded.replace(TRAILING_DIGITS_AND_SYMBOLS, "");
  const leet = (s: string) => s.replace(/[0134570@$]/g, (c) => LEET[c] ?? c);
  const variants = [folded, stripped, leet(folded), leet(stripped)].filter((v) => v.length >= 4);
  return [...new Set(variants)];
}

/** undefined when accepted, else the first failing rule's reason. */
export function passwordPolicyError(password: string): string | undefined {
  if ([...password].length < 8) return PASSWORD_TEXTS.tooShort;
  const folded = foldPassword(password);
  if (isOneCharacter(folded)) return PASSWORD_TEXTS.oneCharacter;
  if (isSequence(folded, 4)) return PASSWORD_TEXTS.sequence;
  if (isShortPatternRepeat(folded)) return PASSWORD_TEXTS.shortPattern;
  if (isKeyboardRun(folded, 6)) return PASSWORD_TEXTS.keyboard;
  if (commonPasswordVariants(folded).some((v) => COMMON_PASSWORDS.has(v))) return PASSWORD_TEXTS.common;
  return undefined;
}
