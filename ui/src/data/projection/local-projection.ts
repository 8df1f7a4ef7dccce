// Projection of master documents into the persistent local stores: at start-up, on a re-sync, and for every batch
// live sync pulls. A projected copy is merged over the local one, so members only the local copy has survive.
import {
  errorText,
  isDesignDoc,
  type LocalDatabaseRegistry,
  type PouchDatabase,
  type PouchDoc,
  type ProjectionOutcome,
} from "../../infrastructure/pouchdb";
import { getOrNull, isNotFound, isPersistent } from "../gateway/stores";

export interface LocalProjectionOutcome extends ProjectionOutcome {
  attempted: number;
  written: number;
  skipped: number;
  errors: { id: string; error: string }[];
}

const emptyOutcome = (): LocalProjectionOutcome => {
  const errors: { id: string; error: string }[] = [];
  return { attempted: 0, written: 0, skipped: 0, errors, failed: errors };
};

/** Kept in their local stores as they are at start-up. */
const KEPT_AT_START: ReadonlySet<string> = new Set(["settings", "credits"]);
const isServerSettings = (d: PouchDoc) => d.db_name === "settings" && d.key === "ServerSettings";

function targetOf(registry: LocalDatabaseRegistry, doc: PouchDoc): PouchDatabase | null {
  const c = doc.db_name;
  return typeof c === "string" && isPersistent(c) ? (registry.local.get(c) ?? null) : null;
}

/** The document as its local store keeps it, merged over the local copy. */
function merged(incoming: PouchDoc, local: PouchDoc | null | undefined): PouchDoc {
  const { db_name: _n, db_seq: _s, _rev: _r, _conflicts: _c, ...copy } = incoming;
  return { ...(local ?? {}), ...copy, ...(local?._rev ? { _rev: local._rev } : {}) };
}

const changedAt = (d: PouchDoc | null | undefined): number => (typeof d?.updatedAt === "string" ? Date.parse(d.updatedAt) : Number.NaN);

/**
 * Whether the local copy holds a later change than the master copy projected over it. A projection reads the
 * master first and writes later, and the page writes a change to both stores meanwhile: the copy read before
 * it would otherwise take the change back out of the local store, which the page then reads (a terminal's
 * devices saved and lost again, its next charge refused).
 */
function olderThanLocal(incoming: PouchDoc, local: PouchDoc | null | undefined): boolean {
  return changedAt(incoming) < changedAt(local);
}

/** Written, or false when the local copy is the later one. */
async function projectOne(db: PouchDatabase, doc: PouchDoc): Promise<boolean> {
  const local = await getOrNull(db, doc._id);
  if (olderThanLocal(doc, local)) return false;
  await db.put(merged(doc, local));
  return true;
}

/** Whether a master of these documents counts as empty: nothing but settings and credits. */
export function onlyKeptCollections(docs: readonly PouchDoc[]): boolean {
  return docs.every((d) => typeof d.db_name === "string" && KEPT_AT_START.has(d.db_name));
}

async function projectEach(
  registry: LocalDatabaseRegistry,
  docs: readonly PouchDoc[],
  skip: (d: PouchDoc) => boolean,
): Promise<LocalProjectionOutcome> {
  const out = emptyOutcome();
  for (const doc of docs) {
    out.attempted++;
    const target = targetOf(registry, doc);
    if (target === null || skip(doc)) {
      out.skipped++;
      continue;
    }
    try {
      if (await projectOne(target, doc)) out.written++;
      else out.skipped++;
    } catch (e) {
      out.errors.push({ id: doc._id, error: errorText(e) });
    }
  }
  return out;
}

/**
 * Start-up rule: settings and credits stay as their local stores hold them. `kept`: the master was just filled
 * from another register's store, so they are projected too (not the server settings), as a live pull would have.
 */
export async function loadApplicationData(
  registry: LocalDatabaseRegistry,
  docs: readonly PouchDoc[],
  { kept = false }: { kept?: boolean } = {},
): Promise<LocalProjectionOutcome> {
  if (onlyKeptCollections(docs)) return emptyOutcome();
  return projectEach(registry, docs, kept ? isServerSettings : (d) => KEPT_AT_START.has(String(d.db_name)));
}

/** Re-sync rule: everything again (one collection when given), except the server settings. */
export async function syncToLocal(registry: LocalDatabaseRegistry, collection?: string): Promise<LocalProjectionOutcome> {
  const docs = await masterDocs(registry.master);
  return projectEach(registry, docs, (d) => isServerSettings(d) || (collection !== undefined && d.db_name !== collection));
}

export async function masterDocs(master: PouchDatabase): Promise<PouchDoc[]> {
  const { rows } = await master.allDocs({ include_docs: true });
  return rows.flatMap((r) => (r.doc && !isDesignDoc(r.doc) ? [r.doc] : []));
}

/** Changes rule: the batch live sync pulled, grouped per local store, one bulk write each. */
export async function projectChanges(docs: PouchDoc[], registry: LocalDatabaseRegistry): Promise<LocalProjectionOutcome> {
  const out = emptyOutcome();
  const liveIds = new Set(docs.filter((d) => !d._deleted).map((d) => d._id));
  const groups = new Map<PouchDatabase, PouchDoc[]>();
  const deletions: string[] = [];
  for (const doc of docs) {
    out.attempted++;
    if (doc._deleted) {
      // A deletion of an id the same batch re-creates is older than the re-creation.
      if (liveIds.has(doc._id)) out.skipped++;
      else deletions.push(doc._id);
      continue;
    }
    const target = targetOf(registry, doc);
    if (target === null || isServerSettings(doc)) {
      out.skipped++;
      continue;
    }
    groups.set(target, [...(groups.get(target) ?? []), doc]);
  }
  for (const [db, group] of groups) await writeGroup(db, group, out);
  if (deletions.length > 0) for (const db of registry.local.values()) await deleteFrom(db, deletions, out);
  return out;
}

async function writeGroup(db: PouchDatabase, incoming: PouchDoc[], out: LocalProjectionOutcome): Promise<void> {
  const { rows } = await db.allDocs({ keys: incoming.map((d) => d._id), include_docs: true });
  const pairs = incoming.map((d, i) => [d, rows[i]?.doc] as const).filter(([d, local]) => !olderThanLocal(d, local));
  out.skipped += incoming.length - pairs.length;
  const group = pairs.map(([d]) => d);
  const results = await db.bulkDocs(pairs.map(([d, local]) => merged(d, local)));
  for (let i = 0; i < group.length; i++) {
    if ("ok" in results[i]!) {
      out.written++;
      continue;
    }
    try {
      if (await projectOne(db, group[i]!)) out.written++;
      else out.skipped++;
    } catch (e) {
      out.errors.push({ id: group[i]!._id, error: errorText(e) });
    }
  }
}

async function deleteFrom(db: PouchDatabase, ids: readonly string[], out: LocalProjectionOutcome): Promise<void> {
  const { rows } = await db.allDocs({ keys: [...ids] });
  const present = rows.flatMap((r) => (r.value && !r.value.deleted ? [{ _id: r.id, _rev: r.value.rev, _deleted: true }] : []));
  if (present.length === 0) return;
  const results = await db.bulkDocs(present);
  for (let i = 0; i < present.length; i++) {
    if ("ok" in results[i]!) continue;
    const id = present[i]!._id;
    try {
      const current = await db.get(id);
      await db.remove(current);
    } catch (e) {
      if (!isNotFound(e)) out.errors.push({ id, error: errorText(e) });
    }
  }
}
