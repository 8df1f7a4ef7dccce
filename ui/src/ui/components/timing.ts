// The dashboard's measurements: steps timed with the browser's performance marks under one prefix, and the most
// recent measures of them as the "Tanı" tab lists them.
export const TIMING_PREFIX = "tezgaro.ui.";
export const STEPS = {
  B1: { name: "B1 · Read-model bootstrap", budgetMs: 1500 },
  B4: { name: "B4 · Masa → sipariş ekranı", budgetMs: 100 },
  B5: { name: "B5 · Kategori → ürün grid", budgetMs: 50 },
} as const;
export type StepKey = keyof typeof STEPS;

let sequence = 0;
const perf = () => (typeof performance === "undefined" ? null : performance);

/** Measures kept per step: the browser keeps every one, and a day of orders adds three each. */
export const KEPT_MEASURES = 250;
const measured = new Map<string, number>();

/** Past twice the number kept, a step's measures are cut back to the latest ones (measured again, times unchanged). */
function keepRecent(p: Performance, name: string): void {
  const n = (measured.get(name) ?? 0) + 1;
  measured.set(name, n);
  if (n < 2 * KEPT_MEASURES) return;
  const recent = p.getEntriesByName(name, "measure").slice(-KEPT_MEASURES);
  p.clearMeasures(name);
  for (const e of recent) p.measure(name, { start: e.startTime, duration: e.duration });
  measured.set(name, recent.length);
}

/** Starts a step; the returned function ends it (marks cleared, the measure kept among the step's latest). */
export function startStep(step: StepKey): () => void {
  const p = perf();
  if (p === null) return () => undefined;
  const name = `${TIMING_PREFIX}${STEPS[step].name}`;
  const start = `${name}.start.${++sequence}`;
  p.mark(start);
  return () => {
    p.mark(`${start}.end`);
    p.measure(name, start, `${start}.end`);
    p.clearMarks(start);
    p.clearMarks(`${start}.end`);
    keepRecent(p, name);
  };
}

const pending = new Map<StepKey, () => void>();

/** Starts a step to be ended elsewhere (a screen that appears); a step started again replaces the older one. */
export function beginStep(step: StepKey): void {
  pending.set(step, startStep(step));
}

/** Ends the step begun last, two animation frames after the screen changed. */
export function finishStep(step: StepKey): void {
  const end = pending.get(step);
  if (end === undefined) return;
  pending.delete(step);
  endAfterPaint(end);
}

/** Ends a step two animation frames after the screen changed (a microtask where there are no frames). */
export function endAfterPaint(end: () => void): void {
  if (typeof requestAnimationFrame !== "function") return void queueMicrotask(end);
  requestAnimationFrame(() => requestAnimationFrame(end));
}

export function recentMeasures(limit = 30) {
  const p = perf();
  if (p === null) return [];
  const wanted = new Map(Object.values(STEPS).map((s) => [`${TIMING_PREFIX}${s.name}`, s]));
  return p
    .getEntriesByType("measure")
    .filter((e) => wanted.has(e.name))
    .slice(-limit)
    .reverse()
    .map((e) => {
      const step = wanted.get(e.name)!;
      return { name: step.name, durationText: `${Math.round(e.duration * 100) / 100} ms`, budgetMs: step.budgetMs, passed: e.duration <= step.budgetMs };
    });
}
