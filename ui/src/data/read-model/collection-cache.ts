// One collection's documents in memory: by id, and as a list sorted by the ids' UTF-8 bytes (the order the native
// side and the event folds use). A batch edits the list by binary search, never by sorting it again, and publishes
// a new frozen list so that a reader never sees half a batch.
import { compareUtf8 } from "../../domain/events/order";
import type { PouchDoc } from "../../infrastructure/pouchdb";
import { Observable, type Readable } from "../../shared/observable";

export type CachedDocument = Readonly<Record<string, unknown>> & { readonly _id: string };

export type CacheChange = { kind: "upsert"; id: string; document: CachedDocument } | { kind: "remove"; id: string };

/** A stored document as the cache keeps it: without the store's own members, frozen. */
export function cachedForm(doc: PouchDoc): CachedDocument {
  const { db_name: _n, db_seq: _s, _rev: _r, _deleted: _d, _conflicts: _c, ...rest } = doc;
  return Object.freeze(rest) as CachedDocument;
}

const EMPTY: readonly CachedDocument[] = Object.freeze([]);

/** The index of `id` in the sorted list, or where it would go (as -(index + 1)). */
function search(list: readonly CachedDocument[], id: string): number {
  let lo = 0;
  let hi = list.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >>> 1;
    const c = compareUtf8(list[mid]!._id, id);
    if (c === 0) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -(lo + 1);
}

export class CollectionCache implements Readable<readonly CachedDocument[]> {
  private readonly byId = new Map<string, CachedDocument>();
  private readonly list = new Observable<readonly CachedDocument[]>(EMPTY);

  constructor(readonly name: string) {}

  get size(): number {
    return this.byId.size;
  }

  getById(id: string): CachedDocument | undefined {
    return this.byId.get(id);
  }

  /** The documents in id order. */
  get(): readonly CachedDocument[] {
    return this.list.get();
  }

  subscribe(fn: (docs: readonly CachedDocument[]) => void): () => void {
    return this.list.subscribe(fn);
  }

  rebuild(docs: readonly CachedDocument[]): void {
    this.byId.clear();
    for (const d of docs) this.byId.set(d._id, d);
    const list = [...this.byId.values()];
    // A store lists its documents by id already; sorting is needed only where its order and the bytes' differ.
    let ordered = true;
    for (let i = 1; i < list.length && ordered; i++) ordered = compareUtf8(list[i - 1]!._id, list[i]!._id) < 0;
    this.list.set(Object.freeze(ordered ? list : list.sort((a, b) => compareUtf8(a._id, b._id))));
  }

  clear(): void {
    this.byId.clear();
    this.list.set(EMPTY);
  }

  /** Lets documents go in one pass (many at once: a start lets a history of closed checks go). */
  release(ids: readonly string[]): void {
    const gone = new Set<string>();
    for (const id of ids) if (this.byId.delete(id)) gone.add(id);
    if (gone.size > 0) this.list.set(Object.freeze(this.list.get().filter((d) => !gone.has(d._id))));
  }

  /** Applies changes in order; the list is published once, when anything changed. */
  apply(changes: readonly CacheChange[]): void {
    let next: CachedDocument[] | null = null;
    for (const change of changes) {
      if (change.kind === "remove" && !this.byId.has(change.id)) continue;
      next ??= [...this.list.get()];
      const at = search(next, change.id);
      if (change.kind === "remove") {
        this.byId.delete(change.id);
        next.splice(at, 1);
        continue;
      }
      this.byId.set(change.id, change.document);
      if (at >= 0) next[at] = change.document;
      else next.splice(-at - 1, 0, change.document);
    }
    if (next !== null) this.list.set(Object.freeze(next));
  }
}
