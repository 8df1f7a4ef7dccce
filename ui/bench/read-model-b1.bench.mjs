// The dashboard's B1 step in Chromium: the read model's bootstrap over a master of 5,000 documents in the page's
// IndexedDB (500 checks of ten events), timed with the performance marks the diagnostics tab reads (budget 1,500 ms).
import { launch, missingPrerequisite } from "../e2e/harness.mjs";
import { cleanupSyncBundle, openSyncPage } from "../e2e/sync-page.mjs";

const CHECKS = 500;

function documents() {
  const docs = [];
  const at = "2026-03-31T12:00:00.000Z";
  for (let c = 0; c < CHECKS; c++) {
    const check = `check-${String(c).padStart(4, "0")}`;
    const event = (n, eventType, payload) => ({
      _id: `check-event:${check}-${n}`, type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: `${check}-${n}`,
      eventType, aggregateId: check, businessDayId: "business-day-event:bench-day", terminalId: "T1", actorId: "ali", occurredAt: at,
      tenantId: "org-1", locationId: "store-1", currency: "TRY", channel: "table", payload,
    });
    docs.push(event("open", "ticket_opened", { tableId: `masa-${c % 40}`, ownerId: "ali", checkNo: `T-${c}` }));
    for (let l = 0; l < 9; l++) {
      docs.push(event(`line-${l}`, "ticket_line_added", { lineId: `l${l}`, productId: "p1", productNameSnapshot: "Çay", unitPrice: 2500, quantity: 1, taxRate: 10 }));
    }
  }
  return docs;
}

export async function run() {
  const missing = missingPrerequisite();
  if (missing) {
    console.error(`[bench] B1 skipped: ${missing}`);
    return [];
  }
  const browser = await launch();
  try {
    const { page } = await openSyncPage(browser, null, "session");
    const ms = await page.evaluate(async (docs) => {
      const s = window.__session;
      const master = s.openLocal(`bench-b1-${Date.now()}`);
      for (let i = 0; i < docs.length; i += 1000) await master.bulkDocs(docs.slice(i, i + 1000));
      const name = "tezgaro.ui.B1 · Read-model bootstrap";
      const start = `${name}.start.1`;
      const layer = new s.ReadModelLayer({ master });
      performance.mark(start);
      await layer.bootstrapAndStart();
      performance.mark(`${start}.end`);
      const measure = performance.measure(name, start, `${start}.end`);
      performance.clearMarks(start);
      performance.clearMarks(`${start}.end`);
      if (layer.checkProjections().get().length !== docs.length / 10) throw new Error("projections missing");
      await layer.stop();
      return measure.duration;
    }, documents());
    console.error(`[bench] B1 · Read-model bootstrap over 5,000 documents: ${ms.toFixed(1)} ms (budget 1,500 ms)`);
    return [["B1 read-model bootstrap 5k documents in Chromium", ms * 1e6]];
  } finally {
    await browser.close();
    cleanupSyncBundle();
  }
}
