// The LAN bench's register pages, on the site's own modules (ui/e2e/site):
//   node app.mjs seed LOOPBACK TILL_KEY PRINTER_PORT  the restaurant the pages work in (staff, tables, menu, the
//       printers, all on the bench's one test printer), written as the till writes, under tenant T1
//   node app.mjs lines  the pages' order as JSON lines for bench/lan/satellite.js (SATELLITE_LINES)
//   node app.mjs register URL TOKEN TERMINAL JOBS FIRST_TABLE  one satellite register: the shipped app (ui/dist)
//       in Chromium in this namespace, in the shell stand-in, set up as a satellite of the primary at URL (its
//       registered TOKEN); a waiter sends an order of nine lines (`lines`) to a table of its own
//       (FIRST_TABLE onwards) every SATELLITE_EVERY_MS (default 5000) for SATELLITE_MS (default 60000). Prints
//       the summary line bench/lan/satellite.js prints, with each order's click on "Gönder" (the event's time in
//       the page) to its last slip byte (the newest job file in JOBS naming its table) in `slipsMs`, the first
//       order left out, each order's times in `orders` and the app's B4 measures (table -> order entry) in `b4Ms`; LAN_TRACE: also the page's POST requests in `posts`;
//       LAN_TIMELINE: also the page's IndexedDB transactions and long tasks in `timeline` (they slow the page a
//       little: a reading of the road, not a figure; a gap of the page's 5 ms timer is a `busy` entry);
//       LAN_PROFILE: a folder for each page's CPU profile over its orders (`<terminal>.cpuprofile`); APP_SHOTS: a folder for the page's screen at its first failed
//       order.
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { LogCollector } from "../../ui/e2e/harness.mjs";
import { pageRegister } from "../../ui/e2e/site/registers.mjs";
import { startSatellite } from "../../ui/e2e/site/satellite.mjs";
import { PRODUCTS, SPECS, STAFF, storeDocs, tableName } from "../../ui/e2e/site/store.mjs";

const TENANT = "T1";
const B4 = "tezgaro.ui.B4 · Masa → sipariş ekranı";
const LINES = 9;
const [mode, ...args] = process.argv.slice(2);

async function seed([loopback, key, printerPort]) {
  const printers = ["Adisyon", "Mutfak", "Bar"].map((name) => ({ name, port: Number(printerPort) }));
  const docs = storeDocs(printers).map((d) => ({ ...d, tenantId: TENANT }));
  // The day the PouchDB satellites write into, opened as the till opens one.
  docs.push({ _id: "business-day-event:bench-day", db_name: "business_day_events", type: "business_day_event", schemaVersion: 2, operationId: "bench-day",
    terminalId: "bench-till", actorId: STAFF.manager.id, occurredAt: new Date().toISOString(), tenantId: TENANT, locationId: TENANT,
    eventType: "business_day_opened", payload: { label: "bench" } });
  const r = await fetch(`${loopback}/alldata/_bulk_docs`, { method: "POST", headers: { "X-Pairing-Key": key, "Content-Type": "application/json" }, body: JSON.stringify({ docs }) });
  const reply = await r.json();
  const refused = Array.isArray(reply) ? reply.filter((x) => x.error) : [reply];
  if (!r.ok || refused.length) throw new Error(`the seed was refused: ${JSON.stringify(refused).slice(0, 400)}`);
}

/** The newest job file's time naming the table, or null. */
function lastSlip(jobs, table) {
  const named = new RegExp(`${tableName(table)}(?!\\d)`);
  let at = null;
  for (const file of readdirSync(jobs)) {
    const full = join(jobs, file);
    if (named.test(readFileSync(full, "latin1"))) at = Math.max(at ?? 0, statSync(full).mtimeMs);
  }
  return at;
}

