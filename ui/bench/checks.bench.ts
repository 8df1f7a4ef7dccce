// 1,000 orders of 10 items sent through order entry (business-day guard, repository, one batch per order), beside
// a bare bulk write of the same 11 events of each order into a fresh database of the same memory adapter.
import { checkServices, item, masa } from "../src/testing/check-services";
import { MemoryPouch } from "../src/testing/pouch-fixtures";
import type { CartItem } from "../src/services/checks";

const ORDERS = 1_000;
const ITEMS = 10;
let n = 0;

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await fn();
  return (performance.now() - start) * 1e6;
}

const cart: CartItem[] = Array.from({ length: ITEMS }, (_, i) => item(`Ürün ${i}`, 1000 + i * 50));
const attempt = (round: number, i: number) => `bench${round}-${String(i).padStart(5, "0")}`;

export async function run(rounds = 3): Promise<[string, number][]> {
  let entry = Infinity;
  let bare = Infinity;
  for (let r = 0; r < rounds; r++) {
    const s = checkServices();
    entry = Math.min(
      entry,
      await timed(async () => {
        for (let i = 0; i < ORDERS; i++) {
          const result = await s.orderEntry.confirmOrder(masa(`t${i % 40}`), null, cart, "ali", attempt(r, i));
          if (!result.ok) throw new Error(result.message);
        }
      }),
    );
    const written = await s.raw.listAll();
    const byCheck = new Map<string, object[]>();
    for (const { _rev: _gone, ...e } of written) byCheck.set(e.aggregateId, [...(byCheck.get(e.aggregateId) ?? []), e]);
    await s.registry.destroyAll();
    const plain = new MemoryPouch(`bench-orders-bare-${++n}`, { adapter: "memory" });
    bare = Math.min(
      bare,
      await timed(async () => {
        for (const events of byCheck.values()) await plain.bulkDocs(events as never);
      }),
    );
    await plain.destroy();
  }
  return [
    ["confirmOrder 1k orders of 10 items", entry],
    ["bare bulkDocs 1k orders of 11 events", bare],
  ];
}
