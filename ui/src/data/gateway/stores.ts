// Where a collection lives: a persistent collection has its own local database beside the master, every other one
// lives only in the store (the master, or a satellite's daily database for the business-day collections).
import { PERSISTENT_COLLECTIONS, type LocalDatabaseRegistry, type PersistentCollection, type PouchDatabase } from "../../infrastructure/pouchdb";

export interface CollectionSides {
  /** The collection's own local database, for persistent collections. */
  local: PouchDatabase | null;
  master: PouchDatabase;
}

const PERSISTENT: ReadonlySet<string> = new Set(PERSISTENT_COLLECTIONS);

export function isPersistent(collection: string): collection is PersistentCollection {
  return PERSISTENT.has(collection);
}

/** The one reader of the collection → store table. */
export function sidesOf(registry: LocalDatabaseRegistry, collection: string): CollectionSides {
  const local = isPersistent(collection) ? (registry.local.get(collection) ?? null) : null;
  return { local, master: registry.storeFor(collection) };
}

export const isNotFound = (e: unknown): boolean => statusOf(e) === 404 || nameOf(e) === "not_found";
export const isConflict = (e: unknown): boolean => statusOf(e) === 409 || nameOf(e) === "conflict";

function statusOf(e: unknown): unknown {
  return typeof e === "object" && e !== null ? (e as { status?: unknown }).status : undefined;
}
function nameOf(e: unknown): unknown {
  if (typeof e !== "object" || e === null) return undefined;
  const r = e as { name?: unknown; error?: unknown };
  return r.error ?? r.name;
}

/** Reads a document, or null when it is absent; other failures reach the caller. */
export async function getOrNull(db: PouchDatabase, id: string) {
  try {
    return await db.get(id);
  } catch (e) {
    if (isNotFound(e)) return null;
    throw e;
  }
}

/** The reason given for a call refused because the day's database was replaced under it twice. */
export const REPLACED_STORE_TEXT = "günün yerel veritabanı bu sırada yenilendi; kayıt yazılmadı, yeniden deneyin";

/** A refusal of a database handle that was destroyed or closed: the day's database was replaced under the call. */
function replacedStore(e: unknown): boolean {
  return e instanceof Error && /^database is (destroyed|closed)$/.test(e.message);
}

/**
 * Runs on the store of the moment; when the day's database was replaced under it (a handle kept across the daily
 * swap refuses the call), once more on the new one. A replaced handle refuses a write whole, and the writes here are
 * keyed by id, so the second run keeps what the first wrote; refused again, the caller gets a reason staff can read.
 */
export async function onCurrentStore<T>(current: () => PouchDatabase, run: (db: PouchDatabase) => Promise<T>): Promise<T> {
  const first = current();
  try {
    return await run(first);
  } catch (e) {
    if (!replacedStore(e)) throw e;
    const now = current();
    if (now === first) throw new Error(REPLACED_STORE_TEXT, { cause: e });
    try {
      return await run(now);
    } catch (again) {
      throw replacedStore(again) ? new Error(REPLACED_STORE_TEXT, { cause: again }) : again;
    }
  }
}
