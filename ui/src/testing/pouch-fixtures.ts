// Memory databases for tests, and a remote that refuses chosen documents as a server's validation would.
import PouchDBModule from "pouchdb";
import memoryAdapter from "pouchdb-adapter-memory";
import { withPlugins, type PouchConstructor, type PouchDatabase } from "../infrastructure/pouchdb";

export const MemoryPouch = withPlugins(PouchDBModule as PouchConstructor);
MemoryPouch.plugin(memoryAdapter);

let n = 0;
export const memoryDb = (name = "db", options: { auto_compaction?: boolean } = {}): PouchDatabase =>
  new MemoryPouch(`${name}-${++n}`, { adapter: "memory", ...options });
export const memoryStorage = () => ({ pouch: MemoryPouch, adapter: "memory", prefix: `t${++n}_` });

export function refusing(db: PouchDatabase, refused: string, reason = "İş günü kapalı"): PouchDatabase {
  const bulk = db.bulkDocs.bind(db) as unknown as (req: { docs: { _id: string }[] }, opts?: unknown) => Promise<unknown[]>;
  (db as unknown as { bulkDocs: typeof bulk }).bulkDocs = async (req, opts) => {
    const res = await bulk({ ...req, docs: req.docs.filter((d) => d._id !== refused) }, opts);
    if (req.docs.some((d) => d._id === refused)) res.push({ id: refused, error: "forbidden", name: "forbidden", reason, status: 403 });
    return res;
  };
  return db;
}
