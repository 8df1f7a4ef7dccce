// Everything the reports screen shows, loaded together: the counters of four kinds, the activity samples, the
// narrated feed and the cash box; only the newest load stores its answers.
import type { NarratedEntry } from "../../domain/reports/narration";
import { Observable } from "../../shared/observable";
import type { ActivityReport, CashboxEntry, CounterReport } from "./sales-figures";

export const REPORTS_UI_TEXTS = { loadFailed: (t: string) => `Raporlar yüklenemedi: ${t}` } as const;

export interface ReportsUiDeps {
  reports: { listReports(type: string): Promise<readonly CounterReport[]>; getActivity(): Promise<ActivityReport | null> };
  narration: { latest(limit?: number): Promise<NarratedEntry[]> };
  cashbox: { listEntries(): Promise<readonly CashboxEntry[]> };
  notify: (text: string) => void;
  describe: (e: unknown) => string;
  log: { warn(text: string, failure?: unknown): void };
}

export class ReportsUi {
  readonly storeReports = new Observable<readonly CounterReport[]>([]);
  readonly productReports = new Observable<readonly CounterReport[]>([]);
  readonly tableReports = new Observable<readonly CounterReport[]>([]);
  readonly userReports = new Observable<readonly CounterReport[]>([]);
  readonly activityReport = new Observable<ActivityReport | null>(null);
  readonly recentCheckEvents = new Observable<readonly NarratedEntry[]>([]);
  readonly cashboxEntries = new Observable<readonly CashboxEntry[]>([]);
  private load = 0;

  constructor(private readonly d: ReportsUiDeps) {}

  async loadReports(): Promise<void> {
    const n = ++this.load;
    try {
      const r = this.d.reports;
      const [store, product, table, user, activity, feed, cashbox] = await Promise.all([
        r.listReports("Store"),
        r.listReports("Product"),
        r.listReports("Table"),
        r.listReports("User"),
        r.getActivity(),
        this.d.narration.latest(50),
        this.d.cashbox.listEntries(),
      ]);
      if (n !== this.load) return;
      this.storeReports.set(store);
      this.productReports.set(product);
      this.tableReports.set(table);
      this.userReports.set(user);
      this.activityReport.set(activity);
      this.recentCheckEvents.set(feed);
      this.cashboxEntries.set(cashbox);
    } catch (e) {
      if (n === this.load) this.d.notify(REPORTS_UI_TEXTS.loadFailed(this.d.describe(e)));
    }
  }

  /** A failure the screen met (a refused reopen), in the log under its text. */
  logFailure(text: string, detail: unknown): void {
    this.d.log.warn(text, detail);
  }
}
