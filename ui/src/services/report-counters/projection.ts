// Derives the open day's counters from the check events on every read-model change and writes the reports whose
// sums moved. One round at a time; a round takes the latest snapshot, skipping those that came in between.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { CheckEvent } from "../../domain/events/check-events";
import { addCells, checkCounters, sameCells, zeroCells, type CheckCounters, type CounterRecord } from "../../domain/reports/counters";
import type { ReportService } from "./reports";

export interface CounterSnapshot {
  businessDayId: string | null;
  projections: readonly CheckProjection[];
  /** Table id to name. */
  tables: ReadonlyMap<string, string>;
}

export interface StockConsumption {
  applyOpenDay(businessDayId: string, unitsByProduct: ReadonlyMap<string, number>): Promise<unknown>;
}

export interface CounterProjectionDeps {
  reports: Pick<ReportService, "applyOpenDay">;
  eventsOf: (checkId: string) => Promise<CheckEvent[]>;
  /** The stock service's deduction by units sold; none until the catalogue's stock service is at hand. */
  stock?: () => StockConsumption | null;
  log: { warn(text: string, failure?: unknown): void };
}

const signature = (p: CheckProjection) => `${p.status}|${p.appliedEventIds.length}|${p.appliedEventIds.at(-1) ?? ""}|${p.anomalyCodes.length}`;

export class CounterProjection {
  private latest: CounterSnapshot | null = null;
  private running: Promise<void> | null = null;
  private day: string | null = null;
  private readonly perCheck = new Map<string, { signature: string; counters: CheckCounters }>();
  private readonly written = new Map<string, CounterRecord>();

  constructor(private readonly d: CounterProjectionDeps) {}

  dispatch(snapshot: CounterSnapshot): Promise<void> {
    this.latest = snapshot;
    if (this.running === null) {
      this.running = this.loop().finally(() => (this.running = null));
    }
    return this.running;
  }

  /** Settles when no round runs. */
  idle(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async loop(): Promise<void> {
    while (this.latest !== null) {
      const snapshot = this.latest;
      this.latest = null;
      try {
        await this.round(snapshot);
      } catch (e) {
        this.d.log.warn("Sayaç üretim turu tamamlanamadı", e);
      }
    }
  }

  private async round(s: CounterSnapshot): Promise<void> {
    if (s.businessDayId !== this.day) {
      this.perCheck.clear();
      this.written.clear();
      this.day = s.businessDayId;
    }
    const day = s.businessDayId;
    if (day === null) return;
    const sums = new Map<string, CounterRecord>();
    const units = new Map<string, number>();
    for (const p of s.projections) {
      if (p.businessDayId !== day) continue;
      const sig = signature(p);
      let cached = this.perCheck.get(p.checkId);
      if (cached?.signature !== sig) {
        cached = { signature: sig, counters: checkCounters(await this.d.eventsOf(p.checkId)) };
        this.perCheck.set(p.checkId, cached);
      }
      for (const [key, r] of cached.counters.reports) {
        let sum = sums.get(key);
        if (!sum) sums.set(key, (sum = { ...r, cells: zeroCells() }));
        addCells(sum.cells, r.cells);
      }
      for (const [product, q] of cached.counters.productUnits) units.set(product, (units.get(product) ?? 0) + q);
    }
    for (const [key, sum] of sums) {
      if (sum.type === "Table") sum.description = s.tables.get(sum.connectionId) ?? sum.description;
      const before = this.written.get(key);
      if (before !== undefined && sameCells(before.cells, sum.cells)) continue;
      try {
        await this.d.reports.applyOpenDay(sum.type, sum.connectionId, sum.description, day, sum.cells);
        this.written.set(key, sum);
      } catch (e) {
        this.d.log.warn(`Rapor sayacı üretilemedi (${sum.type} ${sum.connectionId})`, e);
      }
    }
    const stock = this.d.stock?.() ?? null;
    if (stock !== null && units.size > 0) {
      try {
        await stock.applyOpenDay(day, units);
      } catch (e) {
        this.d.log.warn("Stok düşümü üretilemedi", e);
      }
    }
  }
}

