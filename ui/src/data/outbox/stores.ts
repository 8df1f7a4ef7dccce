// The outbox (operations still to deliver to the primary) and the pending side effects (one record per kind and
// idempotency key), in one local database that is never replicated.
import { openLocal, type LocalStorageOptions, type PouchDatabase, type PouchDoc } from "../../infrastructure/pouchdb";
import { log } from "../../infrastructure/log";

export const OUTBOX_DB_NAME = "tezgaro-foundation-local";
const HIGH = "\ufff0";

export function openOutboxDatabase(storage: LocalStorageOptions = {}): PouchDatabase {
  return openLocal(OUTBOX_DB_NAME, storage);
}

/**
 * Empties the database: every operation and pending record goes, so that none of them runs under the next
 * enrolment. The database itself stays open for the stores built on it.
 */
export async function clearOutboxDatabase(db: PouchDatabase): Promise<number> {
  const { rows } = await db.allDocs({});
  if (rows.length === 0) return 0;
  const results = await db.bulkDocs(rows.map((r) => ({ _id: r.id, _rev: r.value.rev, _deleted: true })));
  const failed = results.filter((r) => "error" in r && r.error);
  if (failed.length > 0) throw new Error(`Bekleyen işlem kayıtları silinemedi (${failed.length}/${rows.length}).`);
  return rows.length;
}

const isConflict = (e: unknown): boolean => (e as { status?: number } | null)?.status === 409;
const isMissing = (e: unknown): boolean => (e as { status?: number } | null)?.status === 404;

/**
 * Read, change and write; on a revision conflict read and write once more. `known`, the document as the caller
 * last wrote it, takes the place of the first read (a stale one conflicts, and the document is read).
 */
async function update<T extends PouchDoc>(db: PouchDatabase, id: string, change: (doc: T) => T, known?: T): Promise<T> {
  let base = known?._id === id && known._rev !== undefined ? known : undefined;
  const tries = base !== undefined ? 3 : 2;
  for (let attempt = 1; ; attempt++) {
    const next = change(base ?? ((await db.get(id)) as T));
    try {
      const r = await db.put(next);
      return { ...next, _rev: r.rev };
    } catch (e) {
      if (!isConflict(e) || attempt >= tries) throw e;
      base = undefined;
    }
  }
}

async function range<T>(db: PouchDatabase, prefix: string, type: string): Promise<T[]> {
  const r = await db.allDocs({ startkey: prefix, endkey: prefix + HIGH, include_docs: true });
  return r.rows.map((row) => row.doc).filter((d): d is PouchDoc => d !== undefined && d.type === type) as T[];
}

export type OutboxStatus = "pending" | "sent" | "failed";
export interface OperationDoc extends PouchDoc {
  type: "operation";
  operationId: string;
  kind: string;
  payload: unknown;
  createdAt: string;
  deviceId: string;
  outbox: { status: OutboxStatus; attempts: number; lastError: string | null; sentAt: string | null };
}

export class OperationStore {
  constructor(private readonly db: PouchDatabase) {}

  async putNewOperation(doc: OperationDoc): Promise<{ doc: OperationDoc; alreadyRecorded: boolean }> {
    try {
      const r = await this.db.put(doc);
      return { doc: { ...doc, _rev: r.rev }, alreadyRecorded: false };
    } catch (e) {
      if (!isConflict(e)) throw e;
      return { doc: (await this.db.get(doc._id)) as OperationDoc, alreadyRecorded: true };
    }
  }

  async getByOperationId(operationId: string): Promise<OperationDoc | null> {
    try {
      const d = (await this.db.get(`operation:${operationId}`)) as OperationDoc;
      return d.type === "operation" ? d : null;
    } catch (e) {
      if (isMissing(e)) return null;
      throw e;
    }
  }

  allOperations(): Promise<OperationDoc[]> {
    return range<OperationDoc>(this.db, "operation:", "operation");
  }

  async listByStatus(status: OutboxStatus): Promise<OperationDoc[]> {
    return (await this.allOperations()).filter((d) => d.outbox?.status === status);
  }

  async listRecent(n: number): Promise<OperationDoc[]> {
    const all = await this.allOperations();
    return all.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0)).slice(0, Math.max(0, n));
  }

  async counts(): Promise<Record<OutboxStatus, number>> {
    const out = { pending: 0, sent: 0, failed: 0 };
    for (const d of await this.allOperations()) if (d.outbox && d.outbox.status in out) out[d.outbox.status]++;
    return out;
  }

  markSent(operationId: string, at: string): Promise<OperationDoc> {
    return update<OperationDoc>(this.db, `operation:${operationId}`, (d) => ({
      ...d,
      outbox: { ...d.outbox, status: "sent", sentAt: at, lastError: null, attempts: (d.outbox?.attempts ?? 0) + 1 },
    }));
  }

  markFailed(operationId: string, error: string): Promise<OperationDoc> {
    return update<OperationDoc>(this.db, `operation:${operationId}`, (d) => ({
      ...d,
      outbox: { ...d.outbox, status: "failed", lastError: error, attempts: (d.outbox?.attempts ?? 0) + 1 },
    }));
  }
}

