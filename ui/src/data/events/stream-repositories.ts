// The business-day and marketplace event repositories and the stock event reader. A conflict on append means the
// operation is stored already: the stored event is returned as recorded.
import { foldBusinessDay, type BusinessDayState, type LooseDayEvent } from "../../domain/business-day/fold";
import { validateDocument, validateForWrite } from "../../domain/documents/registry";
import type { BusinessDayEvent, MarketplaceEvent, StockEvent } from "../../domain/events/stream-schemas";
import { STREAMS } from "../../domain/events/streams";
import { upgradeBusinessDayEventToV2, type LooseEvent } from "../../domain/events/upgrade";
import { LOCAL_IDENTITY } from "../../domain/events/append";
import type { LocalDatabaseRegistry, PouchDatabase, PouchDoc } from "../../infrastructure/pouchdb";
import { getOrNull, isConflict, onCurrentStore } from "../gateway/stores";
import { prefixRange, validEvents } from "./ranges";
import type { TenantScope } from "./check-event-repository";

export interface StreamAppendResult<E> {
  event: E;
  alreadyRecorded: boolean;
}

/** Puts a new event; on a conflict the stored one is the result. */
async function putOnce<E>(db: PouchDatabase, doc: PouchDoc, typed: (d: PouchDoc) => E): Promise<StreamAppendResult<E>> {
  const { _rev: _r, ...fresh } = doc;
  validateForWrite(fresh);
  try {
    const r = await db.put(fresh);
    return { event: typed({ ...fresh, _rev: r.rev }), alreadyRecorded: false };
  } catch (e) {
    if (!isConflict(e)) throw e;
    const stored = await getOrNull(db, fresh._id);
    if (stored === null) throw e;
    return { event: typed(stored), alreadyRecorded: true };
  }
}

const dayEvent = (d: PouchDoc): BusinessDayEvent => validateDocument("business_day_events", d, "stored");
const DAY_PREFIX = STREAMS.business_day_events.prefix;

/** A stored document as the day fold reads it: the fold copes with damaged members, not a missing envelope. */
function asDayEvent(d: PouchDoc): LooseDayEvent | null {
  const { occurredAt, terminalId } = d;
  if (typeof occurredAt !== "string" || typeof terminalId !== "string") return null;
  return { _id: d._id, occurredAt, terminalId, eventType: d.eventType, schemaVersion: d.schemaVersion, payload: d.payload };
}

interface DayCache {
  events: Map<string, { rev: string; event: LooseDayEvent | null }>;
  state: BusinessDayState | null;
}

export class BusinessDayEventRepository {
  private readonly caches = new WeakMap<PouchDatabase, DayCache>();
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly registry: LocalDatabaseRegistry,
    private readonly scope: TenantScope,
  ) {}

  private get db(): PouchDatabase {
    return this.registry.storeFor("business_day_events");
  }

  append(event: LooseEvent): Promise<StreamAppendResult<BusinessDayEvent>> {
    const scope = this.scope() ?? LOCAL_IDENTITY;
    const upgraded = event.schemaVersion === 1 ? upgradeBusinessDayEventToV2(event, scope) : event;
    return onCurrentStore(() => this.db, (db) => putOnce(db, upgraded, dayEvent));
  }

  async listAll(): Promise<BusinessDayEvent[]> {
    return validEvents(await onCurrentStore(() => this.db, (db) => prefixRange(db, DAY_PREFIX)), dayEvent).events;
  }

  /** Calls run one after another; only revisions that changed since the last call are read again. */
  resolveCurrentState(): Promise<BusinessDayState> {
    const run = this.queue.then(() => this.resolve());
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async resolve(): Promise<BusinessDayState> {
    for (;;) {
      const db = this.db;
      const state = await onCurrentStore(() => this.db, (on) => this.resolveOn(on));
      // A daily rollover replaced the store while it was read: start again on the new one.
      if (this.db === db) return state;
    }
  }

  private async resolveOn(db: PouchDatabase): Promise<BusinessDayState> {
    let cache = this.caches.get(db);
    if (!cache) this.caches.set(db, (cache = { events: new Map(), state: null }));
    const { rows } = await db.allDocs({ startkey: DAY_PREFIX, endkey: DAY_PREFIX + "\ufff0" });
    if (rows.some((r) => typeof r.id !== "string" || typeof r.value?.rev !== "string")) {
      const all = (await prefixRange(db, DAY_PREFIX)).map(asDayEvent).filter((e): e is LooseDayEvent => e !== null);
      cache.events.clear();
      cache.state = foldBusinessDay(all);
      return cache.state;
    }
    const live = new Set(rows.map((r) => r.id));
    const changed = rows.filter((r) => cache.events.get(r.id)?.rev !== r.value.rev).map((r) => r.id);
    const removed = [...cache.events.keys()].filter((id) => !live.has(id));
    if (changed.length === 0 && removed.length === 0 && cache.state !== null) return cache.state;
    for (const id of removed) cache.events.delete(id);
    if (changed.length > 0) {
      const read = await db.allDocs({ keys: changed, include_docs: true });
      for (const r of read.rows) {
        if (r.doc && r.doc._rev) cache.events.set(r.id, { rev: r.doc._rev, event: asDayEvent(r.doc) });
      }
    }
    const events = [...cache.events.values()].flatMap((e) => (e.event ? [e.event] : []));
    cache.state = foldBusinessDay(events);
    return cache.state;
  }
}

const marketplaceEvent = (d: PouchDoc): MarketplaceEvent => validateDocument("marketplace_events", d, "stored");

export class MarketplaceEventRepository {
  constructor(private readonly registry: LocalDatabaseRegistry) {}

  append(event: PouchDoc): Promise<StreamAppendResult<MarketplaceEvent>> {
    return onCurrentStore(() => this.registry.storeFor("marketplace_events"), (db) => putOnce(db, event, marketplaceEvent));
  }
}

export class StockEventReader {
  constructor(private readonly registry: LocalDatabaseRegistry) {}

  async listAll(): Promise<{ events: StockEvent[]; invalid: number }> {
    const docs = await prefixRange(this.registry.storeFor("stock_events"), STREAMS.stock_events.prefix);
    return validEvents(docs, (d) => validateDocument("stock_events", d, "stored"));
  }
}
