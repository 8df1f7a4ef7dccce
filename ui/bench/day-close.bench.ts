// Closing a day of 1,000 checks of 10 events each (job, archive, summary, cash box; memory adapter), beside
// folding the same events and one bulk write of the archive's documents into a fresh database.
import { dayCloseBed } from "../src/testing/day-close-bed";
import { reduceManyChecks } from "../src/domain/check/projection";
import { MemoryPouch } from "../src/testing/pouch-fixtures";

const CHECKS = 1_000;
let n = 0;

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await fn();
  return (performance.now() - start) * 1e6;
}

export async function run(rounds = 3): Promise<[string, number][]> {
  let close = Infinity;
  let baseline = Infinity;
  for (let r = 0; r < rounds; r++) {
    const bed = dayCloseBed({ uploads: false });
    const day = await bed.openDay();
    for (let i = 0; i < CHECKS; i++) await bed.addCheck(day, i, { paid: true, priceKurus: 1500, lines: 7 });
    for (let i = 0; i < 20; i++) await bed.cashbox.addEntry({ type: "Gider", description: `Gider ${i}`, cashKurus: 100, cardKurus: 0, couponKurus: 0, user: "Ali" });
    await bed.refresh();
    close = Math.min(
      close,
      await timed(async () => {
        const result = await bed.dayClose().close("primary");
        if (!result.ok) throw new Error(result.error);
      }),
    );
    const events = await bed.checkEvents.listAll();
    const archive = JSON.parse([...bed.files.values()][0]!) as { docs: Record<string, unknown>[] }[];
    const docs = archive.flatMap((s) => s.docs).map(({ _rev: _gone, ...d }) => d);
    const plain = new MemoryPouch(`bench-day-close-${++n}`, { adapter: "memory" });
    baseline = Math.min(
      baseline,
      await timed(async () => {
        reduceManyChecks(events);
        await plain.bulkDocs(docs as never);
      }),
    );
    await plain.destroy();
    await bed.registry.destroyAll();
  }
  return [
    ["close a day of 1k checks of 10 events", close],
    ["fold 1k checks and bulkDocs their archive", baseline],
  ];
}
