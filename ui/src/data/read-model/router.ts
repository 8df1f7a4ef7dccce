// Fills the collection caches from one source database and keeps them current from its live changes feed, in
// small batches. A feed that fails is opened again from the last sequence after a doubling delay.
import { swallow } from "../../shared/swallowed";
import { COLLECTION_NAMES, validateStored } from "../../domain/documents/registry";
import { reportSwallowed } from "../../infrastructure/errors";
import { log } from "../../infrastructure/log";
import { errorText, isDesignDoc, liveChanges, type PouchChange, type PouchDatabase, type PouchDoc, type PouchEmitter } from "../../infrastructure/pouchdb";
import { platformRuntime, type Cancel } from "../../infrastructure/runtime";
import { ChangeBatcher } from "./change-batcher";
import { CollectionCache, cachedForm, type CacheChange, type CachedDocument } from "./collection-cache";

export type RouterState = "idle" | "bootstrapped" | "running" | "stopped";
export type FeedState = "stopped" | "live" | "reconnecting";

export interface RouterStatus {
  state: RouterState;
  lastSeq: number | string | null;
  feedState: FeedState;
  reconnectAttempts: number;
  lastFeedError: string | null;
  totalDocs: number;
  perCollection: Record<string, number>;
}

export interface AppliedChange {
  collection: string;
  change: CacheChange;
}
export type BatchApplied = (changes: readonly AppliedChange[], info: { changeCount: number; durationMs: number }) => void;

/** What bootstrap may start from instead of reading the source again. */
export interface SourceSnapshot {
  rows: readonly PouchDoc[];
  updateSeq?: number | string | null;
}

export interface RouterOptions {
  source: PouchDatabase;
  onError?: (error: unknown) => void;
  logger?: Pick<typeof log, "warn">;
  batchWindowMs?: number;
  batchMaxWaitMs?: number;
  reconnectBaseDelayMs?: number;
  reconnectMaxDelayMs?: number;
  onBatchApplied?: BatchApplied;
}

export const ROUTER_TEXTS = {
  bootstrapRefused: (state: string) =>
    `MasterReadModelRouter.bootstrap() çağrılamaz — state "${state}" veya aktif feed var. stop() önce çağrılmalı.`,
  startTwice: "MasterReadModelRouter.start() zaten başlatılmış bir feed'in üzerine çağrıldı.",
  startState: (state: string) => `MasterReadModelRouter.start() çağrılamaz — state "${state}". Önce bootstrap() gerekir.`,
  startNoSeq: "MasterReadModelRouter.start() — lastSeq null; bootstrap() çalıştırılmamış.",
  noSeq: "[master-read-model-router] update_seq alanı dönmedi; 0 varsayılıyor (WKWebView IndexedDB adapter uyumsuzluğu olabilir).",
  skipped: (phase: "bootstrap" | "change" | "read", message: string) => `[master-read-model-router:${phase}] belge atlandı: ${message}`,
  completed: (info: unknown) => `alldata changes feed beklenmedik şekilde tamamlandı: ${JSON.stringify(info ?? null)}`,
} as const;

const READ_LIMIT = 100_000;

/** Every collection has a cache (the site's one database itself is no collection). */
export const CACHED_COLLECTIONS: readonly string[] = COLLECTION_NAMES;

export class MasterReadModelRouter {
  private source: PouchDatabase;
  private readonly caches = new Map<string, CollectionCache>();
  private readonly known = new Map<string, { collection: string; rev: string | undefined }>();
  private state: RouterState = "idle";
  private lastSeq: number | string | null = null;
  private feedState: FeedState = "stopped";
  private attempts = 0;
  private lastFeedError: string | null = null;
  private feed: PouchEmitter | null = null;
  private reconnectTimer: Cancel | null = null;
  private batcher: ChangeBatcher<PouchChange> | null = null;
  private readonly logger: Pick<typeof log, "warn">;
  private readonly indexed = new WeakMap<PouchDatabase, Set<string>>();
  /** Collections that let documents go, by their ids' prefix: a removal of such an id still reaches them. */
  private readonly releasing = new Map<string, string>();

  constructor(private readonly o: RouterOptions) {
    this.source = o.source;
    this.logger = o.logger ?? log;
    for (const c of CACHED_COLLECTIONS) this.caches.set(c, new CollectionCache(c));
  }

  cache(collection: string): CollectionCache | undefined {
    return this.caches.get(collection);
  }

  allCaches(): ReadonlyMap<string, CollectionCache> {
    return this.caches;
  }

