// The check-event repository's batch append of 1,000 new events (upgrade, validation, one read of the ids, one bulk
// write), beside a bare bulk write of the same documents into an equally fresh memory database in the same run.
// Printed beside it: 200 planted report conflicts resolved by their counter merge.
import PouchDBModule from "pouchdb";
import memoryAdapter from "pouchdb-adapter-memory";
import { CheckEventRepository } from "../src/data/events";
import { ConflictResolver } from "../src/data/conflicts";
import { openRegistry, withPlugins, type PouchConstructor, type PouchDoc } from "../src/infrastructure/pouchdb";
import type { LooseEvent } from "../src/domain/events/upgrade";

const Pouch = withPlugins(PouchDBModule as PouchConstructor);
Pouch.plugin(memoryAdapter);
const EVENTS = 1_000;
const CONFLICTS = 200;
let n = 0;
const storage = () => ({ pouch: Pouch, adapter: "memory", prefix: `bench${++n}_` });

function events(): LooseEvent[] {
  return Array.from({ length: EVENTS }, (_, i) => {
    const op = `bench-op-${String(i).padStart(5, "0")}`;
    return {
      _id: `check-event:${op}`, type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: op,
      eventType: "ticket_line_added", aggregateId: `check-${i % 50}`, businessDayId: "bd-1", terminalId: "T1",
      actorId: "ali", tenantId: "org-1", locationId: "store-1", currency: "TRY", occurredAt: "2026-03-31T20:00:00.000Z",
      payload: { lineId: `l${i}`, productId: "p1", productNameSnapshot: "Çay", unitPrice: 2500, quantity: 1, taxRate: 10 },
    };
  });
}

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await fn();
  return (performance.now() - start) * 1e6;
}

const report = (id: string, amountKurus: number, rev: string, ids: string[]): PouchDoc => ({
  _id: id, _rev: rev, _revisions: { start: ids.length, ids }, db_name: "reports", type: "Product", connection_id: "p1",
  count: 1, amountKurus, profit_kurus: 0, weekly_kurus: [0], weekly_count: [0], monthly_kurus: [0], monthly_count: [0],
  month: 3, year: 2026, description: "", timestamp: 1, schemaVersion: 1, createdAt: "2026-03-31T20:00:00.000Z",
  updatedAt: "2026-03-31T20:00:00.000Z", deviceId: "d", tenantId: "store-1",
});

export async function run(rounds = 5): Promise<[string, number][]> {
  let repo = Infinity;
  let bare = Infinity;
  for (let r = 0; r < rounds; r++) {
    const registry = openRegistry({ deviceId: "d", tenantId: () => "store-1" }, storage());
    const repository = new CheckEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
    repo = Math.min(repo, await timed(() => repository.appendBatch(events())));
    const plain = new Pouch(`bench-bare-${++n}`, { adapter: "memory", revs_limit: 1000, auto_compaction: true });
    bare = Math.min(bare, await timed(() => plain.bulkDocs(events())));
    await registry.destroyAll();
    await plain.destroy();
  }
  const db = new Pouch(`bench-conflicts-${++n}`, { adapter: "memory" });
  const planted = Array.from({ length: CONFLICTS }, (_, i) => {
    const id = `rp-${i}`;
    return [report(id, 1000, "1-root", ["root"]), report(id, 1100, "2-a", ["a", "root"]), report(id, 1100, "2-b", ["b", "root"])];
  }).flat();
  await db.bulkDocs(planted, { new_edits: false });
  const resolver = new ConflictResolver(() => db);
  const conflicts = await timed(() => resolver.resolveAll());
  await db.destroy();
  return [
    ["appendBatch 1k new check events", repo],
    ["bare bulkDocs 1k check events", bare],
    ["resolve 200 report conflicts", conflicts],
  ];
}
