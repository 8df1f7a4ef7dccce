// What older web views lack, installed before anything else runs: a deep copy, random UUIDs from the
// cryptographic source only (attempt ids decide whether a write is a retry), a time-out signal, replace-all on
// texts and indexing from the end. Each is installed only where the web view has none.
import { uuidFrom } from "../infrastructure/runtime";

/** A deep copy that keeps dates, maps, sets, arrays and shared or cyclic references. */
export function deepCopy<T>(value: T, seen = new Map<unknown, unknown>()): T {
  if (typeof value !== "object" || value === null) return value;
  if (seen.has(value)) return seen.get(value) as T;
  if (value instanceof Date) return new Date(value.getTime()) as T;
  if (value instanceof Map) {
    const out = new Map();
    seen.set(value, out);
    for (const [k, v] of value) out.set(deepCopy(k, seen), deepCopy(v, seen));
    return out as T;
  }
  if (value instanceof Set) {
    const out = new Set();
    seen.set(value, out);
    for (const v of value) out.add(deepCopy(v, seen));
    return out as T;
  }
  const out: Record<string | symbol, unknown> = Array.isArray(value) ? [] : Object.create(Object.getPrototypeOf(value));
  seen.set(value, out);
  for (const key of Reflect.ownKeys(value)) out[key] = deepCopy((value as Record<string | symbol, unknown>)[key], seen);
  return out as T;
}

interface Crypto {
  getRandomValues<A extends Uint8Array>(a: A): A;
  randomUUID?: () => string;
}

export const REPLACE_ALL_TEXT = "replaceAll must be called with a global RegExp";

export function replaceAll(this: string, pattern: string | RegExp, replacement: string | ((...a: never[]) => string)): string {
  if (pattern instanceof RegExp) {
    if (!pattern.global) throw new TypeError(REPLACE_ALL_TEXT);
    return this.replace(pattern, replacement as string);
  }
  return this.split(pattern).join(typeof replacement === "string" ? replacement : replacement(pattern as never));
}

export function at<T>(this: readonly T[], index: number): T | undefined {
  const i = Math.trunc(index) || 0;
  const k = i < 0 ? this.length + i : i;
  return k < 0 || k >= this.length ? undefined : this[k];
}

function define(target: object, name: string, value: unknown): void {
  if (!(name in target)) Object.defineProperty(target, name, { value, writable: true, configurable: true });
}

export function installShims(g: Record<string, unknown> = globalThis as unknown as Record<string, unknown>): void {
  define(g, "structuredClone", (v: unknown) => deepCopy(v));
  const crypto = g.crypto as Crypto | undefined;
  if (crypto && typeof crypto.getRandomValues === "function") define(crypto, "randomUUID", () => uuidFrom({ getRandomValues: (a) => crypto.getRandomValues(a) }));
  const Signal = g.AbortSignal as { timeout?: unknown } | undefined;
  const Controller = g.AbortController as (new () => { signal: unknown; abort(reason?: unknown): void }) | undefined;
  const Exception = g.DOMException as (new (message: string, name: string) => Error) | undefined;
  if (Signal && Controller) {
    define(Signal, "timeout", (ms: number) => {
      const c = new Controller();
      const reason = Exception ? new Exception("The operation timed out.", "TimeoutError") : Object.assign(new Error("The operation timed out."), { name: "TimeoutError" });
      setTimeout(() => c.abort(reason), ms);
      return c.signal;
    });
  }
  define(String.prototype, "replaceAll", replaceAll);
  define(Array.prototype, "at", at);
}
