// The read model the screens read: a router over the master and, on a satellite, one over the daily database, with
// the derived stores fed from every applied batch of either.
import type { BusinessDayAuthority } from "../../domain/business-day/authority";
import type { BusinessDayState } from "../../domain/business-day/fold";
import type { CheckProjection } from "../../domain/check/projection-types";
import { compareUtf8 } from "../../domain/events/order";
import { STREAMS } from "../../domain/events/streams";
import type { MarketplaceEvent } from "../../domain/events/stream-schemas";
import { foldMarketplaceOrders, type MarketplaceOrder } from "../../domain/marketplace/order-fold";
import { log } from "../../infrastructure/log";
import { BUSINESS_DAY_COLLECTIONS, collectionStorage, type PouchDatabase } from "../../infrastructure/pouchdb";
import { BusinessDayStore } from "./business-day-store";
import { CheckProjectionStore, type ProjectionChange, type ProjectionView } from "./check-projections";
import type { CacheChange, CachedDocument, CollectionCache } from "./collection-cache";
import { buildIssues, issueSignature, refreshLastEventAt, type ConsistencyIssue } from "./consistency";
import { Observable, type Readable } from "../../shared/observable";
import { CACHED_COLLECTIONS, MasterReadModelRouter, type AppliedChange, type FeedState, type RouterOptions, type RouterStatus, type SourceSnapshot } from "./router";

export const READ_MODEL_TEXTS = {
  feedError: "[read-model] canlı akış hatası",
  readBackError: "[read-model] kapalı hesabın olayları okunamadı",
  noDaily: "replaceDailySource: okuma modeli günlük kaynakla kurulmadı.",
} as const;

export const DEFAULT_WAIT_MS = 10_000;
const CHECK_EVENTS = "check_events";

export interface CollectionStat {
  name: string;
  storage: "master" | "memory" | "persistent";
  docCount: number;
}

export interface StoreView {
  tables: readonly CachedDocument[];
  checks: readonly CachedDocument[];
  floors: readonly CachedDocument[];
}

export interface ReadModelOptions {
  master: PouchDatabase;
  daily?: PouchDatabase | null;
  onError?: (error: unknown) => void;
  router?: Pick<RouterOptions, "batchWindowMs" | "batchMaxWaitMs" | "reconnectBaseDelayMs" | "reconnectMaxDelayMs">;
}

/** A value derived from another, recomputed only when the source publishes. */
function derived<S, T>(source: Readable<S>, map: (s: S) => T): Readable<T> {
  let lastSource: S | undefined;
  let lastValue: T | undefined;
  const read = (s: S): T => {
    if (lastSource !== s || lastValue === undefined) {
      lastSource = s;
      lastValue = map(s);
    }
    return lastValue;
  };
  return {
    get: () => read(source.get()),
    subscribe: (fn) => source.subscribe((s) => fn(read(s))),
  };
}

const FEED_RANK: Record<FeedState, number> = { live: 0, reconnecting: 1, stopped: 2 };

export class ReadModelLayer {
  private readonly master: MasterReadModelRouter;
  private daily: MasterReadModelRouter | null;
  private masterDb: PouchDatabase;
  // A closed check's events are read back from the database that holds them, when a change comes to it.
  private readonly projections = new CheckProjectionStore({
    load: (checkId) => this.routerOf(CHECK_EVENTS).documentsWhere(CHECK_EVENTS, "aggregateId", checkId),
    onError: (e) => {
      log.warn(READ_MODEL_TEXTS.readBackError, e);
      this.o.onError?.(e);
    },
    onRefolded: (changes) => this.afterProjections(changes, false),
  });
  private readonly day = new BusinessDayStore();
  private readonly marketplaceEvents = new Map<string, CachedDocument>();
  private readonly orders = new Observable<readonly MarketplaceOrder[]>(Object.freeze([]));
  private readonly issues = new Observable<readonly ConsistencyIssue[]>(Object.freeze([]));
  /** Counts applied batches: a screen that shows raw caches can follow this one value. */
  readonly revision = new Observable<number>(0);

  constructor(private readonly o: ReadModelOptions) {
    this.masterDb = o.master;
    const routerOptions = (source: PouchDatabase): RouterOptions => ({
      source,
      ...(o.router ?? {}),
      onError: (e) => {
        log.warn(READ_MODEL_TEXTS.feedError, e);
        o.onError?.(e);
      },
      onBatchApplied: (changes) => this.onBatch(changes),
    });
    this.master = new MasterReadModelRouter(routerOptions(o.master));
    this.daily = o.daily ? new MasterReadModelRouter(routerOptions(o.daily)) : null;
  }

  private routerOf(collection: string): MasterReadModelRouter {
    return this.daily !== null && BUSINESS_DAY_COLLECTIONS.has(collection) ? this.daily : this.master;
  }

