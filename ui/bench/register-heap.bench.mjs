// The register page's JS heap over a day of orders: the root in Chromium as the primary's register, attached to a
// real hub, takes HEAP_ORDERS orders (default 1,000) on one table, each opened, given three items, sent, paid in
// cash and closed. After the first 50 and after the last the page's heap is collected (DevTools' collectGarbage,
// twice) and its used size read (Runtime.getHeapUsage): the two figures, in bytes, are what scripts/bench sets
// side by side (the heap should stay flat once the screens have been built once). Takes some minutes.
// HEAP_SNAPSHOTS: a folder for the page's heap snapshots at both points (warm.heapsnapshot, last.heapsnapshot).
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { bundle } from "../scripts/bundle.mjs";
import { attachRegister, launch, missingPrerequisite, openFramePage, UI_ROOT } from "../e2e/harness.mjs";
import { hubdMissing, startHubd } from "../e2e/hubd.mjs";

const TENANT = "store-heap";
const WARM = 50;
const ORDERS = Number(process.env.HEAP_ORDERS || 1000);
const STAMPED = new Date().toISOString();
const meta = { schemaVersion: 1, createdAt: STAMPED, updatedAt: STAMPED, deviceId: "device-1", tenantId: TENANT };

const docs = [
  { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
    conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
  { _id: "tbl-01", db_name: "tables", type: "table", name: "Masa 1", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta },
  { _id: "business-day-event:heapday0001", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "heapday0001",
    eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: STAMPED, payload: { label: "bugün" }, tenantId: TENANT },
  { _id: "cat-grill", db_name: "categories", type: "category", name: "Izgara", description: "", status: 1, printer: "", order: 1, tags: "", ...meta },
  ...[["p-adana", "Adana Kebap", 4500], ["p-sis", "Kuzu Sis", 5095], ["p-kofte", "Köfte", 3800]].map(([id, name, priceKurus]) => ({
    _id: id, db_name: "products", cat_id: "cat-grill", type: 1, description: "", name, priceKurus, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta,
  })),
];

/**
 * One order on "Masa 1": three items sent, then paid with 200 TL in cash and closed. Waits go through locators: an
 * element handle (waitForSelector's answer) keeps its node alive in the inspector, a screen the page let go.
 */
async function order(page) {
  await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
  await page.click(".view-home .card:text-is('Satış')");
  await page.click('.table-card[data-table="Masa 1"].table-card--free');
  await page.locator(".order-entry").first().waitFor();
  await page.click(".oe-category:has-text('Izgara')");
  for (const name of ["Adana Kebap", "Kuzu Sis", "Köfte"]) await page.click(`.oe-product[data-product="${name}"]`);
  await page.click(".oe-actions button:text-is('Gönder')");
  await page.locator('.table-card[data-table="Masa 1"]:not(.table-card--free)').first().waitFor({ timeout: 30_000 });
  await page.click('.table-card[data-table="Masa 1"]');
  await page.locator(".oe-row-sent").first().waitFor();
  await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
  await page.locator(".payment").first().waitFor();
  for (const key of ["2", "0", "0"]) await page.click(`.pay-keypad button[data-key="${key}"]`);
  await page.click('.pay-methods button[data-method="cash"]');
  await page.click(".pay-methods button:text-is('Hesabı Kapat')");
  await page.locator('.table-card[data-table="Masa 1"].table-card--free').first().waitFor({ timeout: 30_000 });
}

/** The page's used heap after full collections, in bytes; HEAP_SNAPSHOTS: its snapshot as `name`.heapsnapshot. */
async function heap(cdp, name) {
  for (let i = 0; i < 2; i++) await cdp.send("HeapProfiler.collectGarbage");
  const used = (await cdp.send("Runtime.getHeapUsage")).usedSize;
  if (process.env.HEAP_SNAPSHOTS) {
    const chunks = [];
    const take = (e) => chunks.push(e.chunk);
    cdp.on("HeapProfiler.addHeapSnapshotChunk", take);
    await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
    cdp.off("HeapProfiler.addHeapSnapshotChunk", take);
    writeFileSync(join(process.env.HEAP_SNAPSHOTS, `${name}.heapsnapshot`), chunks.join(""));
  }
  return used;
}

export async function run() {
  const missing = missingPrerequisite() ?? hubdMissing();
  if (missing) {
    console.error(`[register-heap] skipped: ${missing}`);
    return [];
  }
  const script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "register-heap", { svelte: true });
  const browser = await launch();
  const hub = await startHubd({ port: 0, args: ["--tenant", TENANT] });
  const cleanups = [];
  try {
    const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    if (saved.status !== 201) throw new Error(`the store was not seeded: ${await saved.text()}`);
    const { page } = await openFramePage(browser, { script, cleanups });
    await attachRegister(page, hub, { tenant: TENANT });
    await page.waitForFunction(() => window.__frame.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
    const cdp = await page.context().newCDPSession(page);
    let warm = 0;
    for (let n = 1; n <= ORDERS; n++) {
      await order(page);
      if (n === WARM) warm = await heap(cdp, "warm");
    }
    const last = await heap(cdp, "last");
    console.error(`[register-heap] heap after ${WARM} orders ${(warm / 1048576).toFixed(2)} MiB, after ${ORDERS} ${(last / 1048576).toFixed(2)} MiB (${(last / warm).toFixed(3)}x)`);
    return [
      [`register heap after ${WARM} orders (bytes)`, warm],
      [`register heap after ${ORDERS} orders (bytes)`, last],
    ];
  } finally {
    for (const c of cleanups.reverse()) await c().catch(() => undefined);
    await browser.close();
    await hub.close();
    if (existsSync(script)) rmSync(dirname(script), { recursive: true, force: true });
  }
}