export const PENDING_KINDS = ["print", "terminal-charge", "day-close-job", "day-archive-upload", "order-status"] as const;
export type PendingKind = (typeof PENDING_KINDS)[number];
export interface PendingOperationDoc extends PouchDoc {
  type: "pending_operation";
  kind: PendingKind;
  idempotencyKey: string;
  status: "pending" | "resolved" | "failed";
  payload: Record<string, unknown>;
  createdAt: string;
  resolvedAt?: string;
  lastError?: string;
}

const pendingId = (kind: PendingKind, key: string): string => `pending-op:${kind}:${key}`;
const RESTARTABLE: ReadonlySet<PendingKind> = new Set(["day-close-job", "terminal-charge"]);

export class PendingOperationStore {
  constructor(private readonly db: PouchDatabase) {}

  async record(kind: PendingKind, key: string, payload: Record<string, unknown>, createdAt: string): Promise<PendingOperationDoc> {
    const fresh: PendingOperationDoc = { _id: pendingId(kind, key), type: "pending_operation", kind, idempotencyKey: key, status: "pending", payload, createdAt };
    try {
      const r = await this.db.put(fresh);
      return { ...fresh, _rev: r.rev };
    } catch (e) {
      if (!isConflict(e)) throw e;
    }
    let stored: PendingOperationDoc;
    try {
      stored = (await this.db.get(fresh._id)) as PendingOperationDoc;
    } catch (e) {
      if (!isMissing(e)) throw e;
      await this.db.put(fresh);
      return fresh;
    }
    // A finished close job may be started again under its key, and so may a card charge (the dialog's retry after a
    // decline): its entry must be open again before the terminal is asked, or a card the retry takes has none.
    // Everything else keeps its first record.
    if (stored.status === "pending" || !RESTARTABLE.has(stored.kind)) return stored;
    const replaced = { ...fresh, _rev: stored._rev };
    await this.db.put(replaced);
    return replaced;
  }

  /** `known`: the record as this caller last had it back, which spares a read while nobody else changed it. */
  attachDetail(kind: PendingKind, key: string, detail: Record<string, unknown>, known?: PendingOperationDoc): Promise<PendingOperationDoc> {
    return update<PendingOperationDoc>(this.db, pendingId(kind, key), (d) => ({ ...d, payload: { ...d.payload, ...detail } }), known);
  }

  resolve(kind: PendingKind, key: string, at: string): Promise<PendingOperationDoc> {
    return update<PendingOperationDoc>(this.db, pendingId(kind, key), (d) => {
      const { lastError: _gone, ...rest } = d;
      return { ...rest, status: "resolved", resolvedAt: at } as PendingOperationDoc;
    });
  }

  fail(kind: PendingKind, key: string, error: string): Promise<PendingOperationDoc> {
    return update<PendingOperationDoc>(this.db, pendingId(kind, key), (d) => ({ ...d, status: "failed", lastError: error }));
  }

  async remove(kind: PendingKind, key: string): Promise<void> {
    for (let attempt = 0; ; attempt++) {
      let doc: PouchDoc;
      try {
        doc = await this.db.get(pendingId(kind, key));
      } catch (e) {
        if (isMissing(e)) return;
        throw e;
      }
      try {
        await this.db.put({ _id: doc._id, _rev: doc._rev, _deleted: true });
        break;
      } catch (e) {
        if (!isConflict(e) || attempt > 0) throw e;
      }
    }
    await this.compact("[pending-operation] yerel veritabanı sıkıştırılamadı");
  }

  async listPending(kind?: PendingKind): Promise<PendingOperationDoc[]> {
    const all = await range<PendingOperationDoc>(this.db, "pending-op:", "pending_operation");
    return all.filter((d) => d.status === "pending" && (kind === undefined || d.kind === kind));
  }

  async purgeResolved(before: string): Promise<number> {
    const done: PendingOperationDoc[] = [];
    for (const kind of PENDING_KINDS) {
      const docs = await range<PendingOperationDoc>(this.db, `pending-op:${kind}:`, "pending_operation");
      done.push(...docs.filter((d) => (d.status === "resolved" || d.status === "failed") && d.createdAt < before));
    }
    if (done.length === 0) return 0;
    await this.db.bulkDocs(done.map((d) => ({ _id: d._id, _rev: d._rev, _deleted: true })));
    await this.compact("[pending-operation] purgeResolved sonrası yerel veritabanı sıkıştırılamadı");
    return done.length;
  }

  private async compact(text: string): Promise<void> {
    try {
      await this.db.compact();
    } catch (e) {
      log.warn(text, e);
    }
  }
}
