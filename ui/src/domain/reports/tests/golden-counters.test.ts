import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { checkCounters, reportDocId, weekStartUtc } from "../counters";
import type { CheckEvent } from "../../events/check-events";

// The check folds' golden file carries the counters the native counters worker computes for each case; the
// report-id table is read by the native tests too.
const golden = (name: string) => JSON.parse(readFileSync(new URL(`../../../../../tests/golden/${name}`, import.meta.url), "utf8")) as unknown;
const cases = golden("check_folds.json") as { name: string; events: CheckEvent[]; counters?: { reports: Record<string, unknown>[]; productUnits: Record<string, number> } | null }[];

const asGolden = (events: CheckEvent[]) => {
  const c = checkCounters(events);
  return {
    reports: [...c.reports.values()].map((r) => ({ type: r.type, connectionId: r.connectionId, description: r.description, ...r.cells })),
    productUnits: Object.fromEntries(c.productUnits),
  };
};
const byKey = (r: Record<string, unknown>) => `${String(r.type)}|${String(r.connectionId)}`;
const sortReports = (rs: Record<string, unknown>[]) => [...rs].sort((a, b) => (byKey(a) < byKey(b) ? -1 : 1));

describe("golden counters", () => {
  const counted = cases.filter((c) => c.counters);
  it.each(counted.map((c) => [c.name, c] as const))("the counters equal the native counters: %s", (_n, c) => {
    const ours = asGolden(c.events);
    expect(sortReports(ours.reports)).toEqual(sortReports(c.counters!.reports));
    expect(ours.productUnits).toEqual(c.counters!.productUnits);
    // Arrival order never matters.
    expect(sortReports(asGolden([...c.events].reverse()).reports)).toEqual(sortReports(c.counters!.reports));
  });

  it("report ids and week starts as the native side writes them", () => {
    const table = golden("report_ids.json") as { reportIds: [string, string, string][]; weekStarts: [string, string][] };
    for (const [type, key, id] of table.reportIds) expect(reportDocId(type, key), `${type} ${key}`).toBe(id);
    for (const [now, start] of table.weekStarts) expect(weekStartUtc(Date.parse(now)), now).toBe(start);
  });
});