  get status(): RouterStatus {
    const perCollection: Record<string, number> = {};
    let totalDocs = 0;
    for (const [name, cache] of this.caches) {
      perCollection[name] = cache.size;
      totalDocs += cache.size;
    }
    return {
      state: this.state, lastSeq: this.lastSeq, feedState: this.feedState, reconnectAttempts: this.attempts,
      lastFeedError: this.lastFeedError, totalDocs, perCollection,
    };
  }

  async bootstrap(snapshot?: SourceSnapshot | null): Promise<{ written: number; lastSeq: number | string }> {
    if (this.state === "running" || this.feed !== null || this.reconnectTimer !== null) {
      throw new Error(ROUTER_TEXTS.bootstrapRefused(this.state));
    }
    let rows: readonly PouchDoc[];
    let seq: number | string | null | undefined;
    if (snapshot && snapshot.updateSeq !== undefined && snapshot.updateSeq !== null) {
      rows = snapshot.rows;
      seq = snapshot.updateSeq;
    } else {
      const read = (await this.source.allDocs({ include_docs: true, update_seq: true })) as {
        rows: { doc?: PouchDoc }[];
        update_seq?: number | string;
      };
      rows = read.rows.flatMap((r) => (r.doc ? [r.doc] : []));
      seq = read.update_seq;
    }
    if (seq === undefined || seq === null) seq = await this.infoSeq();
    if (seq === undefined || seq === null) {
      this.logger.warn(ROUTER_TEXTS.noSeq);
      seq = 0;
    }
    for (const cache of this.caches.values()) cache.clear();
    this.known.clear();
    const groups = new Map<string, CachedDocument[]>();
    let written = 0;
    for (const row of rows) {
      const admitted = this.admit(row, "bootstrap");
      if (admitted === null) continue;
      const group = groups.get(admitted.collection) ?? [];
      group.push(admitted.document);
      groups.set(admitted.collection, group);
      this.known.set(row._id, { collection: admitted.collection, rev: row._rev });
      written++;
    }
    for (const [name, cache] of this.caches) cache.rebuild(groups.get(name) ?? []);
    this.lastSeq = seq;
    this.state = "bootstrapped";
    return { written, lastSeq: seq };
  }

  start(): void {
    if (this.feed !== null) throw new Error(ROUTER_TEXTS.startTwice);
    if (this.state !== "bootstrapped") throw new Error(ROUTER_TEXTS.startState(this.state));
    if (this.lastSeq === null) throw new Error(ROUTER_TEXTS.startNoSeq);
    this.batcher = new ChangeBatcher<PouchChange>({
      ...(this.o.batchWindowMs !== undefined ? { windowMs: this.o.batchWindowMs } : {}),
      ...(this.o.batchMaxWaitMs !== undefined ? { maxWaitMs: this.o.batchMaxWaitMs } : {}),
      maxBatch: 500,
      keyOf: (c) => c.id,
      onFlush: (batch) => this.applyBatch(batch),
      onError: (e) => this.o.onError?.(e),
    });
    this.state = "running";
    this.openFeed();
    // A feed just opened counts as live until it fails; a running router never shows a stopped feed.
    this.feedState = "live";
  }

  async stop(): Promise<void> {
    this.reconnectTimer?.();
    this.reconnectTimer = null;
    this.cancelFeed();
    this.feedState = "stopped";
    this.attempts = 0;
    const batcher = this.batcher;
    try {
      await batcher?.flushNow();
    } finally {
      batcher?.stop();
      this.state = "stopped";
    }
  }

  async replaceSource(db: PouchDatabase): Promise<void> {
    await this.stop().catch(swallow("readmodel.stop", undefined));
    this.source = db;
    this.forget();
  }

  async teardown(): Promise<void> {
    await this.stop().catch(swallow("readmodel.stop", undefined));
    this.forget();
  }

  private forget(): void {
    for (const cache of this.caches.values()) cache.clear();
    this.known.clear();
    this.batcher = null;
    this.lastSeq = null;
    this.state = "idle";
  }

  private async infoSeq(): Promise<number | string | null> {
    try {
      return (await this.source.info()).update_seq ?? null;
    } catch (e) {
      reportSwallowed("readmodel.seq_info", e);
      return null;
    }
  }

  /**
   * Documents a reader let go (the database keeps them): the cache and the tracking forget them. A later change to
   * one comes as new; a removal of an id under `prefix` still reaches the collection.
   */
  release(collection: string, prefix: string, ids: readonly string[]): void {
    for (const id of ids) this.known.delete(id);
    this.caches.get(collection)?.release(ids);
    this.releasing.set(prefix, collection);
  }

  private releasedCollectionOf(id: string): string | undefined {
    for (const [prefix, collection] of this.releasing) if (id.startsWith(prefix)) return collection;
    return undefined;
  }

