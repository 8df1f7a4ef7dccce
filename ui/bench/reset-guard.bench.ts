// The reset guard of a former primary whose day of 2,000 check events all reached tezgaro-hubd, beside one bare
// _revs_diff of the same ids against the same hub in the same run.
import { join } from "node:path";
import { ResetGuard, type GuardRemote, type StoredDoc } from "../src/services/relay-election";

const EVENTS = 2000;
const ROUNDS = 5;

interface Hub {
  url: string;
  secret: string;
  request(path: string, init?: RequestInit): Promise<Response>;
  close(): Promise<void>;
}

export async function run(): Promise<[string, number][]> {
  // Bundled benches run from a folder under node_modules; npm runs them from the ui folder.
  process.env.TEZGARO_HUBD ??= join(process.cwd(), "..", "build", "bin", "tezgaro-hubd");
  // @ts-expect-error: a plain Node module of the e2e harness
  const { hubdMissing, startHubd } = await import("../e2e/hubd.mjs");
  const missing = (hubdMissing as () => string | null)();
  if (missing) {
    console.error(`[bench] reset guard skipped: ${missing}`);
    return [];
  }
  const hub = (await (startHubd as (o: { port: number }) => Promise<Hub>)({ port: 0 })) as Hub;
  try {
    const opening = { _id: "business-day-event:bench-open", db_name: "business_day_events", eventType: "business_day_opened", occurredAt: "2026-03-31T06:00:00.000Z", payload: { label: "bench" } };
    const events = Array.from({ length: EVENTS }, (_, i) => ({
      _id: `check-event:bench-${String(i).padStart(5, "0")}`,
      db_name: "check_events",
      type: "check_event",
      schemaVersion: 2,
      operationId: `bench-${i}`,
      eventType: i % 20 === 0 ? "ticket_opened" : "ticket_line_added",
      aggregateId: `check-${Math.floor(i / 20)}`,
      businessDayId: opening._id,
      terminalId: "T1",
      actorId: "ali",
      occurredAt: new Date(Date.parse(opening.occurredAt) + i * 1000).toISOString(),
      payload: i % 20 === 0 ? { tableId: null, ownerId: "ali", checkNo: `T-${i}` } : { lineId: `l${i}`, productId: "p", productNameSnapshot: "Ürün", unitPrice: 100, quantity: 1, taxRate: 10 },
    }));
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [opening, ...events] }) });
    if (r.status !== 201) throw new Error(`seeding failed: HTTP ${r.status}`);
    const written = (await r.json()) as { id: string; rev: string }[];
    const revOf = new Map(written.map((w) => [w.id, w.rev]));
    const local = (d: { _id: string }): StoredDoc => ({ ...d, _rev: revOf.get(d._id)! });
    const days = [local(opening)];
    const checks = events.map(local);

    const revsDiff = async (diff: Record<string, string[]>) => {
      const res = await hub.request("/alldata/_revs_diff", { method: "POST", body: JSON.stringify(diff) });
      return (await res.json()) as Record<string, { missing?: string[] }>;
    };
    const remote: GuardRemote = { revsDiff, close: async () => undefined };
    const guard = new ResetGuard({
      stores: async () => [{ collection: async (n) => (n === "business_day_events" ? days : n === "check_events" ? checks : []), tableName: async () => null }],
      openRemote: async () => remote,
      settleCharges: async () => undefined,
      countPendingCharges: async () => 0,
      authorize: async () => null,
    });
    const allIds = Object.fromEntries([...days, ...checks].map((d) => [d._id, [d._rev]]));

    let ours = 0;
    let bare = 0;
    for (let i = 0; i < ROUNDS; i++) {
      let t = performance.now();
      const v = await guard.prepareReset({ formerPrimary: true, baseUrl: hub.url, pairingKey: hub.secret });
      ours += performance.now() - t;
      if (!v.ok) throw new Error(`reset guard refused: ${v.reason}`);
      t = performance.now();
      const d = await revsDiff(allIds);
      bare += performance.now() - t;
      if (Object.keys(d).length !== 0) throw new Error("the hub lacks seeded events");
    }
    return [
      ["reset guard of a former primary, 2,000 check events on the hub", ours * 1e6],
      ["bare _revs_diff of 2,000 check events on the hub", bare * 1e6],
    ];
  } finally {
    await hub.close();
  }
}
