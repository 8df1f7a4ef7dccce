// Card payments on the payment terminal in Chromium, on the register's frame. In the shell runtime the real inPOS
// commands of tezgaro-cmd reach tzg-fake-https through the test CA and connect hook, on a primary session with the
// real hub: an approved charge records a card payment that the hub's guard takes, a journal entry without an
// order fails at the start once it is 5 minutes old, an address on another host sends nothing. In the web runtime
// the service is page.route: a time-out deletes the terminal order, a failed delete of a PROCESSED order records
// the payment once, a cashier's cancel deletes the order and settles its journal entry at once. No log holds the inPOS password. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { ended, FAKE_HTTPS, launch, lineFrom, LogCollector, missingPrerequisite, NativeRunner, ORIGIN, shellContentSecurityPolicy, shellUserScript, TEST_CERTS as CERTS, UI_ROOT } from "./harness.mjs";

const missing =
  missingPrerequisite() ??
  hubdMissing() ??
  [FAKE_HTTPS, join(CERTS, "ca.pem"), join(CERTS, "server.pem"), join(CERTS, "server.key")].map((f) => (existsSync(f) ? null : `${f} yok`)).find(Boolean) ??
  null;
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const TENANT = "store-e2e";
const PASSWORD = "S3cr3t-Parola!";
const INPOS = "https://api.inpos.example";
const DAY = "business-day-event:dayopen0001";
const dayOpened = () => ({
  _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
  eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" },
});

/** tzg-fake-https on a fixed script, with its request log. */
async function fakeHttps(script) {
  const dir = mkdtempSync(join(tmpdir(), "u12-fake-https-"));
  writeFileSync(join(dir, "script.json"), JSON.stringify(script));
  const log = join(dir, "requests.jsonl");
  const child = spawn(FAKE_HTTPS, ["--cert", join(CERTS, "server.pem"), "--key", join(CERTS, "server.key"), "--script", join(dir, "script.json"), "--log", log], { stdio: ["ignore", "pipe", "inherit"] });
  const port = Number(await lineFrom(child, /^\d+$/, { what: "tzg-fake-https" }));
  return {
    args: ["--connect-to", `api.inpos.example:443:127.0.0.1:${port}`, "--cainfo", join(CERTS, "ca.pem")],
    requests: () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    close: async () => (child.kill("SIGTERM"), await ended(child), rmSync(dir, { recursive: true, force: true })),
  };
}

