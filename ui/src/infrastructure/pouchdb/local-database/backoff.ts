// One back-off for PouchDB's retries and the engine's restarts: double the last delay within [1 s, 30 s], then
// wait between half of that and all of it.
export const BACKOFF_MIN_MS = 1000;
export const BACKOFF_MAX_MS = 30_000;

export function nextBackoff(previousMs: number, random: () => number = Math.random): number {
  const t = Math.min(BACKOFF_MAX_MS, Math.max(BACKOFF_MIN_MS, 2 * previousMs));
  return t / 2 + random() * (t / 2);
}
