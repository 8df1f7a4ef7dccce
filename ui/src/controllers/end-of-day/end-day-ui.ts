// The Z-report history and one day's detail: the archive read from the device, then the platform; a newer detail
// request (or closing the detail) makes an older one's answer count for nothing.
import { archiveCheckProjections, type DayArchive } from "../../domain/business-day/day-summary";
import type { CheckProjection } from "../../domain/check/projection-types";
import { Observable, type Readable } from "../../shared/observable";

export const END_DAY_TEXTS = {
  readFailed: (t: string) => `Gün yedeği okunamadı: ${t}`,
  offline: "Offline modda geçmiş gün sonu raporları bulut sunucusundan okunamaz, internet bağlantısı sağlandığında tekrar deneyin.",
  printFailed: (t: string) => `Z-Raporu yazdırılamadı: ${t}`,
} as const;

export interface EndDaySummary {
  _id: string;
  timestamp: number;
  data_file: string;
  businessDayId?: string;
  total_income_kurus: number;
  card_total_kurus: number;
  cash_total_kurus: number;
  check_count: number;
  [member: string]: unknown;
}

export type DetailState =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "archive"; checks: CheckProjection[] }
  | { kind: "not-found" }
  | { kind: "offline" }
  | { kind: "error"; message: string };

export interface DayDetail {
  summary: EndDaySummary | null;
  state: DetailState;
  /** The checks the detail shows, and the notice when none can be shown. */
  checks: CheckProjection[];
  notice: string | null;
}

type Read = { kind: "ok"; archive: DayArchive } | { kind: "not-found" } | { kind: "offline" } | { kind: "error"; cause: unknown };

export interface EndDayUiDeps {
  endDays: Readable<readonly EndDaySummary[]>;
  archive: { read(name: string, businessDayId?: string): Promise<Read> };
  /** Local projections of a business day. */
  localChecks: (businessDayId: string) => readonly CheckProjection[];
  print: (summary: EndDaySummary) => Promise<string>;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
  log: { warn(text: string, failure?: unknown): void };
}

const IDLE: DayDetail = { summary: null, state: { kind: "idle" }, checks: [], notice: null };

/** Only days with income, newest first. */
export const historyOf = (docs: readonly EndDaySummary[]): EndDaySummary[] =>
  docs.filter((d) => d.total_income_kurus !== 0).sort((a, b) => b.timestamp - a.timestamp);

export class EndDayUi {
  readonly endDayArchive: Readable<readonly EndDaySummary[]>;
  readonly detail = new Observable<DayDetail>(IDLE);
  private load = 0;

  constructor(private readonly d: EndDayUiDeps) {
    const list = new Observable<readonly EndDaySummary[]>([]);
    d.endDays.subscribe((docs) => list.set(historyOf(docs)));
    this.endDayArchive = list;
  }

  async loadDetail(summary: EndDaySummary): Promise<void> {
    const n = ++this.load;
    this.detail.set({ summary, state: { kind: "loading" }, checks: [], notice: null });
    let r: Read;
    try {
      r = await this.d.archive.read(summary.data_file, summary.businessDayId);
    } catch (e) {
      r = { kind: "error", cause: e };
    }
    if (n !== this.load) return;
    const local = summary.businessDayId ? [...this.d.localChecks(summary.businessDayId)] : [];
    if (r.kind === "ok") {
      const checks = archiveCheckProjections(r.archive);
      return this.detail.set({ summary, state: { kind: "archive", checks }, checks, notice: null });
    }
    if (r.kind === "not-found") return this.detail.set({ summary, state: r, checks: local, notice: null });
    if (r.kind === "offline") return this.detail.set({ summary, state: r, checks: local, notice: local.length > 0 ? null : END_DAY_TEXTS.offline });
    const message = END_DAY_TEXTS.readFailed(this.d.describe(r.cause));
    this.d.log.warn(message, r.cause);
    this.detail.set({ summary, state: { kind: "error", message }, checks: local, notice: local.length > 0 ? null : message });
  }

  closeDetail(): void {
    this.load++;
    this.detail.set(IDLE);
  }

  async printEndDay(summary: EndDaySummary): Promise<void> {
    try {
      this.d.notify(await this.d.print(summary));
    } catch (e) {
      this.d.notify(END_DAY_TEXTS.printFailed(this.d.describe(e)));
    }
  }
}
