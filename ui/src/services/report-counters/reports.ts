// The `reports` documents: running counters per subject and the activity series. Only the primary writes them;
// other registers read. A counter write carries the open day's share, so writing the same day's cells again is a
// no-op, also after a crash or from another primary.
import type { LegacyDataService } from "../../data/gateway";
import { METHOD_LABELS, reportDocId, sameCells, weekStartUtc, zeroCells, type CounterCells } from "../../domain/reports/counters";

export const REPORT_TEXTS = {
  foreignId: "Rapor kimliği başka bir kayda ait.",
  writeFailed: "Rapor sayacı yazılamadı; sonraki turda yeniden denenir.",
} as const;

export const ACTIVITY_ID = "report:Activity";
const INITIAL_ACTIVITY = { activity: [0], activity_time: ["GB"], activity_count: [0] };

type Gateway = Pick<LegacyDataService, "getData" | "getOrCreateData" | "changeData" | "getAllBy" | "getAllData">;

export interface ReportServiceDeps {
  gateway: () => Gateway;
  /** Whether this register writes counters (the primary). */
  writer: () => boolean;
  nowMs: () => number;
}

export interface CounterReport extends CounterCells {
  _id: string;
  type: string;
  connection_id: string;
  description: string;
  weekly_reset_at?: string;
  open_day?: CounterCells & { business_day_id: string };
  [member: string]: unknown;
}

const isCounter = (d: Record<string, unknown> | null): d is CounterReport => d !== null && typeof d.count === "number" && d.type !== "Activity";
const cellsOf = (d: Partial<CounterCells>): CounterCells => ({
  count: d.count ?? 0,
  amountKurus: d.amountKurus ?? 0,
  weekly_kurus: [...(d.weekly_kurus ?? zeroCells().weekly_kurus)],
  weekly_count: [...(d.weekly_count ?? zeroCells().weekly_count)],
  monthly_kurus: [...(d.monthly_kurus ?? zeroCells().monthly_kurus)],
  monthly_count: [...(d.monthly_count ?? zeroCells().monthly_count)],
});
const shift = (into: number[], next: readonly number[], prev: readonly number[]) => into.map((v, i) => v + (next[i] ?? 0) - (prev[i] ?? 0));

function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export class ReportService {
  constructor(private readonly d: ReportServiceDeps) {}

  async getReport(type: string, connectionId: string): Promise<CounterReport | null> {
    const doc = (await this.d.gateway().getData("reports", reportDocId(type, connectionId))) as Record<string, unknown> | null;
    return isCounter(doc) && doc.type === type ? doc : null;
  }

  async listReports(type: string): Promise<CounterReport[]> {
    const docs = (await this.d.gateway().getAllBy("reports", { type })) as Record<string, unknown>[];
    return docs.filter(isCounter);
  }

  async ensureReport(type: string, connectionId: string, description: string): Promise<CounterReport | null> {
    const id = reportDocId(type, connectionId);
    const gateway = this.d.gateway();
    let doc = (await gateway.getData("reports", id)) as Record<string, unknown> | null;
    if (doc === null) {
      if (!this.d.writer()) return null;
      const now = this.d.nowMs();
      const at = new Date(now);
      doc = (await gateway.getOrCreateData("reports", id, {
        type,
        connection_id: connectionId,
        ...zeroCells(),
        profit_kurus: 0,
        month: at.getMonth(),
        year: at.getFullYear(),
        description,
        timestamp: now,
        weekly_reset_at: weekStartUtc(now),
      })) as Record<string, unknown> | null;
    }
    if (!isCounter(doc) || doc.type !== type || doc.connection_id !== connectionId) throw new Error(REPORT_TEXTS.foreignId);
    return doc;
  }

  async ensureStoreReports(): Promise<void> {
    for (const label of Object.values(METHOD_LABELS)) await this.ensureReport("Store", label, label);
  }

  /**
   * Moves the report to hold `cells` as this day's share: the totals get (new − previous share), where the
   * previous share is that of `open_day` when it names this day. Equal cells write nothing. Answers whether it wrote.
   */
  async applyOpenDay(type: string, connectionId: string, description: string, businessDayId: string, cells: CounterCells): Promise<boolean> {
    const report = await this.ensureReport(type, connectionId, description);
    if (report === null) return false;
    let wrote = false;
    const r = await this.d.gateway().changeData("reports", report._id, (current) => {
      const doc = current as unknown as CounterReport;
      const prev = doc.open_day?.business_day_id === businessDayId ? cellsOf(doc.open_day) : zeroCells();
      if (sameCells(prev, cells)) return false;
      wrote = true;
      const base = cellsOf(doc);
      return {
        ...doc,
        count: base.count + cells.count - prev.count,
        amountKurus: base.amountKurus + cells.amountKurus - prev.amountKurus,
        weekly_kurus: shift(base.weekly_kurus, cells.weekly_kurus, prev.weekly_kurus),
        weekly_count: shift(base.weekly_count, cells.weekly_count, prev.weekly_count),
        monthly_kurus: shift(base.monthly_kurus, cells.monthly_kurus, prev.monthly_kurus),
        monthly_count: shift(base.monthly_count, cells.monthly_count, prev.monthly_count),
        open_day: { business_day_id: businessDayId, ...cellsOf(cells) },
      };
    });
    if (!r.masterWrite.ok) throw new Error(REPORT_TEXTS.writeFailed);
    return wrote;
  }

  /** Mondays only: every counter's weekly entries back to zero, `weekly_reset_at` now unless already later. */
  async resetWeeklyIfMonday(): Promise<number> {
    if (!this.d.writer()) return 0;
    const now = this.d.nowMs();
    if (new Date(now).getDay() !== 1) return 0;
    const nowText = new Date(now).toISOString();
    const docs = ((await this.d.gateway().getAllData("reports")) as Record<string, unknown>[]).filter(isCounter);
    let n = 0;
    for (const doc of docs) {
      if (typeof doc.weekly_reset_at === "string" && doc.weekly_reset_at >= nowText) continue;
      await this.d.gateway().changeData("reports", doc._id, (current) => ({
        ...current,
        weekly_kurus: Array(7).fill(0),
        weekly_count: Array(7).fill(0),
        weekly_reset_at: nowText,
      }));
      n++;
    }
    return n;
  }

  async getActivity(): Promise<Record<string, unknown> | null> {
    return (await this.d.gateway().getData("reports", ACTIVITY_ID)) as Record<string, unknown> | null;
  }

  async ensureActivity(): Promise<Record<string, unknown> | null> {
    const found = await this.getActivity();
    if (found !== null || !this.d.writer()) return found;
    return (await this.d.gateway().getOrCreateData("reports", ACTIVITY_ID, { type: "Activity", name: "Aktivite", ...INITIAL_ACTIVITY })) as Record<
      string,
      unknown
    > | null;
  }

  async recordActivitySnapshot(value: number, count: number): Promise<void> {
    if ((await this.ensureActivity()) === null) return;
    const at = hhmm(this.d.nowMs());
    await this.d.gateway().changeData("reports", ACTIVITY_ID, (current) => ({
      ...current,
      activity: [...((current.activity as number[] | undefined) ?? []), value],
      activity_time: [...((current.activity_time as string[] | undefined) ?? []), at],
      activity_count: [...((current.activity_count as number[] | undefined) ?? []), count],
    }));
  }

  async resetActivity(): Promise<void> {
    if ((await this.ensureActivity()) === null) return;
    await this.d.gateway().changeData("reports", ACTIVITY_ID, (current) => ({ ...current, ...INITIAL_ACTIVITY }));
  }
}
