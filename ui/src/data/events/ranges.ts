// Reads of an event stream's id range, and the validation every listed event goes through.
import type { PouchDatabase, PouchDoc } from "../../infrastructure/pouchdb";

/** Every document of the range from the prefix to the prefix followed by U+FFF0. */
export async function prefixRange(db: PouchDatabase, prefix: string): Promise<PouchDoc[]> {
  const { rows } = await db.allDocs({ startkey: prefix, endkey: prefix + "\ufff0", include_docs: true });
  return rows.flatMap((r) => (r.doc ? [r.doc] : []));
}

/** The documents that validate, and how many did not. */
export function validEvents<T>(docs: readonly PouchDoc[], validate: (doc: PouchDoc) => T): { events: T[]; invalid: number } {
  const events: T[] = [];
  let invalid = 0;
  for (const d of docs) {
    try {
      events.push(validate(d));
    } catch {
      invalid++;
    }
  }
  return { events, invalid };
}
