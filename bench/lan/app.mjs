// The LAN bench's register pages, on the site's own modules (ui/e2e/site):
//   node app.mjs seed LOOPBACK TILL_KEY PRINTER_PORT  the restaurant the pages work in (staff, tables, menu, the
//       printers, all on the bench's one test printer), written as the till writes, under tenant T1
//   node app.mjs register URL TOKEN TERMINAL JOBS FIRST_TABLE  one satellite register: the shipped app (ui/dist)
//       in Chromium in this namespace, in the shell stand-in, set up as a satellite of the primary at URL (its
//       registered TOKEN); a waiter sends an order of nine lines over both printers to a table of its own
//       (FIRST_TABLE onwards) every SATELLITE_EVERY_MS (default 5000) for SATELLITE_MS (default 60000). Prints
//       the summary line bench/lan/satellite.js prints, with each order's click on "Gönder" to its last slip
//       byte (the newest job file in JOBS naming its table) in `slipsMs`; APP_SHOTS: a folder for the page's
//       screen at its first failed order.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { LogCollector } from "../../ui/e2e/harness.mjs";
import { pageRegister } from "../../ui/e2e/site/registers.mjs";
import { startSatellite } from "../../ui/e2e/site/satellite.mjs";
import { PRODUCTS, SPECS, STAFF, storeDocs, tableName } from "../../ui/e2e/site/store.mjs";

const TENANT = "T1";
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

async function register([url, token, terminalId, jobs, firstTable]) {
  const every = Number(process.env.SATELLITE_EVERY_MS || 5000);
  const duration = Number(process.env.SATELLITE_MS || 60000);
  const { hostname, port } = new URL(url);
  const logs = new LogCollector();
  const site = { logs, log: { stamp: () => undefined }, secrets: { devices: { [terminalId]: token }, pairingKeys: [] } };
  const sat = await startSatellite({ ns: null, name: terminalId, terminalId, tenant: TENANT, primary: { ip: hostname, port: Number(port) } }, site);
  const failures = [];
  const sent = [];
  try {
    const reg = pageRegister(terminalId, sat.page);
    await reg.signIn(STAFF.waiters[0].pin);
    const started = Date.now();
    // Spread the registers over the interval rather than all sending at once.
    await new Promise((r) => setTimeout(r, Math.random() * every));
    for (let n = 0; Date.now() - started < duration; n++) {
      const table = Number(firstTable) + n;
      // A product with portions goes in its first one, as the waiter picks it in the dialog.
      const lines = Array.from({ length: LINES }, (_, i) => PRODUCTS[i % PRODUCTS.length].id)
        .sort((a, b) => PRODUCTS.findIndex((p) => p.id === a) - PRODUCTS.findIndex((p) => p.id === b))
        .map((id) => (SPECS[id] ? { id, spec: SPECS[id][0].spec_name } : { id }));
      const next = Date.now() + every;
      try {
        const { sentAt } = await reg.sendOrder(tableName(table), lines);
        sent.push({ table, sentAt });
      } catch (e) {
        failures.push(String(e).slice(0, 200));
        // What the page showed at its first failure, for a reader of a failed run.
        if (process.env.APP_SHOTS && failures.length === 1) await sat.page.screenshot({ path: join(process.env.APP_SHOTS, `${terminalId}-failed.png`) }).catch(() => undefined);
      }
      await new Promise((r) => setTimeout(r, Math.max(0, next - Date.now())));
    }
    // The last order's slips before the count.
    await new Promise((r) => setTimeout(r, 3000));
  } finally {
    if (failures.length) process.stderr.write(`${logs.lines.slice(-30).join("\n")}\n`);
    await sat.stop();
  }
  const slipsMs = sent.map(({ table, sentAt }) => {
    const at = lastSlip(jobs, table);
    return at === null ? null : Math.round(at - sentAt);
  });
  const missing = slipsMs.filter((s) => s === null).length;
  process.stdout.write(`${JSON.stringify({ name: terminalId, checks: sent.length, failures: failures.length + missing, requests: {}, slipsMs: slipsMs.filter((s) => s !== null), errors: failures })}\n`);
}

const modes = { seed, register };
if (!modes[mode]) {
  console.error("usage: app.mjs seed LOOPBACK TILL_KEY PRINTER_PORT | register URL TOKEN TERMINAL JOBS FIRST_TABLE");
  process.exit(2);
}
modes[mode](args).then(() => process.exit(0), (e) => {
  process.stderr.write(`app: ${e.stack || e}\n`);
  process.exit(1);
});
