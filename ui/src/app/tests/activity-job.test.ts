import { afterEach, describe, expect, it, vi } from "vitest";
import { memoryGateway, virtualTimers, type MemoryGateway } from "../../testing/memory-gateway";
import { activitySessionJob } from "../activity-job";
import { ACTIVITY_SAMPLE_MS, activityFigures, ReportService, type ActivityView } from "../../services/report-counters";

let mem: MemoryGateway;
afterEach(() => mem?.close());

const DAY = "business-day-event:day-1";
const check = (subtotalKurus: number, status = "open", businessDayId = DAY) => ({ businessDayId, status, subtotalKurus }) as ActivityView["projections"][number];
const settle = () => new Promise((r) => setTimeout(r, 0));
/** Waits until the activity report holds `n` samples past its first element. */
const samples = (reports: ReportService, n: number) =>
  vi.waitFor(async () => expect(((await reports.getActivity())?.activity as unknown[] | undefined)?.length).toBe(n + 1));

/** A read model of four tables and the given checks, with the day open or not. */
function layer(projections: ActivityView["projections"], open = true) {
  return {
    businessDayState: () => ({ get: () => ({ status: open ? "open" : "closed", currentBusinessDayId: open ? DAY : null }) }),
    checkProjections: () => ({ get: () => projections }),
    cache: (name: string) => (name === "tables" ? { get: () => [1, 2, 3, 4] } : undefined),
  };
}

function setup(runtime: "web" | "shell", role: string, projections: ActivityView["projections"], open = true) {
  mem = memoryGateway();
  // 12:00 in Istanbul.
  const { rt, timers } = virtualTimers(Date.parse("2026-03-31T09:00:00.000Z"));
  const reports = new ReportService({ gateway: () => mem.gateway, writer: () => true, nowMs: rt.clock.nowMs });
  const failures: unknown[] = [];
  const stop = activitySessionJob(
    { runtime, reports, layer: () => layer(projections, open), reportFailure: (e) => failures.push(e) },
    { role, nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: null },
    timers,
  );
  return { rt, reports, stop, failures };
}

describe("activity samples", () => {
  it.each([
    ["no check, no table", { openDayId: DAY, projections: [], tableCount: 0 }, { value: 0, count: 0 }],
    ["open checks of the day only, rounded half up", { openDayId: DAY, projections: [check(1000), check(1001), check(9999, "closed"), check(9999, "open", "old-day")], tableCount: 8 }, { value: 1001, count: 25 }],
    ["one open check at four tables", { openDayId: DAY, projections: [check(1500)], tableCount: 4 }, { value: 1500, count: 25 }],
  ])("%s", (_, view, figures) => {
    expect(activityFigures(view)).toEqual(figures);
  });

  it("a browser primary appends one sample every six minutes from the session's start until its stop", async () => {
    const { rt, reports, stop } = setup("web", "primary", [check(1500)]);
    rt.advance(ACTIVITY_SAMPLE_MS - 1);
    await settle();
    expect(await reports.getActivity()).toBeNull();
    rt.advance(1);
    await samples(reports, 1);
    rt.advance(ACTIVITY_SAMPLE_MS);
    await samples(reports, 2);
    expect(await reports.getActivity()).toMatchObject({ activity: [0, 1500, 1500], activity_time: ["GB", "12:06", "12:12"], activity_count: [0, 25, 25] });
    stop();
    expect(rt.pendingTimers()).toBe(0);
  });

  it.each([
    ["a desktop primary, whose native worker samples", "shell", "primary", true],
    ["a satellite", "shell", "secondary", true],
    ["a browser register that is not the primary", "web", "browser", true],
    ["a browser primary without an open day", "web", "primary", false],
  ] as const)("%s writes no sample", async (_, runtime, role, open) => {
    const { rt, reports } = setup(runtime, role, [check(1500)], open);
    rt.advance(3 * ACTIVITY_SAMPLE_MS);
    await settle();
    expect(await reports.getActivity()).toBeNull();
  });

  it("a failing sample is reported once until one succeeds, and the job keeps going", async () => {
    const { rt, reports, failures } = setup("web", "primary", [check(700)]);
    const real = reports.recordActivitySnapshot.bind(reports);
    let fail = true;
    reports.recordActivitySnapshot = (v, c) => (fail ? Promise.reject(new Error("disk")) : real(v, c));
    for (let i = 0; i < 3; i++) (rt.advance(ACTIVITY_SAMPLE_MS), await settle());
    expect(failures).toHaveLength(1);
    fail = false;
    rt.advance(ACTIVITY_SAMPLE_MS);
    await samples(reports, 1);
    expect((await reports.getActivity())?.activity).toEqual([0, 700]);
    fail = true;
    rt.advance(ACTIVITY_SAMPLE_MS);
    await settle();
    expect(failures).toHaveLength(2);
  });
});
