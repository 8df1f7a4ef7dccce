// Virtual time for tests and benches: timers fire only when the test advances the clock.
import type { Cancel, PlatformRuntime } from "./platform-runtime";
import { uuidFrom } from "./platform-runtime";
import { sha256Hex } from "./sha256";

interface Timer {
  at: number;
  seq: number;
  fn: () => void;
  every: number | null;
}

export interface ManualRuntime extends PlatformRuntime {
  /** Moves the clock forward, firing due timers in time order. */
  advance(ms: number): void;
  pendingTimers(): number;
}

export function manualRuntime(startMs = Date.UTC(2026, 0, 5, 9, 0, 0)): ManualRuntime {
  let now = startMs;
  let seq = 0;
  const timers = new Set<Timer>();
  const add = (fn: () => void, ms: number, every: number | null): Cancel => {
    const timer: Timer = { at: now + Math.max(0, ms), seq: seq++, fn, every };
    timers.add(timer);
    return () => void timers.delete(timer);
  };
  const nextDue = (until: number): Timer | undefined =>
    [...timers].filter((t) => t.at <= until).sort((a, b) => a.at - b.at || a.seq - b.seq)[0];
  return {
    ids: { uuid: () => uuidFrom(globalThis.crypto) },
    scheduler: {
      after: (fn, ms) => add(fn, ms, null),
      every: (fn, ms) => add(fn, ms, Math.max(1, ms)),
    },
    clock: { nowMs: () => now, nowIso: () => new Date(now).toISOString() },
    digest: { sha256Hex },
    advance(ms) {
      const until = now + ms;
      for (let t = nextDue(until); t; t = nextDue(until)) {
        now = t.at;
        if (t.every === null) timers.delete(t);
        else t.at += t.every;
        t.fn();
      }
      now = until;
    },
    pendingTimers: () => timers.size,
  };
}
