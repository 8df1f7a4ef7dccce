// Check projections kept current from check-event changes: only the checks a batch touched are folded again, and
// each derived value is replaced by a new frozen one. A table's occupancy time moves only when the table turns
// free or occupied by live changes, never when everything is rebuilt.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckProjection } from "../../domain/check/projection-types";
import type { CheckEvent } from "../../domain/events/check-events";
import { compareUtf8 } from "../../domain/events/order";
import { platformRuntime, type Cancel } from "../../infrastructure/runtime";
import type { CacheChange, CachedDocument } from "./collection-cache";
import { Observable } from "../../shared/observable";

export interface ProjectionChange {
  checkId: string;
  previous?: CheckProjection;
  next?: CheckProjection;
}

export interface ProjectionView {
  projections: ReadonlyMap<string, CheckProjection>;
  sorted: readonly CheckProjection[];
  openCheckIds: ReadonlySet<string>;
  openCheckIdsByTable: ReadonlyMap<string, ReadonlySet<string>>;
  projectionsByBusinessDay: ReadonlyMap<string, ReadonlySet<string>>;
  tableOccupancyChangedAt: ReadonlyMap<string, number>;
}

const freezeMap = <K, V>(m: Map<K, V>): ReadonlyMap<K, V> => Object.freeze(m) as ReadonlyMap<K, V>;
const deepFreeze = <T>(v: T): T => {
  if (typeof v === "object" && v !== null && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const x of Object.values(v)) deepFreeze(x);
  }
  return v;
};

const aggregateOf = (e: CachedDocument): string => (typeof e.aggregateId === "string" ? e.aggregateId : "");

export class CheckProjectionStore {
  private readonly events = new Map<string, CachedDocument>();
  private readonly byCheck = new Map<string, Map<string, CachedDocument>>();
  private projections = new Map<string, CheckProjection>();
  private sorted: CheckProjection[] = [];
  private open = new Set<string>();
  private byTable = new Map<string, Set<string>>();
  private byDay = new Map<string, Set<string>>();
  private occupancy = new Map<string, number>();
  /** The table each open check holds now. */
  private readonly tableOfOpen = new Map<string, string>();
  private readonly waiters = new Map<string, Set<{ resolve: (p: CheckProjection | null) => void; cancel: Cancel }>>();
  readonly view = new Observable<ProjectionView>(this.snapshot());

  rebuild(events: readonly CachedDocument[]): void {
    this.events.clear();
    this.byCheck.clear();
    this.projections = new Map();
    this.sorted = [];
    this.open = new Set();
    this.byTable = new Map();
    this.byDay = new Map();
    this.occupancy = new Map();
    this.tableOfOpen.clear();
    for (const e of events) this.add(e);
    for (const checkId of this.byCheck.keys()) this.recompute(checkId, false);
    this.publish();
  }

  applyBatch(changes: readonly CacheChange[]): ProjectionChange[] {
    const touched = new Set<string>();
    for (const c of changes) {
      const earlier = this.events.get(c.id);
      if (earlier) {
        this.drop(earlier);
        touched.add(aggregateOf(earlier));
      }
      if (c.kind === "upsert") {
        this.add(c.document);
        touched.add(aggregateOf(c.document));
      }
    }
    if (touched.size === 0) return [];
    this.projections = new Map(this.projections);
    this.sorted = [...this.sorted];
    this.open = new Set(this.open);
    this.byTable = new Map(this.byTable);
    this.byDay = new Map(this.byDay);
    this.occupancy = new Map(this.occupancy);
    const result = [...touched].map((checkId) => this.recompute(checkId, true));
    this.publish();
    return result;
  }

  get(checkId: string): CheckProjection | undefined {
    return this.projections.get(checkId);
  }

  waitForProjection(checkId: string, timeoutMs: number): Promise<CheckProjection | null> {
    const now = this.projections.get(checkId);
    if (now) return Promise.resolve(now);
    if (timeoutMs <= 0) return Promise.resolve(null);
    return new Promise((resolve) => {
      const set = this.waiters.get(checkId) ?? new Set();
      this.waiters.set(checkId, set);
      const waiter = {
        resolve,
        cancel: platformRuntime().scheduler.after(() => {
          set.delete(waiter);
          resolve(this.projections.get(checkId) ?? null);
        }, timeoutMs),
      };
      set.add(waiter);
    });
  }

  dispose(): void {
    for (const set of this.waiters.values()) {
      for (const w of set) {
        w.cancel();
        w.resolve(null);
      }
    }
    this.waiters.clear();
  }

