// The table views in Chromium on the register's root, on a primary session with the real hub: after the first
// sync the system floor and its two tables exist and no card shows them; a check opened on a second page pulses
// its card once and shows its total; the plan at 800 px is scaled and never below the touch floor. Screenshots
// go to $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { themeSheet } from "../scripts/themes.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { attachRegister, launch, missingPrerequisite, openFramePage, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const TENANT = "store-e2e";
const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: TENANT };
const COLUMNS = 12;
const table = (i) => ({
  _id: `tbl-${String(i).padStart(2, "0")}`, db_name: "tables", type: "table", name: `Masa ${i}`, floor_id: "floor-salon", capacity: 4,
  description: "", status: 1, timestamp: 1, customers: [],
  position: { x: (i - 1) % COLUMNS * 110, y: Math.floor((i - 1) / COLUMNS) * 90, width: 100, height: 75 }, ...meta,
});
const DAY = "business-day-event:dayopen0001";

describe("table views", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  const cleanups = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "table-views-entry.ts"), "table-views", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[table-views] screenshots in ${SHOTS}`);
    hub = await startHubd();
    const docs = [
      { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
        conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
      ...Array.from({ length: 40 }, (_, i) => table(i + 1)),
      { _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
        eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" } },
    ];
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(r.status, 201, await r.text());
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  /** The root on a page of its own, as the primary's register, attached to the hub. */
  async function register(width) {
    const animate = themeSheet("animate.css/animate.min.css");
    const reg = await openFramePage(browser, {
      script, cleanups, viewport: { width, height: 700 },
      head: '<link rel="stylesheet" href="/animate.css">',
      files: { "/animate.css": { contentType: "text/css", body: animate } },
    });
    await attachRegister(reg.page, hub, { tenant: TENANT });
    return reg;
  }
  const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
  const systemTables = async () => {
    const r = await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: { $in: ["floors", "tables"] } }, limit: 1000 }) });
    const { docs } = await r.json();
    const sanal = docs.find((d) => d.db_name === "floors" && d.name === "Sanal");
    return { sanal, tables: docs.filter((d) => d.db_name === "tables" && sanal && d.floor_id === sanal._id).map((d) => d.name).sort() };
  };

  let first;
  it("after the first sync the primary has made Sanal and its two tables, and no card shows them", async () => {
    first = await register(1200);
    const { page } = first;
    let found = await systemTables();
    for (let i = 0; i < 200 && found.tables.length < 2; i++) {
      await page.waitForTimeout(100);
      found = await systemTables();
    }
    assert.ok(found.sanal, "Sanal yok");
    assert.deepEqual(found.tables, ["Hızlı Satış", "Paket Servis"]);
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("dashboard"));
    await page.waitForFunction(() => document.querySelectorAll(".table-card").length === 40, null, { timeout: 60_000 });
    assert.equal(await page.locator(".table-card", { hasText: "Hızlı Satış" }).count(), 0);
    assert.equal(await page.locator(".table-card", { hasText: "Paket Servis" }).count(), 0);
    assert.equal(await page.locator(".toolbar button, .dash-side button", { hasText: "Sanal" }).count(), 0);
    // The side column chooses the floor: "Tüm Masalar" first and chosen, then the visible floors.
    const side = await page.locator(".dash-side button[data-floor]").allTextContents();
    assert.equal(side[0], "Tüm Masalar");
    assert.ok(side.length >= 2, side.join(", "));
    assert.equal(await page.locator(".dash-side button[data-floor=all].chosen").count(), 1);
    assert.equal(await page.getAttribute(".toolbar input[type=search]", "placeholder"), "Masa Ara...");
    await shot(page, "table-grid");
  });

  it("a check opened on a second page pulses its card once and shows its total", async () => {
    const { page } = first;
    const second = await register(1000);
    const card = page.locator('.table-card[data-table="Masa 7"]');
    assert.match(await card.getAttribute("class"), /table-card--free/);
    // Watch the card's class from the first page on: it must pulse once, then stay green without the pulse.
    await page.evaluate(() => {
      window.__pulses = 0;
      new MutationObserver(() => {
        const el = document.querySelector('.table-card[data-table="Masa 7"]');
        const pulsing = el?.classList.contains("pulse") ?? false;
        if (pulsing && !window.__pulsing) window.__pulses++;
        window.__pulsing = pulsing;
      }).observe(document.querySelector(".table-grid"), { subtree: true, attributes: true, attributeFilter: ["class"] });
    });
    await second.page.waitForFunction(() => window.__frame.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
    const result = await second.page.evaluate(() =>
      window.__frame.composition.services.orderEntry.confirmOrder({ _id: "tbl-07", name: "Masa 7" }, null,
        [{ id: "p1", name: "Adana Kebap", priceKurus: 25000, tax_value: 10 }, { id: "p2", name: "Ayran", priceKurus: 3000, tax_value: 10 }], "Ali"),
    );
    assert.equal(result.ok, true, result.message);
    await page.waitForFunction(() => window.__pulses === 1, null, { timeout: 60_000 });
    await shot(page, "table-grid-pulse");
    await page.waitForFunction(() => {
      const el = document.querySelector('.table-card[data-table="Masa 7"]');
      return el && !el.classList.contains("pulse") && el.classList.contains("table-card--occupied");
    }, null, { timeout: 10_000 });
    assert.match(await card.textContent(), /280,00 TL/);
    assert.equal(await page.evaluate(() => window.__pulses), 1);
    await shot(page, "table-grid-occupied");
  });

  it("the plan at 800 px is scaled and never below the touch floor", async () => {
    const { page } = await register(800);
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("dashboard"));
    await page.click(".dash-tabs button[data-tab=kroki]");
    // The "Kroki" tab is the plan itself, not the card grid behind a second toggle.
    await page.waitForSelector(".plan .plan-table");
    assert.equal(await page.locator(".table-grid").count(), 0);
    const plan = await page.evaluate(() => {
      const el = document.querySelector(".plan");
      const boxes = [...document.querySelectorAll(".plan-table")].map((t) => t.getBoundingClientRect());
      return { scale: Number(el.dataset.scale), scaled: el.classList.contains("scaled"), count: boxes.length, least: Math.min(...boxes.map((b) => Math.min(b.width, b.height))) };
    });
    assert.equal(plan.count, 40);
    assert.equal(plan.scaled, true);
    assert.ok(plan.scale < 1 && plan.scale >= 44 / 75, `ölçek ${plan.scale}`);
    assert.ok(plan.least >= 44 - 0.01, `en küçük kenar ${plan.least}`);
    await shot(page, "floor-plan-800");
  });

  it("the card-charge dialog shows a declined card with Tekrar Dene, and an unknown cancel until Anladım, Kapat", async () => {
    const { page } = first;
    await page.evaluate(() => {
      const { composition, shellUi } = window.__frame;
      const { CardChargeDialog, terminalText, userText } = window.__cardCharge;
      window.__chargeCalls = [];
      let charges = 0;
      const dialog = new CardChargeDialog({ amountKurus: 28000, tableLabel: "Masa 7" }, {
        charge: async (_r, onOrder) => {
          charges++;
          onOrder("inpos-order-1");
          if (charges === 1) return { status: "declined", orderId: "inpos-order-1" };
          return new Promise(() => undefined);
        },
        cancelOrder: async () => ({ status: "race_unknown", reason: "terminal yanıt vermedi" }),
        approved: () => window.__chargeCalls.push("approved"),
        bypass: (reason) => window.__chargeCalls.push(`bypass:${reason}`),
        cancel: () => window.__chargeCalls.push("cancel"),
        close: () => (window.__chargeCalls.push("close"), shellUi.ui.cardChargeUi.set(null)),
      }, { timers: composition.timers, describe: (e, c) => userText(e, c), terminalText, log: { warn: () => undefined } });
      shellUi.ui.cardChargeUi.set(dialog);
    });
    await page.waitForSelector(".charge-dialog >> text=Kart reddedildi.");
    assert.equal(await page.locator(".charge-dialog button", { hasText: "Tekrar Dene" }).count(), 1);
    assert.match(await page.textContent(".charge-dialog"), /Terminal Ödeme Onayı[\s\S]*280,00 TL[\s\S]*Masa 7[\s\S]*Kalan süre: \d+s/);
    await shot(page, "card-charge-declined");
    await page.click(".charge-dialog button:text-is('Tekrar Dene')");
    await page.waitForSelector(".charge-dialog >> text=Terminal cevabı bekleniyor…");
    await page.click(".charge-dialog button:text-is('İptal')");
    await page.waitForSelector(".charge-dialog button:text-is('Anladım, Kapat')");
    assert.match(await page.textContent(".charge-dialog"), /Kartın çekilmiş olma ihtimali var/);
    assert.deepEqual(await page.evaluate(() => window.__chargeCalls), []);
    await shot(page, "card-charge-unknown");
    await page.click(".charge-dialog button:text-is('Anladım, Kapat')");
    await page.waitForSelector(".charge-dialog", { state: "detached" });
    assert.deepEqual(await page.evaluate(() => window.__chargeCalls), ["cancel", "close"]);
  });
});

if (missing) console.log(`[e2e] table-views atlandı: ${missing}`);