/** Every order's nine lines, the menu's first products; a product with portions in its first one, as the waiter picks it. */
function orderLines() {
  return Array.from({ length: LINES }, (_, i) => PRODUCTS[i % PRODUCTS.length].id)
    .sort((a, b) => PRODUCTS.findIndex((p) => p.id === a) - PRODUCTS.findIndex((p) => p.id === b))
    .map((id) => (SPECS[id] ? { id, spec: SPECS[id][0].spec_name } : { id }));
}

/** The same order as the PouchDB satellites write it (their SATELLITE_LINES): product, name, price, tax. */
async function lines() {
  const priced = orderLines().map(({ id, spec }) => {
    const p = PRODUCTS.find((x) => x.id === id);
    const s = spec ? SPECS[id].find((x) => x.spec_name === spec) : null;
    return { productId: id, name: s ? `${p.name} ${s.spec_name}` : p.name, unitPrice: s ? s.spec_price_kurus : p.price, taxRate: 10 };
  });
  process.stdout.write(`${JSON.stringify(priced)}\n`);
}

/**
 * Runs in the page: notes each IndexedDB transaction (database, stores, mode, its start and completion) and each long
 * task in `window.__timeline`, on the clock of the clicks (ms since the epoch). The fetches are the driver's `posts`:
 * the app's database client holds on to the fetch it found at its start.
 */
function recordTimeline() {
  const now = () => performance.timeOrigin + performance.now();
  const timeline = (window.__timeline = []);
  const transaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (stores, mode, ...rest) {
    const t = transaction.call(this, stores, mode, ...rest);
    const e = { k: "idb", db: this.name, s: [].concat(stores).join(","), m: mode ?? "readonly", at: now() };
    timeline.push(e);
    for (const end of ["complete", "abort"]) t.addEventListener(end, () => (e.done = now()));
    return t;
  };
  new PerformanceObserver((list) => {
    for (const x of list.getEntries()) timeline.push({ k: "long", at: performance.timeOrigin + x.startTime, done: performance.timeOrigin + x.startTime + x.duration });
  }).observe({ type: "longtask" });
  // A timer every 5 ms: a later tick means the page's thread was busy meanwhile (tasks under the long-task bar too).
  let last = now();
  setInterval(() => {
    const t = now();
    if (t - last > 15) timeline.push({ k: "busy", at: last, done: t });
    last = t;
  }, 5);
}

