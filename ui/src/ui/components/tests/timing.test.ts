import { afterEach, describe, expect, it } from "vitest";
import { KEPT_MEASURES, recentMeasures, startStep, STEPS, TIMING_PREFIX } from "../timing";

const B4 = `${TIMING_PREFIX}${STEPS.B4.name}`;
afterEach(() => performance.clearMeasures());

describe("step timing", () => {
  it("keeps a step's latest measures, their times unchanged, however many were taken", () => {
    const taken: { start: number; duration: number }[] = [];
    for (let i = 0; i < 3 * KEPT_MEASURES; i++) {
      startStep("B4")();
      const all = performance.getEntriesByName(B4, "measure");
      const last = all[all.length - 1]!;
      taken.push({ start: last.startTime, duration: last.duration });
      expect(all.length).toBeLessThan(2 * KEPT_MEASURES);
    }
    const kept = performance.getEntriesByName(B4, "measure").map((e) => ({ start: e.startTime, duration: e.duration }));
    expect(kept.length).toBeGreaterThanOrEqual(KEPT_MEASURES);
    expect(kept).toEqual(taken.slice(-kept.length));
    expect(recentMeasures(1)[0]!.name).toBe(STEPS.B4.name);
  });
});
