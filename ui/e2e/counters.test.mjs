// A browser primary counts the open day's sales itself: two golden checks written into its store become `report:`
// documents whose cells equal the golden counters (the counts the native counters worker computes too).
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { launch, LogCollector, missingPrerequisite, ORIGIN, REPO_ROOT, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/day.js"></script>';
const GOLDEN = JSON.parse(readFileSync(join(REPO_ROOT, "tests", "golden", "check_folds.json"), "utf8"));
// Cases whose events are whole stored events (one check each), so the page's read model takes every one.
const CASES = [
  "voids of a prepared and an unprepared dish",
  "an empty check closed adds nothing to its table",
  "QR-approval lines count only as stock units",
  "two sends by one waiter count as two orders",
];
const DAY = "business-day-event:counters-day-0001";
const CELLS = ["count", "amountKurus", "weekly_kurus", "weekly_count", "monthly_kurus", "monthly_count"];

/** The golden counters of the chosen cases, summed per report id. */
function expectedReports() {
  const out = new Map();
  for (const c of GOLDEN.filter((g) => CASES.includes(g.name))) {
    for (const r of c.counters.reports) {
      const id = `report:${r.type}:${encodeURIComponent(r.connectionId)}`;
      const had = out.get(id);
      if (!had) out.set(id, Object.fromEntries(CELLS.map((k) => [k, structuredClone(r[k])])));
      else for (const k of CELLS) had[k] = Array.isArray(had[k]) ? had[k].map((v, i) => v + r[k][i]) : had[k] + r[k];
    }
  }
  return out;
}

describe("counters", { skip: missing ?? false }, () => {
  let hub;
  let platform;
  let browser;
  let script;
  const logs = new LogCollector();
  before(async () => {
    hub = await startHubd();
    platform = await startFakePlatform({ origin: ORIGIN, upstream: { url: `${hub.url}/alldata`, headers: { "x-pairing-key": hub.secret } } });
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "end-of-day-entry.ts"), "counters", { svelte: true });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await platform?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("as a browser primary the page's report cells equal the golden counters of the same events", async () => {
    assert.equal(GOLDEN.filter((g) => CASES.includes(g.name)).length, CASES.length);
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul" });
    const page = await context.newPage();
    page.on("console", (m) => logs.add("page", m.text()));
    page.on("pageerror", (e) => logs.add("page-error", String(e)));
    await page.addInitScript(`window.__platformBase = ${JSON.stringify(platform.url)};`);
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: PAGE });
      if (path === "/day.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    const token = platform.addDevice({ id: "pd-web", locationId: "store-web", organizationId: "org-web", kind: "main", name: "Tarayıcı" });
    const events = GOLDEN.filter((g) => CASES.includes(g.name)).flatMap((g) => g.events.map((e) => ({
      ...e,
      businessDayId: DAY,
      // The members a stored version-2 event carries beside the fold's.
      tenantId: "org-web",
      locationId: "store-web",
      currency: "TRY",
      ...(e.eventType === "ticket_opened" ? { channel: "table" } : {}),
    })));
    const opened = { _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "counters-day-0001",
      eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: "2026-03-31T06:00:00.000Z", payload: { label: "2026-03-31" } };
    await page.evaluate(async ({ token, events, opened }) => {
      const { composition } = window.__day;
      const s = composition.services;
      await composition.secure.write("platform_device_token", token);
      await composition.secure.write("platform_device", JSON.stringify({ device: { id: "pd-web", locationId: "store-web", organizationId: "org-web", kind: "main", name: "Tarayıcı" } }));
      s.cloudSync.start();
      const target = await s.cloudSync.waitForTarget(20_000);
      s.legacy.setTenantId("store-web");
      s.legacy.setOrganizationId("org-web");
      await s.legacy.attach({ role: "primary", baseUrl: target, pairingKey: null });
      await s.legacy.registry.master.bulkDocs([opened, ...events]);
    }, { token, events, opened });
    const expected = expectedReports();
    const ours = async () =>
      page.evaluate(async (ids) => {
        const master = window.__day.composition.services.legacy.registry.master;
        const { rows } = await master.allDocs({ keys: ids, include_docs: true });
        return rows.map((r) => r.doc ?? null);
      }, [...expected.keys()]);
    let docs = [];
    for (let i = 0; i < 300; i++) {
      docs = await ours();
      if (docs.every((d, k) => d && d.count === [...expected.values()][k].count && d.amountKurus === [...expected.values()][k].amountKurus)) break;
      await page.waitForTimeout(100);
    }
    const got = new Map(docs.filter(Boolean).map((d) => [d._id, Object.fromEntries(CELLS.map((k) => [k, d[k]]))]));
    assert.deepEqual(got, expected);
    // Applying the same day's cells again writes nothing: the revisions stay.
    const revs = docs.map((d) => d._rev);
    await page.evaluate(() => {
      const layer = window.__day.composition.services.legacy.readModelLayer;
      return window.__day.composition.services.counterProjection.dispatch({ businessDayId: layer.businessDayState().get().currentBusinessDayId, projections: layer.checkProjections().get(), tables: new Map() });
    });
    assert.deepEqual((await ours()).map((d) => d._rev), revs);
    await context.close();
  });
});

if (missing) console.log(`[e2e] counters atlandı: ${missing}`);
