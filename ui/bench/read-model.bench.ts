// The read model's bootstrap of 50,000 documents (read with the sequence, admission, caches, check projections and
// the other derived stores) beside a bare `allDocs({include_docs: true})` of the same memory database in the same
// run. Printed beside it: the bootstrap of a year of history (as the history benchmarks shape it) with its heap.
import PouchDBModule from "pouchdb";
import memoryAdapter from "pouchdb-adapter-memory";
import { ReadModelLayer } from "../src/data/read-model";
import { installPlatformRuntime, systemRuntime } from "../src/infrastructure/runtime";
import { withPlugins, type PouchConstructor, type PouchDatabase, type PouchDoc } from "../src/infrastructure/pouchdb";
import { historyDocuments } from "../src/testing/history-fixtures";

const Pouch = withPlugins(PouchDBModule as PouchConstructor);
Pouch.plugin(memoryAdapter);
let n = 0;

async function filled(docs: Record<string, unknown>[]): Promise<PouchDatabase> {
  const db = new Pouch(`bench-read-model-${++n}`, { adapter: "memory" });
  for (let i = 0; i < docs.length; i += 5000) await db.bulkDocs(docs.slice(i, i + 5000) as PouchDoc[]);
  return db;
}

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await fn();
  return (performance.now() - start) * 1e6;
}

export async function run(rounds = Number(process.env.BENCH_ROUNDS ?? 3)): Promise<[string, number][]> {
  installPlatformRuntime(systemRuntime());
  // 50,000 documents as a day's till holds them: tables, check events of 5,000 checks, kitchen tickets.
  const docs = historyDocuments({ days: 1, checksPerDay: 4_166, qrOrdersPerDay: 0 }).slice(0, 50_000);
  const db = await filled(docs);
  let ours = Infinity;
  let bare = Infinity;
  for (let r = 0; r < rounds; r++) {
    bare = Math.min(bare, await timed(() => db.allDocs({ include_docs: true })));
    const layer = new ReadModelLayer({ master: db });
    ours = Math.min(ours, await timed(() => layer.bootstrapAndStart()));
    if (layer.status.totalDocs !== docs.length) throw new Error(`read model holds ${layer.status.totalDocs} of ${docs.length}`);
    await layer.stop();
  }
  const year = historyDocuments({ days: Number(process.env.BENCH_HISTORY_DAYS ?? 365), checksPerDay: 60, qrOrdersPerDay: 4 });
  const history = await filled(year);
  (globalThis as { gc?: () => void }).gc?.();
  const heapBefore = process.memoryUsage().heapUsed;
  const layer = new ReadModelLayer({ master: history });
  const yearNs = await timed(() => layer.bootstrapAndStart());
  const heap = process.memoryUsage().heapUsed - heapBefore;
  console.error(`[bench] read model over a year of history: ${year.length} documents, ${(yearNs / 1e6).toFixed(0)} ms, heap +${(heap / 2 ** 20).toFixed(0)} MiB`);
  await layer.stop();
  return [
    ["read-model bootstrap 50k documents", ours],
    ["allDocs include_docs 50k documents", bare],
    ["read-model bootstrap of a year of history", yearNs],
  ];
}