  cache(collection: string): CollectionCache | undefined {
    return this.routerOf(collection).cache(collection);
  }

  get status(): RouterStatus {
    const m = this.master.status;
    if (this.daily === null) return m;
    const d = this.daily.status;
    const perCollection = { ...m.perCollection };
    for (const c of BUSINESS_DAY_COLLECTIONS) perCollection[c] = d.perCollection[c] ?? 0;
    return {
      state: m.state === d.state ? m.state : m.state === "running" ? d.state : m.state,
      lastSeq: m.lastSeq,
      feedState: FEED_RANK[d.feedState] > FEED_RANK[m.feedState] ? d.feedState : m.feedState,
      reconnectAttempts: Math.max(m.reconnectAttempts, d.reconnectAttempts),
      lastFeedError: m.lastFeedError ?? d.lastFeedError,
      totalDocs: Object.values(perCollection).reduce((a, b) => a + b, 0),
      perCollection,
    };
  }

  async bootstrapAndStart(snapshot?: SourceSnapshot | null): Promise<void> {
    this.clearStores();
    await this.master.bootstrap(snapshot);
    await this.daily?.bootstrap();
    this.rebuildStores();
    this.master.start();
    this.daily?.start();
  }

  async stop(): Promise<void> {
    this.projections.dispose();
    const results = await Promise.allSettled([this.master.stop(), this.daily?.stop()]);
    const failed = results.find((r) => r.status === "rejected");
    if (failed) throw failed.reason;
  }

  /**
   * The new day's database in place of the old one. `authority`: the primary's word on the day the new database
   * is for; it stands while that database is still being pulled (on a long history the pull brings the opening
   * only after a while, and the empty fold would refuse every order as if no day were open).
   */
  async replaceDailySource(db: PouchDatabase, o: { authority?: BusinessDayAuthority | null } = {}): Promise<void> {
    const daily = this.daily;
    if (daily === null) throw new Error(READ_MODEL_TEXTS.noDaily);
    const keepAuthority = () => {
      if (o.authority) this.day.applyAuthority(o.authority);
    };
    await daily.replaceSource(db);
    this.clearStores();
    keepAuthority();
    await daily.bootstrap();
    this.rebuildStores();
    keepAuthority();
    daily.start();
  }

  async replaceSource(db: PouchDatabase): Promise<void> {
    this.masterDb = db;
    await this.master.replaceSource(db);
    this.clearStores();
  }

  async collectionStats(): Promise<CollectionStat[]> {
    const info = await this.masterDb.info();
    const stats: CollectionStat[] = [{ name: "alldata", storage: "master", docCount: info.doc_count }];
    for (const name of CACHED_COLLECTIONS) {
      stats.push({ name, storage: collectionStorage(name).persistent ? "persistent" : "memory", docCount: this.cache(name)?.size ?? 0 });
    }
    return stats.sort((a, b) => b.docCount - a.docCount || compareUtf8(a.name, b.name));
  }

  async listDocuments(collection: string, limit: number): Promise<{ id: string; fields: Record<string, unknown> }[]> {
    const strip = (d: Record<string, unknown>) => {
      const { _rev: _r, ...fields } = d;
      return fields;
    };
    if (collection === "alldata") {
      const { rows } = await this.masterDb.allDocs({ include_docs: true, limit });
      return rows.flatMap((r) => (r.doc ? [{ id: r.id, fields: strip(r.doc) }] : []));
    }
    return (this.cache(collection)?.get() ?? []).slice(0, Math.max(0, limit)).map((d) => ({ id: d._id, fields: strip(d) }));
  }

  listStoreView(): StoreView {
    const of = (c: string) => this.cache(c)?.get() ?? [];
    return { tables: of("tables"), checks: of("checks"), floors: of("floors") };
  }

  private readonly projectionView: Readable<ProjectionView> = this.projections.view;
  private readonly sortedProjections = derived(this.projectionView, (v) => v.sorted);
  private readonly openIds = derived(this.projectionView, (v) => v.openCheckIds);
  private readonly openByTable = derived(this.projectionView, (v) => v.openCheckIdsByTable);
  private readonly byDay = derived(this.projectionView, (v) => v.projectionsByBusinessDay);
  private readonly occupancy = derived(this.projectionView, (v) => v.tableOccupancyChangedAt);

