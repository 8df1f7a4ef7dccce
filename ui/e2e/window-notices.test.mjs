// What the primary's window tells its staff, in Chromium on the register's root against a real hub, its native
// side the real tezgaro-cmd in this namespace (a LAN address, no default route, as a restaurant's LAN without
// internet): the network bar, and a send refused because the day's database was replaced under it.
// Screenshots go to $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { attachRegister, launch, missingPrerequisite, openFramePage, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const TENANT = "store-e2e";
const STAMPED = new Date().toISOString();
const meta = { schemaVersion: 1, createdAt: STAMPED, updatedAt: STAMPED, deviceId: "device-1", tenantId: TENANT };
const NO_NETWORK = "Ağ bağlantısı yok — uydular bu kasaya ulaşamayabilir. Başka cihazda devralma yapılırsa bu cihazdaki işlemler aktarılmaz.";
const NO_INTERNET = "İnternet bağlantısı yok — nakit satış ve uydular çalışıyor; kart tahsilatı ve bulut senkronu bekleniyor.";
// The web view of the window calls itself offline without a default route; the page here is told the same.
const OFFLINE_VIEW = `Object.defineProperty(Navigator.prototype, "onLine", { get: () => false, configurable: true });`;

describe("window notices", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  let reg;
  const cleanups = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "window-notices-entry.ts"), "window-notices", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[window-notices] screenshots in ${SHOTS}`);
    hub = await startHubd({ port: 0, args: ["--tenant", TENANT] });
    const docs = [
      { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
        conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
      { _id: "tbl-02", db_name: "tables", type: "table", name: "Masa 2", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta },
      { _id: "business-day-event:dayopen0001", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
        eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: STAMPED, payload: { label: "bugün" }, tenantId: TENANT },
      { _id: "cat-drink", db_name: "categories", type: "category", name: "İçecek", description: "", status: 1, printer: "Bar", order: 1, tags: "", ...meta },
      { _id: "p-ayran", db_name: "products", cat_id: "cat-drink", type: 1, description: "", name: "Ayran", priceKurus: 1500, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta },
    ];
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(r.status, 201, await r.text());
    reg = await openFramePage(browser, { script, cleanups, initScript: OFFLINE_VIEW });
    await attachRegister(reg.page, hub, { tenant: TENANT });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });
  const shot = (name) => reg.page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
  const bar = () => reg.page.locator(".status-bars ~ .bar[role=status]").first();

  it("on a LAN without a default route shows the internet bar, not \"Ağ bağlantısı yok\"; with no usable interface the amber one", async () => {
    const routes = execFileSync("ip", ["route", "show", "default"], { encoding: "utf8" }).trim();
    const lan = execFileSync("ip", ["-4", "-o", "addr", "show", "scope", "global"], { encoding: "utf8" }).trim();
    console.log(`[window-notices] default route: "${routes}"; addresses: ${lan.split("\n").map((l) => l.split(/\s+/)[3]).join(", ")}`);
    const { page, runner } = reg;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    assert.equal(await page.evaluate(() => navigator.onLine), false);
    await page.waitForFunction((t) => document.querySelector(".app-root")?.textContent?.includes(t), NO_INTERNET, { timeout: 30_000 });
    assert.equal(await bar().textContent(), NO_INTERNET);
    assert.ok(!(await page.textContent(".app-root")).includes("Ağ bağlantısı yok"));
    assert.ok(runner.calls.some((c) => c.name === "network_status"), "the page never asked the native side");
    await shot("primary-lan-without-route");

    // An interface check that finds nothing usable: the next offline event asks again and the amber bar shows.
    runner.scriptValue("network_status", "disconnected");
    await page.evaluate(() => window.dispatchEvent(new Event("offline")));
    await page.waitForFunction((t) => document.querySelector(".app-root")?.textContent?.includes(t), NO_NETWORK, { timeout: 10_000 });
    await shot("primary-no-network");
    runner.answered.delete("network_status");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForFunction((t) => !document.querySelector(".app-root")?.textContent?.includes(t), NO_NETWORK, { timeout: 10_000 });
  });

  it("a send refused because the day's database was replaced twice under it stays on screen with the reason; the next press sends it", async () => {
    const { page } = reg;
    // The register as a satellite holds the business day in a daily database; each of the next two writes finds it
    // replaced for a new day, as a rollover does.
    await page.evaluate(() => {
      const registry = window.__frame.composition.services.legacy.registry;
      registry.enableDaily();
      window.__replaceDailyOnWrite(registry, 2);
    });
    await page.click(".view-home .card:text-is('Satış')");
    await page.click('.table-card[data-table="Masa 2"]');
    await page.waitForSelector(".order-entry");
    await page.click(".oe-category:has-text('İçecek')");
    await page.click('.oe-product[data-product="Ayran"]');
    await page.click(".oe-actions button:text-is('Gönder')");
    const refused = "Masa 2: sipariş girişi başarısız: günün yerel veritabanı bu sırada yenilendi; kayıt yazılmadı, yeniden deneyin";
    // In the red error banner, not the blue note a sent order gets.
    await page.waitForFunction((t) => document.querySelector(".banner.alert-danger")?.textContent?.includes(t), refused, { timeout: 10_000 });
    assert.ok(await page.isVisible(".order-entry"), "the order entry closed on a refused send");
    assert.ok((await page.textContent(".order-entry")).includes("Ayran"), "the cart lost its line");
    await shot("order-entry-refused-send");

    // Sent again as a primary (the day's database retired into the master): it reaches the hub once.
    await page.evaluate(() => window.__frame.composition.services.legacy.registry.retireDaily());
    await page.click(".oe-actions button:text-is('Gönder')");
    await page.waitForSelector(".table-card", { timeout: 10_000 });
    let events = [];
    for (let i = 0; i < 200 && events.length < 2; i++) {
      const r = await hub.request(`/alldata/_all_docs?startkey=${encodeURIComponent('"check-event:"')}&endkey=${encodeURIComponent('"check-event:\uffff"')}`);
      events = (await r.json()).rows.map((row) => row.id);
      if (events.length < 2) await page.waitForTimeout(100);
    }
    assert.equal(events.length, 2, JSON.stringify(events));
    assert.deepEqual(reg.problems, []);
  });
});