describe("card payments on the terminal", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  let fake;
  const cleanups = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "card-entry.ts"), "card", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[card] screenshots in ${SHOTS}`);
    hub = await startHubd({ port: 0 });
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [dayOpened()] }) });
    assert.equal(r.status, 201, await r.text());
    fake = await fakeHttps([
      { method: "POST", path: "/api/login", body: '{"token":"tok-1"}' },
      { method: "POST", path: "/api/addOrder", body: '{"id":"ord-1","status":"OPEN","totalAmount":280.0}' },
      { method: "GET", path: "/api/getOrderById", body: '{"id":"ord-1","status":"APPROVED","totalAmount":280.0,"receipt":{"no":"R-77"}}' },
    ]);
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    await fake?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  /** The root on a page of its own; in the shell runtime over tezgaro-cmd, in the web runtime with the service routed. */
  async function register({ runtime, inpos = null }) {
    const logs = new LogCollector();
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1000, height: 700 } });
    cleanups.push(() => context.close());
    const page = await context.newPage();
    page.on("console", (m) => logs.add("page", m.text()));
    page.on("pageerror", (e) => logs.add("page-error", String(e)));
    let runner = null;
    if (runtime === "shell") {
      runner = new NativeRunner(logs, { args: fake.args });
      cleanups.push(() => runner.close());
      // A refused native call in the log, with how long it took, and the calls still open, for a charge that fails.
      const handle = runner.handle.bind(runner);
      const open = new Map();
      let calls = 0;
      runner.handle = (message) => {
        const name = message.kind === "call" ? `${message.facility}.${message.operation}` : message.cmd;
        const at = Date.now();
        const call = ++calls;
        open.set(call, { name, at });
        return handle(message).then((reply) => {
          open.delete(call);
          if (!reply.ok) logs.add("native-refused", `${name} after ${Date.now() - at} ms: ${JSON.stringify(reply.error)}`);
          return reply;
        });
      };
      logs.openCalls = () => [...open.values()].map((c) => `${c.name} (${Date.now() - c.at} ms)`);
      await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
      await page.addInitScript(`window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
    } else {
      await page.addInitScript(() => Object.defineProperty(Navigator.prototype, "serviceWorker", { get: () => undefined }));
    }
    // The page's clock runs as a wall clock until a charge holds it (holdClock).
    await page.clock.install();
    if (runtime === "web") {
      // The terminal's poll waits (2 s timers) as the page makes them, counted: the test jumps a held clock only
      // once the page has made the wait the jump is to end.
      await page.addInitScript(() => {
        const set = window.setTimeout;
        window.__pollWaits = 0;
        window.setTimeout = function (fn, ms, ...rest) {
          if (ms === 2_000) window.__pollWaits++;
          return set.call(this, fn, ms, ...rest);
        };
      });
    }
    const outside = [];
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.origin === INPOS && inpos) return inpos(route, url);
      if (url.origin !== ORIGIN) {
        if (url.protocol === "https:") outside.push(url.href);
        return url.protocol === "https:" ? route.fulfill({ status: 599, body: "" }) : route.continue();
      }
      const headers = { "Content-Security-Policy": shellContentSecurityPolicy() };
      if (url.pathname === "/") {
        const body = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/card.js"></script>';
        return route.fulfill({ contentType: "text/html", headers, body });
      }
      if (url.pathname === "/card.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    await page.evaluate(([tenant]) => {
      const legacy = window.__frame.composition.services.legacy;
      legacy.setTenantId(tenant);
      legacy.setOrganizationId("org-e2e");
    }, [TENANT]);
    return { page, logs, runner, outside };
  }

  const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

  /** What the fake terminal was asked and the native side's last lines, for a charge that did not end as it should. */
  const terminalTrace = (logs) =>
    `\nthe terminal was asked: ${JSON.stringify(fake.requests().map((r) => `${r.method} ${r.target.split("?")[0]}`))}` +
    `\nnative calls still open: ${JSON.stringify(logs.openCalls?.() ?? [])}` +
    `\nthe last lines:\n${logs.lines.slice(-40).join("\n")}`;

  /** Runs a shell test; its failure carries the terminal's trace once the register's log is there. */
  async function withTrace(logs, body) {
    try {
      await body();
    } catch (e) {
      if (logs() && e instanceof Error && !e.message.includes("the terminal was asked")) e.message += terminalTrace(logs());
      throw e;
    }
  }

  /**
   * Stops the page's clock: from here on only the test moves it, so the terminal's polls and the dialog's deadline
   * see the time the test gives them however loaded the machine is. A poll of the terminal waits 2 s on that clock:
   * running, it let the answer close the dialog before the test saw it waiting, and it let the dialog's 75 s
   * deadline end a charge whose 30 polls the test was still stepping, while the test's own waits added to the
   * clock. The stop lands a second past the page's now, which moves on while the test asks for it.
   */
  async function holdClock(page) {
    for (let tries = 1; ; tries++) {
      const now = await page.evaluate(() => Date.now());
      try {
        await page.clock.pauseAt(now + 1_000);
        return;
      } catch (e) {
        if (!/past/.test(String(e)) || tries === 5) throw e;
      }
    }
  }

  /** Terminal settings with the password, and a check of one 280,00 TL line on the table. */
  async function checkOnTable(page, tableId, url = INPOS) {
    return page.evaluate(async ([tableId, url, password]) => {
      const s = window.__frame.composition.services;
      await s.terminalSettings.saveCredentials({ enabled: true, url, email: "kasa@lokanta.example", vkn: "1234567890", matchId: "m-1" }, password);
      await s.terminalSettings.saveDevices([{ csn: "CSN-0001", alias: "Kasa", isActive: true, isDefault: true, matchId: "m-1" }]);
      const table = { _id: tableId, name: tableId.replace("tbl-", "Masa ") };
      const r = await s.orderEntry.confirmOrder(table, null, [{ id: "p1", name: "Adana Kebap", priceKurus: 28000, tax_value: 10 }], "Ali");
      if (!r.ok) throw new Error(r.message);
      const opened = (await s.legacy.checkEvents.listAll()).filter((e) => e.eventType === "ticket_opened" && e.payload.tableId === tableId);
      return opened[opened.length - 1].aggregateId;
    }, [tableId, url, PASSWORD]);
  }

  /** Starts a card payment of the whole check; its result is kept on the page. */
  function payByCard(page, tableId, checkId, attemptId) {
    return page.evaluate(async ([tableId, checkId, attemptId]) => {
      const s = window.__frame.composition.services;
      const projection = window.__card.reduceCheckEvents(await s.legacy.checkEvents.listForAggregate(checkId));
      window.__payment = s.checkout.recordCheckPayment({ _id: tableId, name: tableId.replace("tbl-", "Masa ") }, projection, "card", 28000, 0, "ali", attemptId);
    }, [tableId, checkId, attemptId]);
  }
  const paymentResult = (page) => page.evaluate(() => window.__payment);
  const cardPayments = (page, checkId) =>
    page.evaluate(async (checkId) => {
      const events = await window.__frame.composition.services.legacy.checkEvents.listForAggregate(checkId);
      return events.filter((e) => e.eventType === "payment_recorded").map((e) => [e.operationId, e.payload.method, e.payload.amount]);
    }, checkId);
  const journal = (page) =>
    page.evaluate(async () => {
      const r = await window.__frame.composition.outboxDb.allDocs({ include_docs: true, startkey: "pending-op:terminal-charge:", endkey: "pending-op:terminal-charge:\ufff0" });
      return Object.fromEntries(r.rows.map((row) => [row.doc.idempotencyKey.split(":")[1], row.doc.status === "failed" ? `failed:${row.doc.lastError}` : row.doc.status]));
    });

  /** Waits until the attempt's journal entry is in the state (a page function's promise would count as true at once). */
  async function journalShows(page, attempt, state) {
    for (let i = 0; (await journal(page))[attempt] !== state; i++) {
      assert.ok(i < 300, `${attempt} never ${state}: ${JSON.stringify(await journal(page))}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  let shellPage = null;
  let shellLogs = null;
  it("shell: an approved charge records a card payment the hub takes; an old orphan fails at the start; another host gets nothing", async () =>
    withTrace(() => shellLogs, async () => {
      const { page, logs, runner } = await register({ runtime: "shell" });
      shellPage = page;
      shellLogs = logs;
      // A crash left two entries without an order: one 6 minutes old, one just written.
      await page.evaluate(async () => {
        const p = window.__frame.composition.services.pendingOperations;
        const payload = { checkId: "check-x", businessDayId: "business-day-event:dayopen0001", amountKurus: 1000, tableLabel: "Masa 3" };
        await p.record("terminal-charge", "check-x:att-orphan", payload, new Date(Date.now() - 6 * 60_000).toISOString());
        await p.record("terminal-charge", "check-x:att-fresh", payload, new Date().toISOString());
      });
      await page.evaluate(([secret, base]) => {
        window.__frame.shellUi.shell.establishSession({ role: "primary", nodeInfo: null, upstream: null, baseUrl: base, pairingKey: secret });
      }, [hub.secret, hub.url]);
      await page.waitForFunction(() => window.__frame.shellUi.ui.lifecycle.initialSyncCompleted, null, { timeout: 90_000 });
      await journalShows(page, "att-orphan", "failed:process_crashed_before_order_created");
      assert.deepEqual(await journal(page), { "att-orphan": "failed:process_crashed_before_order_created", "att-fresh": "pending" });

      const checkId = await checkOnTable(page, "tbl-07");
      await holdClock(page);
      await payByCard(page, "tbl-07", checkId, "att-shell-1");
      await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");
      await shot(page, "card-shell-waiting");
      await page.clock.resume();
      const result = await paymentResult(page);
      assert.equal(result.ok, true, result.message + terminalTrace(logs));
      assert.deepEqual(await cardPayments(page, checkId), [["att-shell-1-pay", "card", 28000]]);
      assert.equal(await page.locator(".charge-dialog").count(), 0);
      assert.equal((await journal(page))["att-shell-1"], "resolved");
      // The payment reached the primary through live sync and passed its guard.
      for (let i = 0; i < 300; i++) {
        const r = await hub.request("/alldata/_find", { method: "POST", body: JSON.stringify({ selector: { db_name: "check_events", eventType: "payment_recorded", aggregateId: checkId } }) });
        if ((await r.json()).docs?.length === 1) break;
        assert.ok(i < 299, "the payment never reached the hub");
        await page.waitForTimeout(100);
      }
      const sent = fake.requests().map((r) => `${r.method} ${r.target.split("?")[0]}`);
      assert.deepEqual(sent.slice(0, 3), ["POST /api/login", "POST /api/addOrder", "GET /api/getOrderById"]);
      const add = fake.requests().find((r) => r.target === "/api/addOrder");
      assert.equal(JSON.parse(add.body).name, "Masa: Masa 07");
      assert.equal(add.headers.find(([n]) => n.toLowerCase() === "idempotency-key")[1], `${checkId}:att-shell-1`);

      // Another host in the replicated settings: the native side refuses it before any request.
      const before = fake.requests().length;
      const other = await checkOnTable(page, "tbl-08", "https://collector.example");
      await payByCard(page, "tbl-08", other, "att-shell-2");
      await page.waitForSelector(".charge-dialog .alert");
      assert.match(await page.textContent(".charge-dialog"), /Hata:/);
      await shot(page, "card-shell-other-host");
      await page.click(".charge-dialog button:text-is('İptal')");
      assert.equal((await paymentResult(page)).ok, false);
      assert.equal(fake.requests().length, before);
      assert.deepEqual(await cardPayments(page, other), []);
      assert.ok(runner.calls.some((c) => c.name === "inpos_add_order"));
      logs.assertNoSecret([PASSWORD]);
    }));

  it("shell: \"Kart\" on the payment screen shows the card-charge dialog, the terminal approves, \"Hesabı Kapat\" closes the check", async () =>
    withTrace(() => shellLogs, async () => {
      const page = shellPage;
      assert.ok(page, "the first test's register");
      const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: TENANT };
      const docs = [
        { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
          conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
        { _id: "tbl-05", db_name: "tables", type: "table", name: "Masa 5", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta },
        { _id: "cat-grill", db_name: "categories", type: "category", name: "Izgara", description: "", status: 1, printer: "", order: 1, tags: "", ...meta },
        { _id: "p-adana", db_name: "products", cat_id: "cat-grill", type: 1, description: "", name: "Adana Kebap", priceKurus: 28000, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta },
      ];
      const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
      assert.equal(saved.status, 201, await saved.text());
      // The card button follows the platform probe: the platform answers its health check here.
      await page.route("https://platform.tezgaro.example/v1/healthz", (r) => r.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*" }, body: "ok" }));
      await page.evaluate(async ([url]) => {
        const { composition, shellUi } = window.__frame;
        await composition.services.terminalSettings.saveCredentials({ url });
        composition.services.internetReachability.start();
        shellUi.shell.setViewState("home");
      }, [INPOS]);
      await page.waitForFunction(() => window.__frame.shellUi.shell.internetReachable.get());
      const before = fake.requests().filter((r) => r.target === "/api/addOrder").length;
      await page.click(".view-home .card:text-is('Satış')");
      await page.click('.table-card[data-table="Masa 5"]');
      await page.waitForSelector(".order-entry");
      await page.click(".oe-category:has-text('Izgara')");
      await page.click('.oe-product[data-product="Adana Kebap"]');
      await page.click(".oe-actions button:text-is('Gönder')");
      await page.waitForSelector(".table-card");
      await page.waitForFunction(() => document.querySelector('.table-card[data-table="Masa 5"]')?.textContent?.includes("280,00 TL"), null, { timeout: 30_000 });
      await page.click('.table-card[data-table="Masa 5"]');
      await page.waitForSelector(".oe-row-sent");
      await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
      await page.waitForSelector(".payment");
      await holdClock(page);
      await page.click('.pay-methods button[data-method="card"]');
      await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");
      await shot(page, "card-payment-screen-dialog");
      await page.clock.resume();
      await page.waitForSelector(".pay-methods button:text-is('Hesabı Kapat')", { timeout: 30_000 }).catch((e) => {
        throw new Error(`the charge did not close the dialog: ${e.message}${terminalTrace(shellLogs)}`);
      });
      assert.equal(await page.locator(".charge-dialog").count(), 0);
      await shot(page, "card-payment-screen-approved");
      await page.click(".pay-methods button:text-is('Hesabı Kapat')");
      await page.waitForSelector('.table-card[data-table="Masa 5"].table-card--free', { timeout: 30_000 });
      await shot(page, "card-payment-screen-closed");
      assert.equal(fake.requests().filter((r) => r.target === "/api/addOrder").length, before + 1);
      for (let i = 0; ; i++) {
        const r = await hub.request("/alldata/_find", { method: "POST", body: JSON.stringify({ selector: { db_name: "check_events", eventType: { $in: ["payment_recorded", "ticket_closed"] } }, limit: 100 }) });
        const events = (await r.json()).docs;
        const pay = events.filter((e) => e.eventType === "payment_recorded" && e.payload.method === "card");
        if (events.some((e) => e.eventType === "ticket_closed") && pay.length === 2) break;
        assert.ok(i < 300, "the card payment and the close never reached the hub");
        await page.waitForTimeout(100);
      }
    }));

  /** The inPOS service as page.route answers it: reads by their number, a delete that may fail. */
  function routedService({ readStatus, deleteStatus = 200 }) {
    const seen = [];
    let reads = 0;
    const handler = async (route, url) => {
      const req = route.request();
      seen.push({ path: url.pathname, headers: req.headers(), body: req.postData() });
      const json = (status, body) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) });
      if (url.pathname === "/api/login") return json(200, { accessToken: "tok-1" });
      if (url.pathname === "/api/addOrder") return json(200, { id: "ord-9", status: "OPEN", totalAmount: 280 });
      if (url.pathname === "/api/getOrderById") return json(200, { id: "ord-9", status: readStatus(++reads), totalAmount: 280, receipt: { no: "R-9" } });
      if (url.pathname === "/api/deleteOrder") return deleteStatus === 200 ? json(200, {}) : json(deleteStatus, { message: "silinemedi" });
      return json(404, {});
    };
    return { handler, seen, reads: () => reads };
  }

  const pollWaits = (page) => page.evaluate(() => window.__pollWaits);

  /**
   * `count` polls of the terminal, each a jump of 2 s once the page has made the wait it ends, then its read
   * awaited: the first on the running clock (the charge's start still waits on the page's timers), the rest on
   * the held clock, which runs again after them. `waitsBefore`: the page's poll waits before the charge began.
   */
  async function runPolls(page, service, waitsBefore, count = 30) {
    let jumped = waitsBefore; // the poll waits the page had made at the last jump
    for (let i = 1; i <= count; i++) {
      if (i === 2) await holdClock(page);
      for (let t = 0; (await pollWaits(page)) <= jumped; t++) {
        assert.ok(t < 1_500, `the page made no wait for poll ${i}: ${service.reads()} read(s), ${(await pollWaits(page)) - waitsBefore} wait(s)`);
        await page.waitForTimeout(20);
      }
      jumped = await pollWaits(page);
      await page.clock.fastForward(2_000);
      for (let t = 0; service.reads() < i; t++) {
        assert.ok(t < 1_500, `read ${i} never came: ${service.reads()} read(s) after ${i} jump(s) of 2 s`);
        await page.waitForTimeout(20);
      }
    }
    if (count > 1) await page.clock.resume();
  }

  it("web: an approved charge records the card payment; a time-out deletes the order; a failed delete of a PROCESSED order records it once", async () => {
    let service = routedService({ readStatus: () => "APPROVED" });
    const { page, logs, outside } = await register({ runtime: "web", inpos: (route, url) => service.handler(route, url) });
    await page.evaluate(async (day) => {
      await window.__frame.composition.services.legacy.businessDayEvents.append(day);
    }, dayOpened());

    const approved = await checkOnTable(page, "tbl-01");
    let waits = await pollWaits(page);
    await payByCard(page, "tbl-01", approved, "att-web-1");
    await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");
    await shot(page, "card-web-waiting");
    await runPolls(page, service, waits, 1);
    assert.equal((await paymentResult(page)).ok, true);
    assert.deepEqual(await cardPayments(page, approved), [["att-web-1-pay", "card", 28000]]);
    const add = service.seen.find((s) => s.path === "/api/addOrder");
    assert.equal(add.headers.authorization, "Bearer tok-1");
    assert.equal(add.headers["idempotency-key"], `${approved}:att-web-1`);

    service = routedService({ readStatus: () => "OPEN" });
    const timedOut = await checkOnTable(page, "tbl-02");
    waits = await pollWaits(page);
    await payByCard(page, "tbl-02", timedOut, "att-web-2");
    await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");
    await runPolls(page, service, waits);
    const refused = await paymentResult(page);
    assert.equal(refused.ok, false);
    assert.match(refused.message, /zamanında yanıt vermedi/);
    assert.equal(service.seen.filter((s) => s.path === "/api/deleteOrder").length, 1);
    assert.deepEqual(JSON.parse(service.seen.find((s) => s.path === "/api/deleteOrder").body), { id: "ord-9" });
    assert.deepEqual(await cardPayments(page, timedOut), []);

    service = routedService({ readStatus: (n) => (n > 30 ? "PROCESSED" : "OPEN"), deleteStatus: 500 });
    const raced = await checkOnTable(page, "tbl-03");
    waits = await pollWaits(page);
    await payByCard(page, "tbl-03", raced, "att-web-3");
    await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");
    await runPolls(page, service, waits);
    const recorded = await paymentResult(page);
    assert.equal(recorded.ok, true, recorded.message);
    assert.deepEqual(await cardPayments(page, raced), [["att-web-3-pay", "card", 28000]]);
    assert.equal((await journal(page))["att-web-3"], "resolved");

    // The cashier cancels a charge whose order is on the terminal: the order is deleted once and the journal entry
    // settled at once, not left for the next start.
    service = routedService({ readStatus: () => "OPEN" });
    const cancelled = await checkOnTable(page, "tbl-06");
    await payByCard(page, "tbl-06", cancelled, "att-web-5");
    await page.click(".charge-dialog button:text-is('İptal'):not([disabled])");
    assert.equal((await paymentResult(page)).ok, false);
    await journalShows(page, "att-web-5", "resolved");
    assert.equal(service.seen.filter((s) => s.path === "/api/deleteOrder").length, 1);
    assert.deepEqual(await cardPayments(page, cancelled), []);

    // An address on another host: nothing leaves the page.
    const seenBefore = service.seen.length;
    const other = await checkOnTable(page, "tbl-04", "https://collector.example");
    await payByCard(page, "tbl-04", other, "att-web-4");
    await page.waitForSelector(".charge-dialog .alert");
    assert.match(await page.textContent(".charge-dialog"), /Hata:/);
    await shot(page, "card-web-other-host");
    await page.click(".charge-dialog button:text-is('İptal')");
    assert.equal((await paymentResult(page)).ok, false);
    assert.equal(service.seen.length, seenBefore);
    assert.deepEqual(outside, []);
    logs.assertNoSecret([PASSWORD]);
  });
});