  private add(e: CachedDocument): void {
    this.events.set(e._id, e);
    const checkId = aggregateOf(e);
    const group = this.byCheck.get(checkId) ?? new Map<string, CachedDocument>();
    group.set(e._id, e);
    this.byCheck.set(checkId, group);
  }

  private drop(e: CachedDocument): void {
    this.events.delete(e._id);
    const group = this.byCheck.get(aggregateOf(e));
    group?.delete(e._id);
    if (group && group.size === 0) this.byCheck.delete(aggregateOf(e));
  }

  private recompute(checkId: string, live: boolean): ProjectionChange {
    const previous = this.projections.get(checkId);
    const group = this.byCheck.get(checkId);
    const next = group && group.size > 0 ? deepFreeze(reduceCheckEvents([...group.values()] as unknown as CheckEvent[])) : undefined;
    if (previous?.businessDayId) this.editSet(this.byDay, previous.businessDayId, (s) => s.delete(checkId));
    if (next === undefined) {
      this.projections.delete(checkId);
      this.removeSorted(checkId);
      this.open.delete(checkId);
    } else {
      this.projections.set(checkId, next);
      this.putSorted(next);
      if (next.status === "open") this.open.add(checkId);
      else this.open.delete(checkId);
      if (next.businessDayId) this.editSet(this.byDay, next.businessDayId, (s) => s.add(checkId));
    }
    const table = next?.status === "open" ? next.tableId : null;
    this.moveTable(checkId, table, live);
    return { checkId, ...(previous ? { previous } : {}), ...(next ? { next } : {}) };
  }

  private moveTable(checkId: string, table: string | null, live: boolean): void {
    const before = this.tableOfOpen.get(checkId) ?? null;
    if (before === table) return;
    const now = platformRuntime().clock.nowMs();
    if (before !== null) {
      this.tableOfOpen.delete(checkId);
      const left = this.editSet(this.byTable, before, (s) => s.delete(checkId));
      if (left === 0 && live) this.occupancy.set(before, now);
    }
    if (table !== null) {
      this.tableOfOpen.set(checkId, table);
      const size = this.editSet(this.byTable, table, (s) => s.add(checkId));
      if (size === 1 && live) this.occupancy.set(table, now);
    }
  }

  /** Sets made since the last publish: only these may change in place, the others readers may hold. */
  private fresh = new WeakSet<Set<string>>();

  /** Edits a set of an index, copying it first once per batch (readers keep the old one); an emptied set leaves it. */
  private editSet(index: Map<string, Set<string>>, key: string, edit: (s: Set<string>) => void): number {
    let set = index.get(key);
    if (set === undefined || !this.fresh.has(set)) {
      set = new Set(set ?? []);
      this.fresh.add(set);
    }
    edit(set);
    if (set.size === 0) index.delete(key);
    else index.set(key, set);
    return set.size;
  }

  private indexOf(checkId: string): number {
    let lo = 0;
    let hi = this.sorted.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >>> 1;
      const c = compareUtf8(this.sorted[mid]!.checkId, checkId);
      if (c === 0) return mid;
      if (c < 0) lo = mid + 1;
      else hi = mid - 1;
    }
    return -(lo + 1);
  }

  private putSorted(p: CheckProjection): void {
    const at = this.indexOf(p.checkId);
    if (at >= 0) this.sorted[at] = p;
    else this.sorted.splice(-at - 1, 0, p);
  }

  private removeSorted(checkId: string): void {
    const at = this.indexOf(checkId);
    if (at < 0) return;
    this.sorted.splice(at, 1);
  }

  private snapshot(): ProjectionView {
    return Object.freeze({
      projections: freezeMap(this.projections ?? new Map()),
      sorted: Object.freeze(this.sorted ?? []) as readonly CheckProjection[],
      openCheckIds: Object.freeze(this.open ?? new Set()) as ReadonlySet<string>,
      openCheckIdsByTable: freezeMap(this.byTable ?? new Map()),
      projectionsByBusinessDay: freezeMap(this.byDay ?? new Map()),
      tableOccupancyChangedAt: freezeMap(this.occupancy ?? new Map()),
    });
  }

  private publish(): void {
    this.fresh = new WeakSet();
    this.view.set(this.snapshot());
    for (const [checkId, set] of this.waiters) {
      const p = this.projections.get(checkId);
      if (!p) continue;
      this.waiters.delete(checkId);
      for (const w of set) {
        w.cancel();
        w.resolve(p);
      }
    }
  }
}
