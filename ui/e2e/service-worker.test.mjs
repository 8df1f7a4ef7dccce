// The browser role offline: the built app (ui/dist, a copy of it) under `vite preview` on 127.0.0.1 in Chromium.
// Its service worker precaches the app, answers navigations with the cached index.html except under /api/, and
// a new version deployed while a page is open takes over and reloads that page once. On the register's root, a new
// worker offered while the card dialog is open reloads the page only after the dialog has ended.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { launch, missingPrerequisite, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite();
const DIST = join(UI_ROOT, "dist");

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

describe("service worker", { skip: missing ?? false }, () => {
  let browser;
  let server;
  let site;
  let base;
  before(async () => {
    assert.ok(existsSync(join(DIST, "sw.js")), `${DIST}/sw.js yok: önce npm --prefix ui run build`);
    site = mkdtempSync(join(tmpdir(), "tezgaro-sw-"));
    cpSync(DIST, site, { recursive: true });
    const { preview } = await import("vite");
    const port = await freePort();
    server = await preview({
      root: site,
      configFile: false,
      logLevel: "silent",
      build: { outDir: site },
      preview: { host: "127.0.0.1", port, strictPort: true },
    });
    base = `http://127.0.0.1:${port}`;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    if (site) rmSync(site, { recursive: true, force: true });
  });

  /** A page of a fresh context whose worker controls it; every load of the page is counted. */
  async function controlledPage() {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(() => {
      // The browser's own error page (a failed navigation) has no storage.
      if (location.protocol !== "http:") return;
      sessionStorage.setItem("loads", String(Number(sessionStorage.getItem("loads") ?? "0") + 1));
    });
    await page.goto(`${base}/`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    return { context, page, problems };
  }

  it("offline, / and a deep app path load from the cache, and a navigation under /api/ is not answered by the worker", async () => {
    const { context, page, problems } = await controlledPage();
    await context.setOffline(true);
    for (const path of ["/", "/tables/3?from=deep-link"]) {
      const response = await page.goto(`${base}${path}`);
      assert.equal(response?.fromServiceWorker(), true, path);
      assert.equal(response?.status(), 200, path);
      assert.equal(await page.title(), "Tezgaro POS", path);
      assert.equal(await page.evaluate(() => document.getElementById("app") !== null), true, path);
      assert.deepEqual(
        await page.evaluate(() => [...document.styleSheets].map((s) => new URL(s.href).pathname).slice(0, 3)),
        ["/themes/dark.css", "/themes/mock-animate.css", "/themes/mock-style.css"],
        path,
      );
    }
    await assert.rejects(page.goto(`${base}/api/menu`), /ERR_INTERNET_DISCONNECTED/);
    await context.setOffline(false);
    const online = await page.goto(`${base}/api/menu`);
    assert.equal(online?.fromServiceWorker(), false, "the server answers /api/, not the cached page");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("a new version deployed while the page is open takes over and reloads the young page once", async () => {
    const { context, page } = await controlledPage();
    const first = await page.evaluate(() => navigator.serviceWorker.controller.scriptURL);
    // A new build: the same files, a new worker.
    const sw = join(site, "sw.js");
    writeFileSync(sw, `${readFileSync(sw, "utf8")}\n// build 2\n`);
    // The page checks for an update whenever it becomes visible.
    const reloaded = page.waitForEvent("load");
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await reloaded;
    assert.equal(await page.evaluate(() => sessionStorage.getItem("loads")), "2");
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller?.scriptURL), first);
    await context.close();
  });
});

describe("a new version and the register's work", { skip: missing ?? false }, () => {
  const INPOS = "https://api.inpos.example";
  let browser;
  let script;
  let server;
  let base;
  // The worker's build: a new number is a new worker, which takes over at once as the shipped one does.
  let build = 1;
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "card-entry.ts"), "card", { svelte: true });
    server = createHttpServer((req, res) => {
      const path = new URL(req.url, "http://x").pathname;
      if (path === "/") {
        res.writeHead(200, { "content-type": "text/html" });
        return res.end('<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/card.js"></script>');
      }
      if (path === "/card.js") return res.writeHead(200, { "content-type": "text/javascript" }), res.end(readFileSync(script));
      if (path === "/sw.js") {
        res.writeHead(200, { "content-type": "text/javascript", "cache-control": "no-store" });
        return res.end(`// build ${build}\nself.addEventListener("install", () => self.skipWaiting());\nself.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));\n`);
      }
      res.writeHead(404).end();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${server.address().port}`;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await new Promise((r) => (server ? server.close(r) : r()));
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("a new worker offered while the card dialog is open reloads the page only once the dialog has ended", async () => {
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1000, height: 700 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(() => {
      if (location.protocol !== "http:") return;
      sessionStorage.setItem("loads", String(Number(sessionStorage.getItem("loads") ?? "0") + 1));
      // What was on screen when the page went away.
      addEventListener("pagehide", () => sessionStorage.setItem("left", document.querySelector(".charge-dialog") ? "dialog-open" : "dialog-closed"));
    });
    // The terminal's answer is held until the test lets it go: the dialog stays open meanwhile.
    let answer;
    const answered = new Promise((r) => (answer = r));
    await context.route(`${INPOS}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname;
      const json = (body) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
      if (path === "/api/login") return json({ accessToken: "tok-1" });
      if (path === "/api/addOrder") return json({ id: "ord-9", status: "OPEN", totalAmount: 280 });
      if (path === "/api/getOrderById") return (await answered, json({ id: "ord-9", status: "APPROVED", totalAmount: 280, receipt: { no: "R-9" } }));
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${base}/`);
    await page.waitForSelector(".app-root");
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await page.evaluate(async ([url]) => {
      const s = window.__frame.composition.services;
      s.legacy.setTenantId("store-e2e");
      s.legacy.setOrganizationId("org-e2e");
      await s.legacy.businessDayEvents.append({
        _id: "business-day-event:dayopen0001", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
        eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" },
      });
      await s.terminalSettings.saveCredentials({ enabled: true, url, email: "kasa@lokanta.example", vkn: "1234567890", matchId: "m-1" }, "S3cr3t-Parola!");
      await s.terminalSettings.saveDevices([{ csn: "CSN-0001", alias: "Kasa", isActive: true, isDefault: true, matchId: "m-1" }]);
      const table = { _id: "tbl-01", name: "Masa 1" };
      const r = await s.orderEntry.confirmOrder(table, null, [{ id: "p1", name: "Adana Kebap", priceKurus: 28000, tax_value: 10 }], "Ali");
      if (!r.ok) throw new Error(r.message);
      const opened = (await s.legacy.checkEvents.listAll()).find((e) => e.eventType === "ticket_opened");
      const projection = window.__card.reduceCheckEvents(await s.legacy.checkEvents.listForAggregate(opened.aggregateId));
      void s.checkout.recordCheckPayment(table, projection, "card", 28000, 0, "ali", "att-sw-1");
    }, [INPOS]);
    await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");

    // A new build; the page looks for it when it becomes visible, and the new worker takes over.
    build = 2;
    const reloaded = page.waitForEvent("load");
    const left = await page.evaluate(async () => {
      const changed = new Promise((r) => navigator.serviceWorker.addEventListener("controllerchange", r, { once: true }));
      document.dispatchEvent(new Event("visibilitychange"));
      await changed;
      // The page asks again whether it may reload, as it does whenever it becomes visible.
      document.dispatchEvent(new Event("visibilitychange"));
      return sessionStorage.getItem("left");
    });
    assert.equal(left, null, "the page reloaded while the card dialog was open");
    assert.equal(await page.locator(".charge-dialog").count(), 1);
    if (process.env.TEZGARO_SHOTS) await page.screenshot({ path: join(process.env.TEZGARO_SHOTS, "service-worker-card-dialog-held.png") });

    answer();
    await reloaded;
    assert.equal(await page.evaluate(() => sessionStorage.getItem("loads")), "2");
    assert.equal(await page.evaluate(() => sessionStorage.getItem("left")), "dialog-closed");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
