// Check projections kept current from check-event changes: only the checks a batch touched are folded again, and
// each derived value is replaced by a new frozen one. A table's occupancy time moves only when the table turns
// free or occupied by live changes, never when everything is rebuilt.
// A closed check's events leave memory once folded (a day of orders would otherwise stay in the heap): its
// projection stays, and a later change to it (a reopen, a synced event, a removal) reads its events back first.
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
/** Frozen all through, each array copied to its length: one built by pushes keeps room for more, and a day's
 *  closed checks are held all day. */
const settle = <T>(v: T): T => {
  if (typeof v !== "object" || v === null || Object.isFrozen(v)) return v;
  if (Array.isArray(v)) return Object.freeze(v.map(settle)) as T;
  const o = v as Record<string, unknown>;
  for (const k of Object.keys(o)) o[k] = settle(o[k]);
  return Object.freeze(v);
};

const aggregateOf = (e: CachedDocument): string => (typeof e.aggregateId === "string" ? e.aggregateId : "");

/** Reads one check's stored events back, in their cached form. */
export type CheckEventsLoader = (checkId: string) => Promise<readonly CachedDocument[]>;

export interface CheckProjectionOptions {
  /** Without one every event stays in memory. */
  load?: CheckEventsLoader;
  onError?: (error: unknown) => void;
  /** A check read back was folded again (the view is published already). */
  onRefolded?: (changes: ProjectionChange[]) => void;
}

const RELOAD_RETRY_MS = 1000;

export class CheckProjectionStore {
  /** The closed checks whose events were let go, by the ids of those events. */
  private readonly released = new Map<string, string>();
  /** Checks being read back, with the changes to them that came meanwhile (applied over what was read). */
  private readonly reloading = new Map<string, CacheChange[]>();
  /** Ids let go and events held again since the last `takeCacheChanges`. */
  private releasedNow: string[] = [];
  private restoredNow: CachedDocument[] = [];
  /** Counts rebuilds and disposals: a read back begun before one is dropped. */
  private generation = 0;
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

  constructor(private readonly o: CheckProjectionOptions = {}) {}

  rebuild(events: readonly CachedDocument[]): void {
    this.generation++;
    this.released.clear();
    this.reloading.clear();
    this.releasedNow = [];
    this.restoredNow = [];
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
    for (const checkId of [...this.byCheck.keys()]) {
      this.recompute(checkId, false);
      this.releaseIfClosed(checkId);
    }
    this.publish();
  }

  applyBatch(changes: readonly CacheChange[]): ProjectionChange[] {
    const touched = new Set<string>();
    const reload = new Set<string>();
    const defer = (checkId: string, c: CacheChange) => {
      const waiting = this.reloading.get(checkId);
      if (waiting) waiting.push(c);
      else {
        this.reloading.set(checkId, [c]);
        reload.add(checkId);
      }
    };
    for (const c of changes) {
      const earlier = this.events.get(c.id);
      if (earlier) {
        this.drop(earlier);
        touched.add(aggregateOf(earlier));
      }
      const gone = this.released.get(c.id);
      if (gone !== undefined) {
        this.released.delete(c.id);
        defer(gone, { kind: "remove", id: c.id });
      }
      if (c.kind === "upsert") {
        const checkId = aggregateOf(c.document);
        if (this.reloading.has(checkId) || this.isReleased(checkId)) defer(checkId, c);
        else {
          this.add(c.document);
          touched.add(checkId);
        }
      }
    }
    for (const checkId of reload) this.readBack(checkId, this.generation);
    return this.refold(touched);
  }

  /**
   * What changed in memory since the last call: the events let go (in the order they went) and the ones read back
   * and held again. The collection cache follows, so that it holds what the projections hold.
   */
  takeCacheChanges(): { released: string[]; restored: CachedDocument[] } {
    const changes = { released: this.releasedNow, restored: this.restoredNow };
    this.releasedNow = [];
    this.restoredNow = [];
    return changes;
  }

  private refold(touched: ReadonlySet<string>): ProjectionChange[] {
    if (touched.size === 0) return [];
    this.projections = new Map(this.projections);
    this.sorted = [...this.sorted];
    this.open = new Set(this.open);
    this.byTable = new Map(this.byTable);
    this.byDay = new Map(this.byDay);
    this.occupancy = new Map(this.occupancy);
    const result = [...touched].map((checkId) => this.recompute(checkId, true));
    for (const checkId of touched) this.releaseIfClosed(checkId);
    this.publish();
    return result;
  }

  /** A closed check's events leave memory; its projection stays. */
  private releaseIfClosed(checkId: string): void {
    if (this.o.load === undefined || this.projections.get(checkId)?.status !== "closed") return;
    const group = this.byCheck.get(checkId);
    if (group === undefined) return;
    for (const id of group.keys()) {
      this.events.delete(id);
      this.released.set(id, checkId);
      this.releasedNow.push(id);
    }
    this.byCheck.delete(checkId);
  }

  /** A projection with no events in memory: a closed check let go. */
  private isReleased(checkId: string): boolean {
    return this.projections.has(checkId) && !this.byCheck.has(checkId);
  }

  /** Reads a let-go check's events back, applies what came meanwhile and folds it again. */
  private readBack(checkId: string, generation: number): void {
    const load = this.o.load!;
    load(checkId).then(
      (stored) => {
        if (generation !== this.generation) return;
        const waiting = this.reloading.get(checkId) ?? [];
        this.reloading.delete(checkId);
        const group = new Map<string, CachedDocument>();
        for (const e of stored) if (aggregateOf(e) === checkId) group.set(e._id, e);
        for (const c of waiting) {
          if (c.kind === "remove") group.delete(c.id);
          else if (aggregateOf(c.document) === checkId) group.set(c.id, c.document);
        }
        for (const e of group.values()) {
          this.released.delete(e._id);
          this.add(e);
          this.restoredNow.push(e);
        }
        this.o.onRefolded?.(this.refold(new Set([checkId])));
      },
      (e: unknown) => {
        if (generation !== this.generation) return;
        this.o.onError?.(e);
        platformRuntime().scheduler.after(() => {
          if (generation === this.generation && this.reloading.has(checkId)) this.readBack(checkId, generation);
        }, RELOAD_RETRY_MS);
      },
    );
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
    this.generation++;
    this.reloading.clear();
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
    const next = group && group.size > 0 ? settle(reduceCheckEvents([...group.values()] as unknown as CheckEvent[])) : undefined;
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
