// Resolves conflicting revisions in the master: the collection's strategy gives the content, which is written on
// the winning revision while the losing one is deleted in the same bulk write. Refusals are reported once per
// revision set; event streams never conflict and are left alone.
import { chooseResolution, ReconciliationRequiredError, type Doc } from "../../domain/conflicts/strategies";
import { validateForWrite } from "../../domain/documents/registry";
import { STREAMS } from "../../domain/events/streams";
import { errorText, type PouchDatabase, type PouchDoc } from "../../infrastructure/pouchdb";
import { isNotFound } from "../gateway/stores";

export interface ConflictResolution {
  docId: string;
  strategy: string;
  resolvedRev: string;
}

export class PartialConflictResolutionError extends Error {
  override readonly name = "PartialConflictResolutionError";
  constructor(
    readonly resolved: ConflictResolution[],
    readonly causes: Error[],
    readonly retryableIds: string[],
  ) {
    const attempted = resolved.length + causes.length;
    super(
      `${causes.length}/${attempted} çakışma çözülemedi (${resolved.length} tanesi bu turda başarıyla çözüldü): ` +
        causes.map((c) => c.message).join("; "),
    );
  }
}

export const RESOLVER_TEXTS = {
  writeFailed: "Çakışma çözümü yazması başarısız: ",
  recoveryFailed: "Çakışma çözümü yazması başarısız oldu VE kurtarma yazması da başarısız oldu: ",
} as const;

const STREAM_COLLECTIONS: ReadonlySet<string> = new Set(Object.keys(STREAMS));
const isStream = (d: PouchDoc) => typeof d.db_name === "string" && STREAM_COLLECTIONS.has(d.db_name);
const conflictsOf = (d: PouchDoc): string[] =>
  Array.isArray(d._conflicts) ? d._conflicts.filter((r): r is string => typeof r === "string") : [];
const revisionSet = (d: PouchDoc) => [d._rev ?? "", ...conflictsOf(d)].join("|");

function history(d: PouchDoc): string[] {
  const h = d._revisions as { start?: unknown; ids?: unknown } | undefined;
  if (!h || typeof h.start !== "number" || !Array.isArray(h.ids)) return [];
  const start = h.start;
  return h.ids.map((id, i) => `${start - i}-${String(id)}`);
}

const failureOf = (r: unknown): string | null =>
  typeof r === "object" && r !== null && "ok" in r ? null : errorText(r ?? "bilinmeyen hata") || "bilinmeyen hata";

export class ConflictResolver {
  /** Refusals reported, by document id, with the revision set they were reported for. */
  private readonly refused = new Map<string, string>();

  /**
   * `synced` is the database the store replicates with, or none. The store compacts automatically, so the
   * common ancestor of two revisions is usually gone from it by the time they meet; the database it syncs with
   * still holds that revision's body, and the merge can only add the two sides' differences with it.
   */
  constructor(
    private readonly store: () => PouchDatabase,
    private readonly synced: () => PouchDatabase | null = () => null,
  ) {}

  /** Every master document with conflicting revisions, event streams excepted. */
  async conflicts(): Promise<PouchDoc[]> {
    const { rows } = await this.store().allDocs({ include_docs: true, conflicts: true });
    return rows.flatMap((r) => (r.doc && conflictsOf(r.doc).length > 0 && !isStream(r.doc) ? [r.doc] : []));
  }

  private async ancestorOf(db: PouchDatabase, a: PouchDoc, bRev: string): Promise<Doc | null> {
    const [withHistory, b] = await Promise.all([db.get(a._id, { revs: true }), db.get(a._id, { rev: bRev, revs: true })]);
    const winner = new Set(history(withHistory));
    const shared = history(b).find((rev) => winner.has(rev));
    if (shared === undefined) return null;
    for (const source of [db, this.synced()]) {
      if (source === null) continue;
      try {
        return await source.get(a._id, { rev: shared });
      } catch (e) {
        // Only a revision that is gone counts as no ancestor; an unreachable database is tried again later.
        if (!isNotFound(e)) throw e;
      }
    }
    return null;
  }

  /** One document: null when it has no conflict. */
  async resolveDocument(a: PouchDoc): Promise<ConflictResolution | null> {
    const bRev = conflictsOf(a)[0];
    if (bRev === undefined) return null;
    const db = this.store();
    const b = await db.get(a._id, { rev: bRev });
    const ancestor = await this.ancestorOf(db, a, bRev);
    const collection = typeof a.db_name === "string" ? a.db_name : undefined;
    const { strategy, content } = chooseResolution(collection, a._id, a, b, ancestor);
    const { _conflicts: _c, _rev: _r, _revisions: _h, ...rest } = content;
    const result = { ...rest, _id: a._id, _rev: a._rev! };
    validateForWrite(result);
    const [stored, deleted] = await db.bulkDocs([result, { _id: a._id, _rev: bRev, _deleted: true }]);
    if (stored && "ok" in stored) return { docId: a._id, strategy, resolvedRev: stored.rev };
    if (deleted && "ok" in deleted) {
      // Only the deletion landed: the result goes on top of the revision it made.
      try {
        const again = await db.put({ ...result, _rev: deleted.rev });
        return { docId: a._id, strategy, resolvedRev: again.rev };
      } catch (e) {
        throw new Error(RESOLVER_TEXTS.recoveryFailed + errorText(e));
      }
    }
    throw new Error(RESOLVER_TEXTS.writeFailed + (failureOf(stored) ?? "bilinmeyen hata"));
  }

  private async round(docs: readonly PouchDoc[], causes: Error[], retryable: string[]): Promise<ConflictResolution[]> {
    const resolved: ConflictResolution[] = [];
    for (const doc of docs) {
      try {
        const r = await this.resolveDocument(doc);
        this.refused.delete(doc._id);
        if (r) resolved.push(r);
      } catch (e) {
        if (e instanceof ReconciliationRequiredError) {
          const set = revisionSet(doc);
          if (this.refused.get(doc._id) === set) continue;
          this.refused.set(doc._id, set);
          causes.push(e);
        } else {
          causes.push(e instanceof Error ? e : new Error(errorText(e)));
          retryable.push(doc._id);
        }
      }
    }
    return resolved;
  }

  private finish(resolved: ConflictResolution[], causes: Error[], retryable: string[]): ConflictResolution[] {
    if (causes.length > 0) throw new PartialConflictResolutionError(resolved, causes, retryable);
    return resolved;
  }

  async resolveAll(): Promise<ConflictResolution[]> {
    const docs = await this.conflicts();
    const causes: Error[] = [];
    const retryable: string[] = [];
    const resolved = await this.round(docs, causes, retryable);
    const still = new Set(docs.map((d) => d._id));
    for (const id of [...this.refused.keys()]) if (!still.has(id)) this.refused.delete(id);
    return this.finish(resolved, causes, retryable);
  }

  async resolveIds(ids: readonly string[]): Promise<ConflictResolution[]> {
    const causes: Error[] = [];
    const retryable: string[] = [];
    const docs: PouchDoc[] = [];
    for (const id of ids) {
      try {
        const doc = await this.store().get(id, { conflicts: true });
        if (conflictsOf(doc).length === 0 || isStream(doc)) this.refused.delete(id);
        else docs.push(doc);
      } catch (e) {
        if (isNotFound(e)) this.refused.delete(id);
        else {
          causes.push(e instanceof Error ? e : new Error(errorText(e)));
          retryable.push(id);
        }
      }
    }
    const resolved = await this.round(docs, causes, retryable);
    return this.finish(resolved, causes, retryable);
  }
}
