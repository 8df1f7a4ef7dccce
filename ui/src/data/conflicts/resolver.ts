// Resolves conflicting revisions in the master: the collection's strategy gives the content, which is written on
// the winning revision while the losing one is deleted in the same bulk write. Refusals are reported once per
// revision set; event streams never conflict and are left alone.
import { addsDifferences, chooseResolution, CONFLICT_TEXTS, ReconciliationRequiredError, type Doc } from "../../domain/conflicts/strategies";
import { validateForWrite } from "../../domain/documents/registry";
import { STREAMS } from "../../domain/events/streams";
import { errorText, type PouchDatabase, type PouchDoc } from "../../infrastructure/pouchdb";
import { isNotFound } from "../gateway/stores";
import { RevisionTree, type Leaf } from "./contributions";
import { historyOf, resolutionRevisions } from "./revisions";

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
  const h = historyOf(d);
  return h === null ? [] : h.ids.map((id, i) => `${h.start - i}-${id}`);
}

const failureOf = (r: unknown): string | null =>
  typeof r === "object" && r !== null && "ok" in r ? null : errorText(r ?? "bilinmeyen hata") || "bilinmeyen hata";

/** Every leaf of the document's revision tree, deleted ones included, with its path. */
async function leavesOf(db: PouchDatabase, id: string): Promise<Leaf[]> {
  const get = db.get.bind(db) as unknown as (id: string, opts: { open_revs: "all"; revs: true }) => Promise<{ ok?: PouchDoc }[]>;
  return (await get(id, { open_revs: "all", revs: true })).flatMap(({ ok }) =>
    ok ? [{ rev: String(ok._rev), deleted: ok._deleted === true, path: history(ok) }] : [],
  );
}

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

  /** The shared revision newest on b's path, read here or from the database this store syncs with. */
  private async ancestorOf(db: PouchDatabase, a: PouchDoc, b: PouchDoc): Promise<Doc | null> {
    const winner = new Set(history(a));
    const shared = history(b).find((rev) => winner.has(rev));
    return shared === undefined ? null : this.readRevision(db, a._id, shared);
  }

  /** For merges that add differences: the base past which the two sides share no write, or a refusal. */
  private async additiveBaseOf(db: PouchDatabase, a: PouchDoc, b: PouchDoc, collection: string): Promise<Doc | null> {
    const tree = new RevisionTree(a._id, await leavesOf(db, a._id));
    const plan = tree.additiveBase(a._rev!, b._rev!);
    if (plan === "none") return null;
    if (plan === "shared") throw new ReconciliationRequiredError(a._id, collection, CONFLICT_TEXTS.sharedWrites);
    if (plan.base === a._rev) return a;
    if (plan.base === b._rev) return b;
    return this.readRevision(db, a._id, plan.base);
  }

  private async readRevision(db: PouchDatabase, id: string, rev: string): Promise<Doc | null> {
    for (const source of [db, this.synced()]) {
      if (source === null) continue;
      try {
        return await source.get(id, { rev });
      } catch (e) {
        // Only a revision that is gone counts as no ancestor; an unreachable database is tried again later.
        if (!isNotFound(e)) throw e;
      }
    }
    return null;
  }

  /** One document: null when it has no conflict. */
  async resolveDocument(doc: PouchDoc): Promise<ConflictResolution | null> {
    const bRev = conflictsOf(doc)[0];
    if (bRev === undefined) return null;
    const db = this.store();
    const [a, b] = await Promise.all([db.get(doc._id, { rev: doc._rev!, revs: true }), db.get(doc._id, { rev: bRev, revs: true })]);
    const collection = typeof a.db_name === "string" ? a.db_name : undefined;
    const ancestor = addsDifferences(collection) ? await this.additiveBaseOf(db, a, b, collection!) : await this.ancestorOf(db, a, b);
    const { strategy, content } = chooseResolution(collection, a._id, a, b, ancestor);
    const { _conflicts: _c, _rev: _r, _revisions: _h, ...rest } = content;
    const result = { ...rest, _id: a._id, _rev: a._rev! };
    validateForWrite(result);
    const [winnerHistory, loserHistory] = [historyOf(a), historyOf(b)];
    if (winnerHistory === null || loserHistory === null) throw new Error(RESOLVER_TEXTS.writeFailed + "revizyon geçmişi okunamadı");
    // Both revisions keep the ids made from what they hold, so a register that resolves the same conflict at the
    // same time writes the same ones and replication carries no second merge.
    const { stored, deletion } = resolutionRevisions(result, winnerHistory, loserHistory);
    const failures = await db.bulkDocs([stored, deletion], { new_edits: false });
    const done: ConflictResolution = { docId: a._id, strategy, resolvedRev: String(stored._rev) };
    if (failures.length === 0) return done;
    // A write that keeps its ids answers only its failures, without saying which revision they were for. The
    // resolution must be whole: the deletion is what tells a later merge that the result holds the loser's writes.
    const missing: PouchDoc[] = [];
    for (const revision of [stored, deletion]) if (!(await this.holds(db, revision))) missing.push(revision);
    if (missing.length === 0) return done;
    if (missing.length === 2) throw new Error(RESOLVER_TEXTS.writeFailed + (failureOf(failures[0]) ?? "bilinmeyen hata"));
    const retry = await db.bulkDocs(missing, { new_edits: false }).catch((e: unknown) => [{ error: errorText(e) }]);
    if (retry.length === 0) return done;
    throw new Error(RESOLVER_TEXTS.recoveryFailed + (failureOf(retry[0]) ?? "bilinmeyen hata"));
  }

  private async holds(db: PouchDatabase, revision: PouchDoc): Promise<boolean> {
    try {
      await db.get(revision._id, { rev: String(revision._rev) });
      return true;
    } catch (e) {
      if (isNotFound(e)) return false;
      throw e;
    }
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
