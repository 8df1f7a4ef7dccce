// The periodic activity sample of a browser primary: the open checks' average subtotal and the share of tables
// they occupy, appended to the activity report. On the desktop the native counters worker takes these samples.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { Cancel, Timers } from "../../shared/timers";
import type { ReportService } from "./reports";

export const ACTIVITY_SAMPLE_MS = 6 * 60_000;

/** What one sample reads of the read model; null while none is active. */
export interface ActivityView {
  openDayId: string | null;
  projections: readonly Pick<CheckProjection, "businessDayId" | "status" | "subtotalKurus">[];
  tableCount: number;
}

export interface ActivitySamplerDeps {
  reports: Pick<ReportService, "recordActivitySnapshot">;
  view: () => ActivityView | null;
  timers: Timers;
  /** Told of a failed sample once until a sample succeeds again. */
  reportFailure: (failure: unknown) => void;
}

/** The average of the open day's open checks (rounded, halves up) and their number per 100 tables. */
export function activityFigures(view: ActivityView): { value: number; count: number } {
  const open = view.projections.filter((p) => p.businessDayId === view.openDayId && p.status === "open");
  const sum = open.reduce((n, p) => n + p.subtotalKurus, 0);
  return {
    value: open.length === 0 ? 0 : Math.round(sum / open.length),
    count: view.tableCount === 0 ? 0 : (open.length * 100) / view.tableCount,
  };
}

/** Samples every six minutes until the returned function is called; no sample without an open business day. */
export function startActivitySamples(d: ActivitySamplerDeps): Cancel {
  let running = false;
  let failing = false;
  const sample = async () => {
    const view = d.view();
    if (view === null || view.openDayId === null) return;
    const { value, count } = activityFigures(view);
    await d.reports.recordActivitySnapshot(value, count);
  };
  return d.timers.every(() => {
    if (running) return;
    running = true;
    void sample().then(
      () => {
        running = false;
        failing = false;
      },
      (e) => {
        running = false;
        if (!failing) d.reportFailure(e);
        failing = true;
      },
    );
  }, ACTIVITY_SAMPLE_MS);
}
