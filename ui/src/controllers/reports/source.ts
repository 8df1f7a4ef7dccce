// What the reports screen reads, by the registry's controllers: the reports controller's loaded counters, feed and
// cash box; the read model's live projections and master documents; the stock cards and the expense categories;
// and the one write it triggers, the check reopen.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { Readable } from "../../shared/observable";
import type { TableDoc } from "./check-lists";
import type { StockCard } from "./counter-view";
import type { ReportsUi } from "./reports-ui";

export interface NamedDoc {
  _id: string;
  name?: string;
  [member: string]: unknown;
}

/** The read model's view as the reports screen reads it. */
export interface ReportsReadModel {
  /** The open business day's projections; empty while no day is open. */
  todaysProjections: Readable<readonly CheckProjection[]>;
  tables: Readable<readonly TableDoc[]>;
  floors: Readable<readonly NamedDoc[]>;
  categories: Readable<readonly NamedDoc[]>;
  products: Readable<readonly NamedDoc[]>;
}

export interface ReopenOutcome {
  ok: boolean;
  message?: string;
}

export interface ReportsControllers {
  reportsUi: Pick<
    ReportsUi,
    "storeReports" | "productReports" | "tableReports" | "userReports" | "activityReport" | "recentCheckEvents" | "cashboxEntries" | "logFailure"
  >;
  readModelUi: ReportsReadModel;
  stockSettingsUi: { categories: Readable<readonly NamedDoc[]>; items: Readable<readonly StockCard[]> };
  cashboxCategoriesUi: { categories: Readable<readonly { _id: string; name: string }[]> };
  checkReopenUi: { reopenCheck(checkId: string, reason: string): Promise<ReopenOutcome> };
}
