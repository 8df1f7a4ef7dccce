// What the settings e2e files share: the frame's root on a routed page, attached as a register to a real hub, and
// documents in the shape the registers write them. Screenshots go to $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, LogCollector, NativeRunner, ORIGIN, shellContentSecurityPolicy, shellUserScript, UI_ROOT } from "./harness.mjs";

export const TENANT = "store-e2e";
export const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
mkdirSync(SHOTS, { recursive: true });

const at = "2026-12-19T08:00:00.000Z";
const meta = { schemaVersion: 1, createdAt: at, updatedAt: at, deviceId: "device-seed", tenantId: TENANT };
/** A document of a collection with the members every stored document carries. */
export const doc = (db_name, _id, own) => ({ _id, db_name, ...meta, ...own });

export const product = (id, o) => doc("products", id, { cat_id: "cat-1", type: 2, description: "", name: id, priceKurus: 1500, status: 1, tax_value: 10, barcode: 0, notes: "", extras: [], specifies: [], ...o });
export const floor = (id, name) => doc("floors", id, { type: "floor", name, description: "", status: 1, timestamp: 1, special: 0, conditions: { air: false, cigarate: false, reservation: false, music: false, events: false } });
export const table = (id, name, floor_id) => doc("tables", id, { type: "table", name, floor_id, capacity: 4, description: "", status: 1, timestamp: 1, customers: [] });
export const setting = (key, value) => doc("settings", `settings-${key}`, { type: "settings", key, value, description: "", timestamp: Date.parse(at) });

export async function bulk(hub, docs) {
  for (let i = 0; i < docs.length; i += 500) {
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: docs.slice(i, i + 500) }) });
    const text = await r.text();
    assert.equal(r.status, 201, text);
    for (const row of JSON.parse(text)) assert.ok(!row.error, JSON.stringify(row));
  }
}

export async function hubDoc(hub, id, query = "") {
  const r = await hub.request(`/alldata/${encodeURIComponent(id)}${query}`);
  return r.status === 404 ? null : r.json();
}

/** Waits for a condition read in Node (the hub's documents, a printer's jobs). */
export async function until(what, check, tries = 300) {
  for (let i = 0; i < tries; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

export async function openBrowser() {
  return launch();
}

/** The root on a page of its own, as a primary register attached to the hub, after its first sync. */
export async function register(browser, { script, hub, width = 1280, height = 860, cleanups }) {
  const logs = new LogCollector();
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width, height } });
  cleanups.push(() => context.close());
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  const runner = new NativeRunner(logs);
  cleanups.push(() => runner.close());
  await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
  // A routed page cannot hand the browser a service worker's script.
  await page.addInitScript(`Object.defineProperty(navigator, "serviceWorker", { value: undefined });
window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
  await page.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.continue();
    const headers = { "Content-Security-Policy": shellContentSecurityPolicy() };
    if (url.pathname === "/") {
      const body = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>';
      return route.fulfill({ contentType: "text/html", headers, body });
    }
    if (url.pathname === "/frame.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(script) });
    if (url.pathname === "/logo.svg") return route.fulfill({ contentType: "image/svg+xml", headers, body: readFileSync(join(UI_ROOT, "public", "logo.svg")) });
    return route.fulfill({ status: 404, body: "" });
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector(".app-root");
  await page.evaluate(([secret, tenant, base]) => {
    const { composition, shellUi } = window.__frame;
    composition.services.legacy.setTenantId(tenant);
    composition.services.legacy.setOrganizationId("org-e2e");
    shellUi.shell.establishSession({ role: "primary", nodeInfo: null, upstream: null, baseUrl: base, pairingKey: secret });
  }, [hub.secret, TENANT, hub.url]);
  await page.waitForFunction(() => window.__frame.shellUi.ui.lifecycle.initialSyncCompleted, null, { timeout: 90_000 });
  await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
  await page.waitForSelector(".view-settings [data-about]");
  return { page, problems, logs };
}

export const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: false });

/** Chooses a section's tile, and a tab of its sub-navigation when given. */
export async function openSection(page, tile, tab) {
  await page.click(`.view-settings [data-tile="${tile}"]`);
  if (tab) await page.click(`.subnav [data-key="${tab}"]`);
}

/** Every note the shell shows from now on, in order. */
export async function recordNotes(page) {
  await page.evaluate(() => {
    window.__notes = [];
    window.__frame.shellUi.shell.lastActionNote.subscribe((t) => t && window.__notes.push(t));
    const notify = window.__frame.shellUi.shell.notify.bind(window.__frame.shellUi.shell);
    window.__frame.shellUi.shell.notify = (t) => (t && window.__notes.push(t), notify(t));
  });
  return {
    all: () => page.evaluate(() => window.__notes),
    waitFor: (text) => page.waitForFunction((t) => window.__notes.some((n) => n.includes(t)), text, { timeout: 30_000 }),
  };
}
