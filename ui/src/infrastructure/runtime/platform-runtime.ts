// The one source of time, timers and ids for every front-end module, so that tests can run them on virtual time
// and production code never reads Date or setTimeout directly.
import { sha256Hex } from "./sha256";

export type Cancel = () => void;

export interface PlatformRuntime {
  readonly ids: { uuid(): string };
  readonly scheduler: { after(fn: () => void, ms: number): Cancel; every(fn: () => void, ms: number): Cancel };
  readonly clock: { nowMs(): number; nowIso(): string };
  readonly digest: { sha256Hex(text: string): string };
}

export const RUNTIME_MISSING_TEXT =
  "PlatformRuntime kurulmadı: composition-root (veya test kurulumu) installPlatformRuntime çağırmalı.";

let installed: PlatformRuntime | null = null;

export function installPlatformRuntime(runtime: PlatformRuntime): void {
  installed = runtime;
}

export function platformRuntime(): PlatformRuntime {
  if (installed === null) throw new Error(RUNTIME_MISSING_TEXT);
  return installed;
}

/** Back to no runtime, as before start-up installs one. */
export function resetPlatformRuntime(): void {
  installed = null;
}

interface RandomSource {
  randomUUID?: () => string;
  getRandomValues<T extends Uint8Array>(array: T): T;
}

// Attempt ids decide whether a write is a retry of an earlier one, so only the platform's cryptographic source
// may make them: a weak generator repeating an id would make a new payment look like an old one's retry.
export function uuidFrom(random: RandomSource): string {
  if (typeof random.randomUUID === "function") return random.randomUUID();
  const b = random.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function systemRuntime(): PlatformRuntime {
  const random = (globalThis as { crypto?: RandomSource }).crypto;
  if (!random || typeof random.getRandomValues !== "function") {
    throw new Error("Güvenli rastgele sayı kaynağı yok: kimlik üretilemez.");
  }
  return {
    ids: { uuid: () => uuidFrom(random) },
    scheduler: {
      after(fn, ms) {
        const handle = setTimeout(fn, ms);
        return () => clearTimeout(handle);
      },
      every(fn, ms) {
        const handle = setInterval(fn, ms);
        return () => clearInterval(handle);
      },
    },
    clock: { nowMs: () => Date.now(), nowIso: () => new Date().toISOString() },
    digest: { sha256Hex },
  };
}

/** Bytes from the platform's cryptographic source; throws where the page has none. */
export function secureRandomBytes(n: number): Uint8Array {
  const random = (globalThis as { crypto?: RandomSource }).crypto;
  if (!random || typeof random.getRandomValues !== "function") throw new Error("Güvenli rastgele sayı kaynağı yok.");
  return random.getRandomValues(new Uint8Array(n));
}

/** The bytes a hexadecimal text spells. */
export function hexBytes(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}
