// Waiter calls from a browser register to a wristband gateway without a token check: `tezgaro.band.url` names a
// loopback listener; the register's session replicates with the real hub through the platform's grant. An open
// call is posted once, without a token header; its `accepted` reply acknowledges the call and notes
// "Garson geliyor: masa 1".
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { launch, LogCollector, missingPrerequisite, ORIGIN, shellContentSecurityPolicy, UI_ROOT } from "./harness.mjs";

const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const TENANT = "T1";
const DAY = "business-day-event:day-0001";
const now = () => new Date().toISOString();
const meta = () => ({ schemaVersion: 1, createdAt: now(), updatedAt: now(), deviceId: "device-1", tenantId: TENANT });
const event = (id, check, type, payload) => ({
  _id: `check-event:${id}`, type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: id, terminalId: "till-1",
  actorId: "staff-1", occurredAt: now(), tenantId: "org-e2e", locationId: TENANT, aggregateId: check, businessDayId: DAY,
  currency: "TRY", channel: "table", eventType: type, payload,
});

describe("band calls from a browser register", { skip: missingPrerequisite() ?? hubdMissing() ?? false }, () => {
  let browser;
  let script;
  let hub;
  let platform;
  let gateway;
  const calls = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "card-entry.ts"), "band-calls", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    hub = await startHubd({ port: 0 });
    const docs = [
      { _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "day-0001", eventType: "business_day_opened",
        terminalId: "till-1", actorId: "staff-1", occurredAt: now(), payload: { label: "bugün" } },
      { _id: "t1", db_name: "tables", type: "table", name: "1", floor_id: "f1", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta() },
      event("c1-open-0001", "c1", "ticket_opened", { tableId: "t1", ownerId: "ali", checkNo: "T-0001" }),
      { _id: "w1", db_name: "menu_staff_notifications", type: "menu_staff_notification", kind: "WAITER_CALL", status: "OPEN", checkId: "c1", participantId: "p1", ...meta() },
    ];
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(r.status, 201, await r.text());
    platform = await startFakePlatform({ origin: ORIGIN, upstream: { url: `${hub.url}/alldata`, headers: { "x-pairing-key": hub.secret } } });
    // A gateway with no token check: every call is accepted.
    gateway = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        calls.push({ method: req.method, path: req.url, headers: req.headers, body });
        res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
        res.end(JSON.stringify({ ok: true, result: "accepted", accepted_by: "b1" }));
      });
    });
    await new Promise((resolve) => gateway.listen(0, "127.0.0.1", resolve));
  });
  after(async () => {
    await browser?.close();
    await new Promise((r) => (gateway ? gateway.close(r) : r()));
    await platform?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("an open call is posted once without a token header and its acceptance is noted", async () => {
    const logs = new LogCollector();
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    page.on("console", (m) => logs.add("page", m.text()));
    const band = `http://127.0.0.1:${gateway.address().port}/`;
    await page.addInitScript((url) => {
      Object.defineProperty(Navigator.prototype, "serviceWorker", { get: () => undefined });
      localStorage.setItem("tezgaro.band.url", url);
    }, band);
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.continue();
      const headers = { "Content-Security-Policy": shellContentSecurityPolicy() };
      if (url.pathname === "/") {
        const body = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/band.js"></script>';
        return route.fulfill({ contentType: "text/html", headers, body });
      }
      if (url.pathname === "/band.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    const { grant } = await platform.grantDevice();
    await page.evaluate(([tenant, grant]) => {
      const { composition, shellUi } = window.__frame;
      composition.services.legacy.setTenantId(tenant);
      composition.services.legacy.setOrganizationId("org-e2e");
      window.__notes = [];
      shellUi.shell.lastActionNote.subscribe((t) => t && window.__notes.push(t));
      window.__card.setCloudSyncTarget({ url: grant.url, token: grant.token });
      shellUi.shell.establishSession({ role: "browser", nodeInfo: null, upstream: null, baseUrl: grant.url, pairingKey: null });
    }, [TENANT, grant]);
    await page.waitForFunction(() => window.__notes.includes("Garson geliyor: masa 1"), null, { timeout: 90_000 });
    await page.screenshot({ path: join(SHOTS, "band-call-noted.png") });
    assert.equal(calls.length, 1);
    const [sent] = calls;
    assert.equal(sent.method, "POST");
    assert.equal(sent.path, "/call");
    assert.equal(sent.headers["x-band-token"], undefined);
    assert.deepEqual(JSON.parse(sent.body), { table: "1", call_id: "w1", timeout_sec: 20 });
    // The staff-notification service acknowledged it, and the acknowledgement reached the hub.
    let w1 = null;
    for (let i = 0; i < 300 && !w1?.acknowledgedAt; i++) {
      if (i > 0) await page.waitForTimeout(100);
      w1 = await (await hub.request("/alldata/w1")).json();
    }
    assert.ok(w1.acknowledgedAt, JSON.stringify(w1));
    assert.equal(w1.status, "OPEN");
    // The same open call again after a change of it: not sent twice.
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [{ ...w1, note: "yeniden" }] }) });
    assert.equal(r.status, 201);
    // (a plain function: a page function's promise would count as true at once)
    await page.waitForFunction(() => {
      const layer = window.__frame.composition.services.legacy.readModelLayer;
      return layer?.cache("menu_staff_notifications")?.get().some((d) => d.note === "yeniden") ?? false;
    }, null, { timeout: 60_000, polling: 200 });
    assert.equal(calls.length, 1);
    await context.close();
  });
});
