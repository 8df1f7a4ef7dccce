// The activity sample as a session job. Only a browser primary takes it: on the desktop primary the native
// counters worker already samples into the same report, and a second copy would count every point twice.
import { openDayIdOf } from "../services/business-day";
import type { Session } from "../controllers/shell";
import { startActivitySamples, type ActivityView, type ReportService } from "../services/report-counters";
import type { Cancel, Timers } from "../shared/timers";

interface ActivityLayer {
  businessDayState(): { get(): { status: string; currentBusinessDayId: string | null } };
  checkProjections(): { get(): ActivityView["projections"] };
  cache(name: string): { get(): readonly unknown[] } | undefined;
}

export interface ActivityJobDeps {
  runtime: "shell" | "web";
  reports: Pick<ReportService, "recordActivitySnapshot">;
  layer: () => ActivityLayer | null;
  reportFailure: (failure: unknown) => void;
}

export function activitySessionJob(d: ActivityJobDeps, session: Session, timers: Timers): Cancel {
  if (d.runtime !== "web" || session.role !== "primary") return () => undefined;
  return startActivitySamples({
    reports: d.reports,
    timers,
    reportFailure: d.reportFailure,
    view: () => {
      const layer = d.layer();
      if (layer === null) return null;
      return {
        openDayId: openDayIdOf(layer.businessDayState().get()),
        projections: layer.checkProjections().get(),
        tableCount: layer.cache("tables")?.get().length ?? 0,
      };
    },
  });
}
