// What the reports screen reads: the counter reports, the recent events, the cashbox and the day's projections,
// each a readable list, and the one write it triggers, the check reopen.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { Readable } from "../../shared/observable";
import type { TableDoc } from "./check-lists";
import type { StockCard } from "./counter-view";
import type { ActivityReport, CashboxEntry, CounterReport, LogRow } from "./sales-figures";

export interface NamedDoc {
  _id: string;
  name?: string;
  [member: string]: unknown;
}

export interface ReportsSource {
  storeReports: Readable<readonly CounterReport[]>;
  productReports: Readable<readonly CounterReport[]>;
  tableReports: Readable<readonly CounterReport[]>;
  userReports: Readable<readonly CounterReport[]>;
  activityReport: Readable<ActivityReport | null>;
  recentCheckEvents: Readable<readonly LogRow[]>;
  cashboxEntries: Readable<readonly CashboxEntry[]>;
  todaysProjections: Readable<readonly CheckProjection[]>;
  tables: Readable<readonly TableDoc[]>;
  floors: Readable<readonly NamedDoc[]>;
  categories: Readable<readonly NamedDoc[]>;
  products: Readable<readonly NamedDoc[]>;
  stockCategories: Readable<readonly NamedDoc[]>;
  stockItems: Readable<readonly StockCard[]>;
  cashboxCategories: Readable<readonly NamedDoc[]>;
  /** Loads the counter reports, the recent events and the cashbox entries; run once when the screen opens. */
  load(): Promise<void>;
  reopenCheck(checkId: string, reason: string): Promise<{ ok: boolean; message?: string }>;
  logFailure(text: string, detail: unknown): void;
}
