// What the settings e2e files share: the frame's root on a routed page, attached as a register to a real hub, and
// documents in the shape the registers write them. Screenshots go to $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { attachRegister, launch, openFramePage } from "./harness.mjs";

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
  const { page, problems, logs } = await openFramePage(browser, { script, cleanups, viewport: { width, height } });
  await attachRegister(page, hub, { tenant: TENANT });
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