  checkProjections(): Readable<readonly CheckProjection[]> {
    return this.sortedProjections;
  }
  openCheckIds(): Readable<ReadonlySet<string>> {
    return this.openIds;
  }
  openCheckIdsByTable(): Readable<ReadonlyMap<string, ReadonlySet<string>>> {
    return this.openByTable;
  }
  projectionsByBusinessDay(): Readable<ReadonlyMap<string, ReadonlySet<string>>> {
    return this.byDay;
  }
  tableOccupancyChangedAt(): Readable<ReadonlyMap<string, number>> {
    return this.occupancy;
  }
  checkProjectionById(checkId: string): CheckProjection | null {
    return this.projections.get(checkId) ?? null;
  }
  waitForCheckProjection(checkId: string, timeoutMs = DEFAULT_WAIT_MS): Promise<CheckProjection | null> {
    return this.projections.waitForProjection(checkId, timeoutMs);
  }
  checkConsistencyIssues(): Readable<readonly ConsistencyIssue[]> {
    return this.issues;
  }
  businessDayState(): Readable<BusinessDayState> {
    return this.day.state;
  }
  reconcileBusinessDayAuthority(authority: BusinessDayAuthority | null): void {
    this.day.applyAuthority(authority);
  }
  hasBusinessDayAuthority(): boolean {
    return this.day.hasAuthority();
  }
  marketplaceOrders(): Readable<readonly MarketplaceOrder[]> {
    return this.orders;
  }

  private clearStores(): void {
    this.projections.rebuild([]);
    this.day.rebuild([]);
    this.marketplaceEvents.clear();
    this.orders.set(Object.freeze([]));
    this.issues.set(Object.freeze([]));
  }

  private rebuildStores(): void {
    this.projections.rebuild(this.cache(CHECK_EVENTS)?.get() ?? []);
    this.followProjections();
    this.day.rebuild(this.cache("business_day_events")?.get() ?? []);
    this.marketplaceEvents.clear();
    for (const e of this.cache("marketplace_events")?.get() ?? []) this.marketplaceEvents.set(e._id, e);
    this.foldOrders();
    this.rebuildIssues();
    this.revision.set(this.revision.get() + 1);
  }

  private foldOrders(): void {
    const orders = foldMarketplaceOrders([...this.marketplaceEvents.values()] as unknown as MarketplaceEvent[]);
    this.orders.set(Object.freeze(orders.map((o) => Object.freeze(o))));
  }

  private rebuildIssues(): void {
    const tables = this.cache("tables");
    this.issues.set(
      buildIssues({
        projections: this.projections.view.get().sorted,
        tables: (id) => tables?.getById(id),
        dayEvents: this.cache("business_day_events")?.get() ?? [],
      }),
    );
  }

  private onBatch(applied: readonly AppliedChange[]): void {
    const of = (c: string): CacheChange[] => applied.filter((a) => a.collection === c).map((a) => a.change);
    const checkChanges = of(CHECK_EVENTS);
    const dayChanges = of("business_day_events");
    const marketChanges = of("marketplace_events");
    const tablesChanged = applied.some((a) => a.collection === "tables");
    const projected = checkChanges.length > 0 ? this.projections.applyBatch(checkChanges) : [];
    if (dayChanges.length > 0) this.day.applyBatch(dayChanges);
    if (marketChanges.length > 0) {
      for (const c of marketChanges) {
        if (c.kind === "remove") this.marketplaceEvents.delete(c.id);
        else this.marketplaceEvents.set(c.id, c.document);
      }
      this.foldOrders();
    }
    this.afterProjections(projected, tablesChanged || dayChanges.length > 0);
  }

  private afterProjections(projected: readonly ProjectionChange[], rebuildIssues: boolean): void {
    this.followProjections();
    const signatureChanged = projected.some((p) => issueSignature(p.previous) !== issueSignature(p.next));
    if (rebuildIssues || signatureChanged) this.rebuildIssues();
    else if (projected.length > 0) this.issues.set(refreshLastEventAt(this.issues.get(), (id) => this.projections.get(id)));
    this.revision.set(this.revision.get() + 1);
  }

  /** The check events' cache holds what the projections hold: a closed check's events leave both. */
  private followProjections(): void {
    const { released, restored } = this.projections.takeCacheChanges();
    const router = this.routerOf(CHECK_EVENTS);
    if (restored.length > 0) router.cache(CHECK_EVENTS)?.apply(restored.map((d) => ({ kind: "upsert", id: d._id, document: d })));
    if (released.length > 0) router.release(CHECK_EVENTS, STREAMS.check_events.prefix, released);
  }
}

/** The read model of the session that is attached now, if any. */
export class ActiveReadModel {
  private readonly holder = new Observable<ReadModelLayer | null>(null);

  get current(): ReadModelLayer | null {
    return this.holder.get();
  }

  setActive(layer: ReadModelLayer): void {
    this.holder.set(layer);
  }

  clearActive(): void {
    this.holder.set(null);
  }

  subscribe(fn: (layer: ReadModelLayer | null) => void): () => void {
    return this.holder.subscribe(fn);
  }
}
