// The check-event repository: the only writer of check events. Every write is upgraded with the session's tenant
// scope first; an operation id names one event forever, so the same event again is a success and a different one
// under the same id fails loudly.
import { completeCheckEvent, LOCAL_IDENTITY } from "../../domain/events/append";
import type { CheckEvent } from "../../domain/events/check-events";
import { STREAMS } from "../../domain/events/streams";
import { sameContent, type CheckIdentity, type LooseEvent } from "../../domain/events/upgrade";
import { validateForWrite, validateDocument, type WriteDocumentOf } from "../../domain/documents/registry";
import type { LocalDatabaseRegistry, PouchDatabase, PouchDoc } from "../../infrastructure/pouchdb";
import { getOrNull, isConflict, onCurrentStore } from "../gateway/stores";
import { prefixRange, validEvents } from "./ranges";

export class CheckEventIdempotencyCollisionError extends Error {
  override readonly name = "CheckEventIdempotencyCollisionError";
  constructor(
    readonly operationId: string,
    readonly stored: LooseEvent,
    readonly offered: LooseEvent,
  ) {
    const what = (e: LooseEvent) => `${e.eventType}/${String(e.aggregateId)}`;
    super(
      `IDEMPOTENCY_COLLISION: operationId "${operationId}" daha önce farklı bir olay için kullanılmış ` +
        `(mevcut: ${what(stored)}, yeni: ${what(offered)}).`,
    );
  }
}

export class CheckEventBatchError extends Error {
  override readonly name = "CheckEventBatchError";
  constructor(readonly result: Record<string, unknown>) {
    super(`check_events toplu yazımı başarısız: ${String(result.id)}`);
  }
}

export interface CheckAppendResult {
  event: CheckEvent;
  alreadyRecorded: boolean;
}

/** The session's tenant scope; null before a session exists. */
export type TenantScope = () => CheckIdentity | null;

const PREFIX = STREAMS.check_events.prefix;
type Prepared = WriteDocumentOf<"check_events"> & { _id: string };
const AGGREGATE_LIMIT = 100_000;

/**
 * The operation ids found stored, with the documents read for them on that store: handed back to `appendBatch`, the
 * batch is not read a second time before its write (the business-day guard reads the same ids just before).
 */
export class StoredOperationIds extends Set<string> {
  constructor(
    readonly db: PouchDatabase,
    readonly documents: ReadonlyMap<string, PouchDoc | null>,
  ) {
    super([...documents].flatMap(([id, doc]) => (doc === null ? [] : [id.slice(PREFIX.length)])));
  }
}

export class CheckEventRepository {
  private readonly indexed = new WeakSet<PouchDatabase>();

  constructor(
    private readonly registry: LocalDatabaseRegistry,
    private readonly scope: TenantScope,
  ) {}

  private get db(): PouchDatabase {
    return this.registry.storeFor("check_events");
  }

  /** On the store of the moment, once more on the new one when the day's database was replaced under the call. */
  private onStore<T>(run: (db: PouchDatabase) => Promise<T>): Promise<T> {
    return onCurrentStore(() => this.db, run);
  }

  /** Upgraded with the scope and validated: the form every write stores. */
  /** Upgraded with the scope and validated once: the typed form every write stores. */
  private prepare(event: LooseEvent): Prepared {
    const { _rev: _r, ...upgraded } = completeCheckEvent(event, this.scope() ?? LOCAL_IDENTITY);
    const valid = validateForWrite(upgraded);
    if (valid.db_name !== "check_events") throw new Error(`check_events deposuna başka koleksiyon yazılamaz: ${String(valid.db_name)}`);
    return { ...valid, _id: upgraded._id };
  }

  private written(doc: Prepared, rev: string): CheckAppendResult {
    return { event: { ...doc, _rev: rev }, alreadyRecorded: false };
  }

  private settle(stored: PouchDoc, offered: Prepared): CheckAppendResult {
    const existing = validateDocument("check_events", stored, "stored");
    if (sameContent(existing, offered)) return { event: existing, alreadyRecorded: true };
    throw new CheckEventIdempotencyCollisionError(String(offered.operationId), existing, offered);
  }