async function register([url, token, terminalId, jobs, firstTable]) {
  const every = Number(process.env.SATELLITE_EVERY_MS || 5000);
  const duration = Number(process.env.SATELLITE_MS || 60000);
  const { hostname, port } = new URL(url);
  const logs = new LogCollector();
  const site = { logs, log: { stamp: () => undefined }, secrets: { devices: { [terminalId]: token }, pairingKeys: [] } };
  const sat = await startSatellite({ ns: null, name: terminalId, terminalId, tenant: TENANT, primary: { ip: hostname, port: Number(port) } }, site);
  const failures = [];
  const sent = [];
  const requests = [];
  let timeline = [];
  let b4Ms = [];
  try {
    const reg = pageRegister(terminalId, sat.page);
    if (process.env.LAN_TRACE) {
      sat.page.on("request", (r) => { if (r.method() === "POST") r._at = Date.now(); });
      sat.page.on("requestfinished", (r) => { if (r._at) requests.push({ url: new URL(r.url()).pathname, at: r._at, done: Date.now(), docs: r.postData()?.match(/check-event:/g)?.length ?? 0 }); });
    }
    await reg.signIn(STAFF.waiters[0].pin);
    if (process.env.LAN_TIMELINE) await sat.page.evaluate(recordTimeline);
    // LAN_PROFILE: a folder for the page's CPU profile over the orders (DevTools' .cpuprofile).
    const profiler = process.env.LAN_PROFILE ? await sat.page.context().newCDPSession(sat.page) : null;
    if (profiler) {
      await profiler.send("Profiler.enable");
      await profiler.send("Profiler.setSamplingInterval", { interval: 200 });
      await profiler.send("Profiler.start");
    }
    // The order starts when the waiter's click on "Gönder" reaches the page (the event's own time), not when the
    // driver begins its click: the driver's checks before it press are no part of the register's road.
    const shown = await sat.page.evaluate(() => {
      window.__sendClicks = [];
      document.addEventListener("click", (e) => {
        const b = e.target instanceof Element ? e.target.closest(".oe-actions button") : null;
        if (b && b.textContent.trim() === "Gönder") window.__sendClicks.push(performance.timeOrigin + e.timeStamp);
      }, true);
      return document.visibilityState;
    });
    // A register is a window in front: a hidden page's timers would be throttled, which no till sees.
    if (shown !== "visible") throw new Error(`${terminalId}: the page is ${shown}, not in front`);
    const started = Date.now();
    // Spread the registers over the interval rather than all sending at once.
    await new Promise((r) => setTimeout(r, Math.random() * every));
    for (let n = 0; Date.now() - started < duration; n++) {
      const table = Number(firstTable) + n;
      const lines = orderLines();
      const next = Date.now() + every;
      try {
        const { sentAt } = await reg.sendOrder(tableName(table), lines);
        const clickAt = await sat.page.evaluate(() => window.__sendClicks.at(-1) ?? null);
        if (clickAt === null || clickAt < sentAt - 1) throw new Error(`no click on "Gönder" seen for ${tableName(table)}`);
        sent.push({ table, sentAt, clickAt });
      } catch (e) {
        failures.push(String(e).slice(0, 200));
        // What the page showed at its first failure, for a reader of a failed run.
        if (process.env.APP_SHOTS && failures.length === 1) await sat.page.screenshot({ path: join(process.env.APP_SHOTS, `${terminalId}-failed.png`) }).catch(() => undefined);
      }
      await new Promise((r) => setTimeout(r, Math.max(0, next - Date.now())));
    }
    // The last order's slips before the count.
    await new Promise((r) => setTimeout(r, 3000));
    if (process.env.LAN_TIMELINE) timeline = await sat.page.evaluate(() => window.__timeline).catch(() => []);
    // The app's own B4 marks (a table's card to its painted order-entry screen), one per order: what the dashboard
    // behind that screen costs the waiter.
    b4Ms = await sat.page.evaluate((name) => performance.getEntriesByName(name, "measure").map((e) => Math.round(e.duration * 10) / 10), B4).catch(() => []);
    if (profiler) {
      const { profile } = await profiler.send("Profiler.stop");
      writeFileSync(join(process.env.LAN_PROFILE, `${terminalId}.cpuprofile`), JSON.stringify(profile));
    }
  } finally {
    if (failures.length) process.stderr.write(`${logs.lines.slice(-30).join("\n")}\n`);
    await sat.stop();
  }
  const orders = sent.map((o) => ({ ...o, slipAt: lastSlip(jobs, o.table) }));
  const missing = orders.filter((o) => o.slipAt === null).length;
  // The first order is the register's warm-up (its first live push, the hub's first read of its documents),
  // left out as the PouchDB satellites leave out theirs.
  const slipsMs = orders.slice(1).filter((o) => o.slipAt !== null).map((o) => Math.round(o.slipAt - o.clickAt));
  // Documents the page refused as not of its schema (the PouchDB satellites' events must not be among them).
  const refused = logs.lines.filter((l) => l.includes("şema ihlali"));
  for (const l of refused.slice(0, 3)) failures.push(l.slice(0, 200));
  process.stdout.write(`${JSON.stringify({ name: terminalId, checks: sent.length, failures: failures.length + missing, requests: {}, slipsMs, orders, errors: failures, posts: requests, refused: refused.length, timeline, b4Ms })}\n`);
}

const modes = { seed, register, lines };
if (!modes[mode]) {
  console.error("usage: app.mjs seed LOOPBACK TILL_KEY PRINTER_PORT | register URL TOKEN TERMINAL JOBS FIRST_TABLE | lines");
  process.exit(2);
}
modes[mode](args).then(() => process.exit(0), (e) => {
  process.stderr.write(`app: ${e.stack || e}\n`);
  process.exit(1);
});
