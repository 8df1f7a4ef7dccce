// The part of PouchDB this front end uses, typed; the library itself is loaded here and nowhere else.
import PouchDBModule from "pouchdb";
import findPlugin from "pouchdb-find";
import upsertPlugin from "pouchdb-upsert";

export interface PouchDoc {
  _id: string;
  _rev?: string;
  _deleted?: boolean;
  [key: string]: unknown;
}

/** A document about to be written; the store makes an `_id` when it has none. */
export type NewPouchDoc = Omit<PouchDoc, "_id"> & { _id?: string };

export interface PouchInfo {
  db_name: string;
  doc_count: number;
  update_seq: number | string;
}

export interface PouchChange {
  id: string;
  seq: number | string;
  deleted?: boolean;
  doc?: PouchDoc;
}

/** An event source: a replication or the sync of two. */
export interface PouchEmitter extends PromiseLike<unknown> {
  on(event: string, fn: (arg: any) => void): this;
  cancel(): void;
}

export interface PouchSync extends PouchEmitter {
  push: PouchEmitter;
  pull: PouchEmitter;
}

export interface PouchDatabase {
  readonly name: string;
  info(): Promise<PouchInfo>;
  get(id: string, opts?: { rev?: string; revs?: boolean; conflicts?: boolean }): Promise<PouchDoc>;
  put(doc: PouchDoc): Promise<{ ok: boolean; id: string; rev: string }>;
  bulkDocs(docs: NewPouchDoc[], opts?: { new_edits?: boolean }): Promise<({ ok: true; id: string; rev: string } | { error: string; id?: string; reason?: string })[]>;
  allDocs(opts: Record<string, unknown>): Promise<{ rows: { id: string; key: string; value: { rev: string; deleted?: boolean }; doc?: PouchDoc }[] }>;
  changes(opts: Record<string, unknown>): Promise<{ results: PouchChange[]; last_seq: number | string }>;
  remove(doc: PouchDoc): Promise<unknown>;
  post(doc: NewPouchDoc): Promise<{ ok: boolean; id: string; rev: string }>;
  /** From the find plugin. */
  createIndex(opts: { index: { fields: string[] } }): Promise<unknown>;
  find(opts: { selector: Record<string, unknown>; limit?: number; sort?: unknown[] }): Promise<{ docs: PouchDoc[]; warning?: string }>;
  /** From the upsert plugin: `diff` returns the new document, or false to leave it. */
  upsert(id: string, diff: (doc: Partial<PouchDoc>) => PouchDoc | Record<string, unknown> | false): Promise<{ updated: boolean; rev?: string; id: string }>;
  putIfNotExists(doc: PouchDoc): Promise<{ updated: boolean; rev?: string; id: string }>;
  compact(): Promise<unknown>;
  close(): Promise<void>;
  destroy(): Promise<unknown>;
  sync(remote: PouchDatabase, opts: Record<string, unknown>): PouchSync;
  replicate: {
    to(remote: PouchDatabase, opts: Record<string, unknown>): PouchEmitter;
    from(remote: PouchDatabase, opts: Record<string, unknown>): PouchEmitter;
  };
}

/** The live changes feed of a database (documents with their conflicts when asked). */
export function liveChanges(db: PouchDatabase, opts: { since?: number | string; include_docs?: boolean; conflicts?: boolean }): PouchEmitter {
  const feed = db.changes({ ...opts, live: true }) as unknown;
  return feed as PouchEmitter;
}

export interface PouchConstructor {
  new (name: string, opts?: Record<string, unknown>): PouchDatabase;
  plugin(plugin: unknown): PouchConstructor;
  fetch(url: string, opts?: RequestInit): Promise<Response>;
}

export const PouchDB = PouchDBModule as PouchConstructor;

const registered = new WeakSet<PouchConstructor>();

/** The find and upsert plugins, once per page for each PouchDB constructor. */
export function withPlugins(pouch: PouchConstructor = PouchDB): PouchConstructor {
  if (!registered.has(pouch)) {
    pouch.plugin(findPlugin);
    pouch.plugin(upsertPlugin);
    registered.add(pouch);
  }
  return pouch;
}

/** Where local databases are kept: the page's default storage, or a named adapter (memory in tests). */
export interface LocalStorageOptions {
  pouch?: PouchConstructor;
  adapter?: string;
}

export function openLocal(name: string, storage: LocalStorageOptions, extra: Record<string, unknown> = {}): PouchDatabase {
  const pouch = withPlugins(storage.pouch);
  return new pouch(name, { ...(storage.adapter ? { adapter: storage.adapter } : {}), ...extra });
}

export const isDesignDoc = (doc: { _id?: unknown }): boolean => typeof doc._id === "string" && doc._id.startsWith("_design/");
/** Design documents (indexes of this page) never leave it. */
export const notDesignDoc = (doc: { _id?: unknown }): boolean => !isDesignDoc(doc);

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && e !== null) {
    const r = e as { message?: unknown; reason?: unknown; name?: unknown };
    for (const v of [r.message, r.reason, r.name]) if (typeof v === "string" && v !== "") return v;
  }
  return String(e);
}
