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

function hasSequence(text: string, length: number): boolean {
  for (let start = 0; start + length <= text.length; start++) {
    let up = true;
    let down = true;
    for (let i = start + 1; i < start + length; i++) {
      const d = text.charCodeAt(i) - text.charCodeAt(i - 1);
      if (d !== 1) up = false;
      if (d !== -1) down = false;
    }
    if (up || down) return true;
  }
  return false;
}

function isShortPatternRepeat(text: string): boolean {
  for (let size = 1; size <= 4; size++) {
    if (text.length % size !== 0 || text.length / size < 2) continue;
    if (text.slice(0, size).repeat(text.length / size) === text) return true;
  }
  return false;
}

function hasKeyboardRun(text: string, length: number): boolean {
  for (const run of KEYBOARD_RUNS) {
    const reversed = [...run].reverse().join("");
    for (let start = 0; start + length <= run.length; start++) {
      if (text.includes(run.slice(start, start + length))) return true;
      if (text.includes(reversed.slice(start, start + length))) return true;
    }
  }
  return false;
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
  if (hasSequence(folded, 4)) return PASSWORD_TEXTS.sequence;
  if (isShortPatternRepeat(folded)) return PASSWORD_TEXTS.shortPattern;
  if (hasKeyboardRun(folded, 6)) return PASSWORD_TEXTS.keyboard;
  if (commonPasswordVariants(folded).some((v) => COMMON_PASSWORDS.has(v))) return PASSWORD_TEXTS.common;
  return undefined;
}
