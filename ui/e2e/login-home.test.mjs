// The staff login and the home menu in the built root against the real hub: a manager written through the hub
// signs in on the pad, five wrong PINs lock the pad, home shows five cards on the primary and three with
// "Çıkış" on a satellite whose browser runs in the peer namespace. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { CHROMIUM, launch, LogCollector, missingPrerequisite, NativeRunner, ORIGIN, shellContentSecurityPolicy, shellUserScript, UI_ROOT } from "./harness.mjs";

const PEER = process.env.LANPEER_NS;
const missing = missingPrerequisite() ?? hubdMissing();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>';

const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: "store-e2e" };
const allRights = { components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true }, cancelCheck: true, cancelProduct: true, discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true };
const STAFF = [
  { _id: "g1", db_name: "users_group", type: "user_group", name: "Yönetici", description: "", auth: allRights, status: 1, timestamp: 1, ...meta },
  { _id: "u1", db_name: "users", type: "user", name: "Ali", role: "Yönetici", role_id: "g1", pincode: "1357", status: 1, timestamp: 1, ...meta },
];

async function openRoot(browser, script, runner) {
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1200, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  if (runner) {
    await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
    await page.addInitScript(`window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
  }
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const headers = { "Content-Security-Policy": shellContentSecurityPolicy() };
    if (path === "/") return route.fulfill({ contentType: "text/html", headers, body: PAGE });
    if (path === "/frame.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(script) });
    if (path === "/logo.svg") return route.fulfill({ contentType: "image/svg+xml", body: readFileSync(join(UI_ROOT, "public", "logo.svg")) });
    return route.fulfill({ status: 404, body: "" });
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector(".app-root");
  return { context, page, problems };
}

const cardLabels = (page) => page.locator(".view-home .card").allTextContents().then((t) => t.map((s) => s.trim()));

describe("login-home", { skip: missing ?? false }, () => {
  let hub;
  let browser;
  let script;
  const cleanups = [];
  before(async () => {
    hub = await startHubd({ bind: "0.0.0.0" });
    assert.equal((await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: STAFF }) })).status, 201);
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "frame", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[login-home] screenshots in ${SHOTS}`);
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("the pad signs in, home shows five cards, Çıkış returns to the pad and five wrong PINs lock it", async () => {
    const logs = new LogCollector();
    const runner = new NativeRunner(logs);
    cleanups.push(() => runner.close());
    const { context, page, problems } = await openRoot(browser, script, runner);
    cleanups.push(() => context.close());
    await page.evaluate((secret) => {
      const { composition, shellUi } = window.__frame;
      composition.services.legacy.setTenantId("store-e2e");
      shellUi.shell.establishSession({ role: "primary", nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: secret });
    }, hub.secret);
    await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 60_000 });
    assert.equal(await page.getAttribute(".view-login img.logo", "alt"), "Tezgaro Logo");
    assert.equal(await page.evaluate(() => document.body.classList.contains("view-is-login")), true);
    // Ctrl with a digit types nothing; plain digits fill the field.
    await page.keyboard.press("Control+1");
    await page.keyboard.press("1");
    await page.keyboard.press("3");
    assert.equal(await page.inputValue(".view-login input.pin"), "13");
    await page.screenshot({ path: join(SHOTS, "login-ready.png") });
    for (const d of ["5", "7"]) await page.click(`.view-login .digit >> text="${d}"`);
    await page.waitForSelector("text=Hoşgeldiniz Ali");
    await page.waitForSelector(".app-root[data-view=dashboard]");
    assert.equal(await page.evaluate(() => document.body.classList.contains("view-is-login")), false);

    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await page.waitForSelector(".view-home .card");
    assert.deepEqual(await cardLabels(page), ["Satış", "Kasa", "Gün Sonu", "Raporlar", "Ayarlar", "Çıkış"]);
    assert.deepEqual(await page.locator(".view-home .card").evaluateAll((cs) => cs.map((c) => c.dataset.access)), ["store", "cashbox", "endoftheday", "reports", "settings", ""]);
    await page.screenshot({ path: join(SHOTS, "home-primary-cards.png") });
    // Enter on a focused card navigates like a click.
    await page.focus('.view-home .card[data-target="cashbox"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector(".app-root[data-view=cashbox]");
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await page.click('.view-home .card[data-target="logout"]');
    await page.waitForSelector(".view-login[data-phase=ready]");

    for (let i = 1; i <= 5; i++) {
      for (const key of "9999") await page.keyboard.press(key);
      const expected = i < 5 ? "Hatalı giriş yaptınız." : "Çok fazla hatalı deneme. 30 saniye bekleyin.";
      await page.waitForSelector(`.view-login .alert-danger >> text=${expected}`);
      if (i < 5) await page.waitForSelector(".view-login .alert", { state: "detached" });
    }
    await page.screenshot({ path: join(SHOTS, "login-locked.png") });
    // Locked: digits type nothing.
    await page.keyboard.press("1");
    assert.equal(await page.evaluate(() => window.__frame.shellUi.ui.staffLoginUi.pin.get()), "");
    assert.deepEqual(problems, []);
    logs.assertNoSecret([hub.secret]);
  });

  it("a satellite's home shows Satış, Kasa, Ayarlar and Çıkış", { skip: PEER ? false : "no peer namespace" }, async () => {
    const token = "sat-home-token-0001";
    const tokenHash = createHash("sha256").update(token).digest("hex");
    const registered = await hub.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "sat-home-1", name: "Bar", tokenHash }]) });
    assert.ok(registered.ok, `registered-satellites ${registered.status}`);
    // The satellite's browser runs in the peer namespace: 198.18.0.1 is the primary across the veth pair.
    const wrapperDir = mkdtempSync(join(tmpdir(), "tezgaro-peer-chromium-"));
    cleanups.push(() => rmSync(wrapperDir, { recursive: true, force: true }));
    const wrapper = join(wrapperDir, "chromium");
    writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${PEER} ${CHROMIUM} "$@"\n`);
    chmodSync(wrapper, 0o755);
    const { chromium } = await import("playwright-core");
    const peerBrowser = await chromium.launch({
      executablePath: wrapper,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-features=LocalNetworkAccessChecks"],
    });
    cleanups.push(() => peerBrowser.close());
    const { page, problems } = await openRoot(peerBrowser, script, null);
    const paired = await page.evaluate(async (token) => {
      const r = await fetch("http://198.18.0.1:5984/_tezgaro/pair", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ terminalId: "device-sat-home", name: "Bar", deviceToken: token, appVersion: "0.1.19" }),
      });
      const key = (await r.json().catch(() => null))?.pairingKey ?? null;
      if (key) {
        const { shell } = window.__frame.shellUi;
        shell.session.set({ role: "secondary", nodeInfo: null, upstream: null, baseUrl: "http://198.18.0.1:5984", pairingKey: key });
        shell.setViewState("home");
      }
      return { status: r.status, key: key !== null };
    }, token);
    assert.equal(paired.key, true, `pairing answered ${paired.status}`);
    await page.waitForSelector(".view-home .card");
    assert.deepEqual(await cardLabels(page), ["Satış", "Kasa", "Ayarlar", "Çıkış"]);
    await page.screenshot({ path: join(SHOTS, "home-satellite-cards.png") });
    assert.deepEqual(problems, []);
  });
});

if (missing) console.log(`[e2e] login-home atlandı: ${missing}`);