  /**
   * The stored documents of a collection whose `field` holds `value`, admitted as the caches admit them (what a
   * cache let go, read back). The field is indexed once per source.
   */
  async documentsWhere(collection: string, field: string, value: string): Promise<CachedDocument[]> {
    const db = this.source;
    const fields = this.indexed.get(db) ?? new Set<string>();
    if (!fields.has(field)) {
      await db.createIndex({ index: { fields: [field] } });
      fields.add(field);
      this.indexed.set(db, fields);
    }
    const { docs } = await db.find({ selector: { [field]: value }, limit: READ_LIMIT });
    return (docs as PouchDoc[]).flatMap((d) => {
      const admitted = this.admit(d, "read");
      return admitted !== null && admitted.collection === collection ? [admitted.document] : [];
    });
  }

  private admit(doc: PouchDoc, phase: "bootstrap" | "change" | "read"): { collection: string; document: CachedDocument } | null {
    if (isDesignDoc(doc)) return null;
    // Copied only when it carries conflicts: the cached form is a copy of its own.
    let plain = doc;
    if ("_conflicts" in doc) {
      const { _conflicts: _c, ...rest } = doc;
      plain = rest as PouchDoc;
    }
    try {
      validateStored(plain);
    } catch (e) {
      this.logger.warn(ROUTER_TEXTS.skipped(phase, errorText(e)));
      return null;
    }
    const collection = String(plain.db_name);
    if (!this.caches.has(collection)) return null;
    return { collection, document: cachedForm(plain) };
  }

  private openFeed(): void {
    const feed = liveChanges(this.source, { since: this.lastSeq ?? 0, include_docs: true });
    this.feed = feed;
    feed.on("change", (change: PouchChange) => {
      if (this.feed !== feed) return;
      if (change.seq !== undefined && change.seq !== null) this.lastSeq = change.seq;
      this.feedState = "live";
      this.attempts = 0;
      this.batcher?.push(change);
    });
    feed.on("error", (e: unknown) => this.feedEnded(feed, e));
    feed.on("complete", (info: unknown) => this.feedEnded(feed, new Error(ROUTER_TEXTS.completed(info))));
  }

  private cancelFeed(): void {
    const feed = this.feed;
    this.feed = null;
    feed?.cancel();
  }

  private feedEnded(feed: PouchEmitter, error: unknown): void {
    if (this.feed !== feed) return;
    this.cancelFeed();
    this.lastFeedError = errorText(error);
    this.o.onError?.(error);
    if (this.state !== "running") return;
    this.feedState = "reconnecting";
    const base = this.o.reconnectBaseDelayMs ?? 250;
    const max = this.o.reconnectMaxDelayMs ?? 30_000;
    const delay = Math.min(base * 2 ** this.attempts, max);
    this.reconnectTimer = platformRuntime().scheduler.after(() => {
      this.reconnectTimer = null;
      this.attempts++;
      if (this.state !== "running") return;
      this.openFeed();
      const opened = this.feed;
      this.source.info().then(
        () => {
          if (this.feed === opened) this.feedState = "live";
        },
        (e: unknown) => {
          if (opened !== null) this.feedEnded(opened, e);
        },
      );
    }, delay);
  }

  private applyBatch(batch: readonly PouchChange[]): void {
    const started = platformRuntime().clock.nowMs();
    const perCache = new Map<string, CacheChange[]>();
    const applied: AppliedChange[] = [];
    const add = (collection: string, change: CacheChange) => {
      const list = perCache.get(collection) ?? [];
      list.push(change);
      perCache.set(collection, list);
      applied.push({ collection, change });
    };
    for (const change of batch) {
      const doc = change.doc;
      const known = this.known.get(change.id);
      if (change.deleted || doc?._deleted) {
        this.known.delete(change.id);
        const collection = known?.collection ?? this.releasedCollectionOf(change.id);
        if (collection !== undefined) add(collection, { kind: "remove", id: change.id });
        continue;
      }
      if (!doc) continue;
      const admitted = this.admit(doc, "change");
      if (admitted === null) continue;
      if (known && known.rev === doc._rev && known.collection === admitted.collection) continue;
      // A document that moved to another collection leaves the old cache.
      if (known && known.collection !== admitted.collection) add(known.collection, { kind: "remove", id: change.id });
      this.known.set(change.id, { collection: admitted.collection, rev: doc._rev });
      add(admitted.collection, { kind: "upsert", id: change.id, document: admitted.document });
    }
    for (const [name, changes] of perCache) this.caches.get(name)!.apply(changes);
    if (applied.length > 0) {
      this.o.onBatchApplied?.(applied, { changeCount: applied.length, durationMs: platformRuntime().clock.nowMs() - started });
    }
  }
}