  async append(event: LooseEvent): Promise<CheckAppendResult> {
    const doc = this.prepare(event);
    return this.onStore(async (db) => {
      try {
        const r = await db.put(doc);
        return this.written(doc, r.rev);
      } catch (e) {
        if (!isConflict(e)) throw e;
        const stored = await getOrNull(db, doc._id);
        if (stored === null) throw e;
        return this.settle(stored, doc);
      }
    });
  }

  /**
   * The existing ids read first, one bulk write of the new events; results in the order of the input. `stored`: this
   * repository's read of the batch's ids (`storedOperationIds`), taken for that read when it was made on the same store.
   */
  async appendBatch(events: readonly LooseEvent[], stored?: ReadonlySet<string>): Promise<CheckAppendResult[]> {
    if (events.length === 0) return [];
    const docs = events.map((e) => this.prepare(e));
    return this.onStore((db) => this.writeBatch(db, docs, stored instanceof StoredOperationIds && stored.db === db ? stored.documents : null));
  }

  private async writeBatch(db: PouchDatabase, docs: readonly Prepared[], known: ReadonlyMap<string, PouchDoc | null> | null): Promise<CheckAppendResult[]> {
    // One read per id, all at once: a keyed listing reads each key as a query of its own, several times slower. A
    // document another write stored since the caller's read makes its write conflict, which is settled below.
    const found = await Promise.all(docs.map((d) => (known?.has(d._id) ? known.get(d._id)! : getOrNull(db, d._id))));
    const results: (CheckAppendResult | null)[] = docs.map((doc, i) => {
      const existing = found[i];
      return existing ? this.settle(existing, doc) : null;
    });
    const fresh = docs.filter((_, i) => results[i] === null);
    if (fresh.length > 0) {
      const written = await db.bulkDocs(fresh);
      let k = 0;
      for (let i = 0; i < docs.length; i++) {
        if (results[i] !== null) continue;
        const doc = docs[i]!;
        const r = written[k++]!;
        if ("ok" in r && r.ok) {
          results[i] = this.written(doc, r.rev);
        } else if (isConflict(r)) {
          const stored = await getOrNull(db, doc._id);
          if (stored === null) throw new CheckEventBatchError({ ...r });
          results[i] = this.settle(stored, doc);
        } else {
          throw new CheckEventBatchError({ ...r });
        }
      }
    }
    return results.filter((r): r is CheckAppendResult => r !== null);
  }

  async getByOperationId(operationId: string): Promise<CheckEvent | null> {
    const raw = await this.onStore((db) => getOrNull(db, PREFIX + operationId));
    return raw === null ? null : validateDocument("check_events", raw, "stored");
  }

  async listForAggregate(checkId: string): Promise<CheckEvent[]> {
    const db = this.db;
    if (!this.indexed.has(db)) {
      await db.createIndex({ index: { fields: ["aggregateId"] } });
      this.indexed.add(db);
    }
    const { docs } = await db.find({ selector: { aggregateId: checkId, type: "check_event" }, limit: AGGREGATE_LIMIT });
    return validEvents(docs, (d) => validateDocument("check_events", d, "stored")).events;
  }

  async listAll(): Promise<CheckEvent[]> {
    const docs = await this.onStore((db) => prefixRange(db, PREFIX));
    return validEvents(docs, (d) => validateDocument("check_events", d, "stored")).events;
  }

  /** What the business-day guard reads. */
  eventsOfCheck(checkId: string): Promise<CheckEvent[]> {
    return this.listForAggregate(checkId);
  }

  async storedOperationIds(ids: readonly string[]): Promise<StoredOperationIds> {
    // One read per id, all at once, as the batch append reads them (a keyed listing is several times slower).
    return this.onStore(async (db) => {
      const found = await Promise.all(ids.map((id) => getOrNull(db, PREFIX + id)));
      return new StoredOperationIds(db, new Map(ids.map((id, i) => [PREFIX + id, found[i] ?? null])));
    });
  }
}
