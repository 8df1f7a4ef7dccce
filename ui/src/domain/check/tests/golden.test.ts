import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { reduceCheckEvents } from "../projection";
import type { CheckEvent } from "../../events/check-events";

// The one file of check folds that the native fold's tests read too: both folds must agree on every case.
const goldenUrl = new URL("../../../../../tests/golden/check_folds.json", import.meta.url);
const cases = JSON.parse(readFileSync(goldenUrl, "utf8")) as {
  name: string;
  events: CheckEvent[];
  fold: Record<string, unknown> | null;
}[];

describe("golden check folds", () => {
  it.each(cases.map((c) => [c.name, c] as const))("the fold agrees with the native fold: %s", (_name, c) => {
    if (c.fold === null) {
      expect(() => reduceCheckEvents(c.events)).toThrow("reduceCheckEvents: boş event listesi indirgenmez.");
      return;
    }
    expect(reduceCheckEvents(c.events)).toMatchObject(c.fold);
    expect(reduceCheckEvents([...c.events].reverse())).toMatchObject(c.fold);
  });
});
