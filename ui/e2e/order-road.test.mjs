// The order road in Chromium on the register's root, as the primary of a real hub with its workers and two
// printers: "Satış" → "Masa 1" → three items → "Gönder" prints every line on the category's printer; the table's
// check is paid in cash with 200 TL ("Para Üstü" 76,55 TL) and closed, and every event is on the server.
// Screenshots go to $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { attachRegister, launch, missingPrerequisite, openFramePage, ORIGIN, REPO_ROOT, UI_ROOT } from "./harness.mjs";

const FAKE_PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const missing = missingPrerequisite() ?? hubdMissing() ?? (existsSync(FAKE_PRINTER) ? null : `${FAKE_PRINTER} yok`);
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const TENANT = "store-e2e";
const DAY = "business-day-event:dayopen0001";
// Stamped now, as a register stamps what it writes: the primary's page pulls the open day's documents by when they were made.
const STAMPED = new Date().toISOString();
const meta = { schemaVersion: 1, createdAt: STAMPED, updatedAt: STAMPED, deviceId: "device-1", tenantId: TENANT };

// Counts the tones the page plays: the new-order alert is one oscillator each.
const AUDIO_SPY = `window.__tones = 0; window.AudioContext = class { constructor() { this.currentTime = 0; this.destination = {}; }
  resume() { return Promise.resolve(); }
  createOscillator() { window.__tones++; return { frequency: {}, connect: (n) => n, start() {}, stop() {} }; }
  createGain() { return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect: (n) => n }; } };`;
const mpReceived = (n, platformOrderId, displayNo) => ({
  _id: `marketplace-event:mpreceived${n}e2e`, db_name: "marketplace_events", type: "marketplace_event", schemaVersion: 1, operationId: `mpreceived${n}e2e`,
  eventType: "marketplace_order_received", aggregateId: `mporder-${n}`, terminalId: "gateway", actorId: "getir", source: "cloud",
  occurredAt: new Date().toISOString(),
  payload: { connectionId: "conn-1", platform: "getir", platformOrderId, displayNo, totalKurus: 2750, paymentMethod: "online", paidOnPlatform: true, deliveryBy: "platform",
    items: [{ externalProductId: "x-ayran", externalName: "Ayran", productId: "p-ayran", quantity: 1, unitPriceKurus: 2750 }] },
});

function printer() {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-order-printer-"));
  const child = spawn(FAKE_PRINTER, ["--mode", "capture", "--host", "127.0.0.1", "--port", "0", "--dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
  const port = new Promise((resolve) =>
    createInterface({ input: child.stdout }).on("line", (line) => {
      const [word, a] = line.split(" ");
      if (word === "listening") resolve(Number(a));
    }),
  );
  const jobs = () => readdirSync(dir).filter((f) => /^job-\d+\.bin$/.test(f)).sort().map((f) => readFileSync(join(dir, f), "latin1"));
  const exited = new Promise((r) => child.once("exit", r));
  return { port, jobs, stop: async () => (child.kill("SIGTERM"), await exited, rmSync(dir, { recursive: true, force: true })) };
}

const product = (id, name, cat, priceKurus) => ({ _id: id, db_name: "products", cat_id: cat, type: 1, description: "", name, priceKurus, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta });
const category = (id, name, printerName, order) => ({ _id: id, db_name: "categories", type: "category", name, description: "", status: 1, printer: printerName, order, tags: "", ...meta });
const lanPrinter = (name, port) => ({ name, type: "LAN", note: "", device_port: `127.0.0.1:${port}`, mission: "" });
// Settings as a register stores them, so the page's own reads take them too.
const setting = (key, value) => ({ _id: `settings-${key}`, db_name: "settings", type: "settings", key, value, description: "", timestamp: Date.parse(meta.updatedAt), ...meta });

describe("order road", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  const printers = [];
  const cleanups = [];
  let shared;
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "order-road", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[order-road] screenshots in ${SHOTS}`);
    hub = await startHubd({ port: 0, args: ["--tenant", TENANT, "--workers"] });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    for (const p of printers) await p.stop();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  /** The root on a page of its own, as the primary's register, attached to the hub. */
  async function register(width) {
    const reg = await openFramePage(browser, { script, cleanups, viewport: { width, height: 800 }, initScript: AUDIO_SPY });
    await attachRegister(reg.page, hub, { tenant: TENANT });
    return reg;
  }
  /** From the home screen: "Satış" → "Masa 1", then each category's products into the cart. */
  async function orderAtMasa1(page, picks) {
    await page.click(".view-home .card:text-is('Satış')");
    await page.click('.table-card[data-table="Masa 1"]');
    await page.waitForSelector(".order-entry");
    for (const [category, products] of Object.entries(picks)) {
      await page.click(`.oe-category:has-text('${category}')`);
      for (const name of products) await page.click(`.oe-product[data-product="${name}"]`);
      if (category !== Object.keys(picks).at(-1)) await page.click("text=Kategorilere Dön");
    }
  }
  const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
  async function until(what, check) {
    for (let i = 0; i < 600; i++) {
      const v = await check();
      if (v) return v;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`gave up waiting for ${what}`);
  }
  const eventsOnHub = async () => {
    const r = await hub.request(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"check-event:"')}&endkey=${encodeURIComponent('"check-event:\uffff"')}`);
    return (await r.json()).rows.map((row) => row.doc);
  };

  it("sends three items from Masa 1 to both printers, takes 200 TL in cash and closes the check", async () => {
    const mutfak = printer();
    const bar = printer();
    printers.push(mutfak, bar);
    const [mp, bp] = [await mutfak.port, await bar.port];
    const docs = [
      { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
        conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
      { _id: "tbl-01", db_name: "tables", type: "table", name: "Masa 1", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta },
      { _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001", eventType: "business_day_opened",
        terminalId: "T1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" }, tenantId: TENANT },
      category("cat-grill", "Izgara", "Mutfak", 1),
      category("cat-drink", "İçecek", "Bar", 2),
      product("p-adana", "Adana Kebap", "cat-grill", 4500),
      product("p-sis", "Kuzu Sis", "cat-grill", 5095),
      product("p-ayran", "Ayran Buyuk", "cat-drink", 2750),
      setting("Printers", [lanPrinter("Mutfak", mp), lanPrinter("Bar", bp)]),
      setting("PrintAutomation", { autoPrintOrders: true, autoPrintPayments: false }),
    ];
    const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(saved.status, 201, await saved.text());

    const { page, problems } = await register(1280);
    await page.waitForFunction(() => window.__frame.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await orderAtMasa1(page, { Izgara: ["Adana Kebap", "Kuzu Sis"], İçecek: ["Ayran Buyuk"] });
    assert.equal(await page.textContent('[data-total="grand"]'), "123,45 TL");
    await shot(page, "order-entry");
    await page.click(".oe-actions button:text-is('Gönder')");
    await page.waitForSelector(".table-card");
    await until("every line on its printer", () => {
      const [m, b] = [mutfak.jobs().join(""), bar.jobs().join("")];
      return m.includes("Adana Kebap") && m.includes("Kuzu Sis") && b.includes("Ayran Buyuk");
    });
    assert.ok(!bar.jobs().join("").includes("Adana Kebap"), "a kitchen line went to the bar");

    await page.waitForFunction(() => document.querySelector('.table-card[data-table="Masa 1"]')?.textContent?.includes("123,45 TL"), null, { timeout: 30_000 });
    await page.click('.table-card[data-table="Masa 1"]');
    await page.waitForSelector(".oe-row-sent");
    await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
    await page.waitForSelector(".payment");
    for (const key of ["2", "0", "0"]) await page.click(`.pay-keypad button[data-key="${key}"]`);
    assert.equal(await page.textContent('[data-amount="change"]'), "76,55 TL");
    await shot(page, "payment");
    await page.click('.pay-methods button[data-method="cash"]');
    await page.waitForSelector(".pay-methods button:text-is('Hesabı Kapat')");
    await page.click(".pay-methods button:text-is('Hesabı Kapat')");
    await page.waitForSelector('.table-card[data-table="Masa 1"].table-card--free', { timeout: 30_000 });
    await shot(page, "dashboard-after-close");
    // The table → screen and category → grid steps were measured under their names.
    await page.click(".dash-tabs button[data-tab='tani']");
    const measured = await page.$$eval(".dashboard table tbody tr td:first-child", (cells) => cells.map((c) => c.textContent));
    assert.ok(measured.includes("B4 · Masa → sipariş ekranı") && measured.includes("B5 · Kategori → ürün grid"), JSON.stringify(measured));
    await shot(page, "dashboard-measurements");
    await page.click(".dash-tabs button[data-tab='masalar']");

    const events = await until("the close on the server", async () => {
      const all = await eventsOnHub();
      return all.some((e) => e.eventType === "ticket_closed") ? all : null;
    });
    const types = events.map((e) => e.eventType).sort();
    assert.deepEqual(types, ["payment_recorded", "ticket_closed", "ticket_line_added", "ticket_line_added", "ticket_line_added", "ticket_opened"]);
    assert.equal(events.find((e) => e.eventType === "payment_recorded").payload.amount, 12345);
    // Never both: the native worker wrote the tickets and their events; this desktop page wrote none.
    const deviceId = await page.evaluate(() => window.__frame.composition.services.deviceId);
    const kitchen = async (prefix) => (await (await hub.request(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent(`"${prefix}"`)}&endkey=${encodeURIComponent(`"${prefix}\uffff"`)}`)).json()).rows.map((r) => r.doc);
    const opening = events.find((e) => e.eventType === "ticket_opened").operationId.replace(/-open$/, "");
    assert.deepEqual((await kitchen("kitchen-ticket:")).map((t) => t._id).sort(), [`kitchen-ticket:pos-${opening}@Bar`, `kitchen-ticket:pos-${opening}@Mutfak`]);
    const kitchenEvents = await kitchen("kitchen-event:");
    assert.ok(kitchenEvents.length >= 2 && kitchenEvents.every((e) => e.kitchenDeviceId !== deviceId), JSON.stringify(kitchenEvents));
    assert.deepEqual(problems, []);
    shared = { page, mutfak, bar };
  });

  it("a sent line voided from order entry's dialog writes ticket_line_voided for that line (the dialog handed the controller no line)", async () => {
    const { page } = shared;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await orderAtMasa1(page, { Izgara: ["Adana Kebap"], İçecek: ["Ayran Buyuk"] });
    await page.click(".oe-actions button:text-is('Gönder')");
    await page.waitForSelector('.table-card[data-table="Masa 1"]:not(.table-card--free)', { timeout: 30_000 });
    await page.click('.table-card[data-table="Masa 1"]');
    await page.locator(".oe-row-sent", { hasText: "Ayran Buyuk" }).click();
    await page.click(".oe-actions button:text-is('İptal Et')");
    await page.getByRole("dialog", { name: "İptal Nedeni Seçiniz" }).locator(".choices button:text-is('Stokta Yok')").click();
    const voided = await until("the void on the server", async () => (await eventsOnHub()).find((e) => e.eventType === "ticket_line_voided"));
    const target = (await eventsOnHub()).find((e) => e._id === voided.payload.targetLineEventId);
    assert.deepEqual([target?.payload.productNameSnapshot, voided.payload.quantity, voided.payload.reason], ["Ayran Buyuk", 1, "Stokta Yok"]);
    await page.locator(".oe-row-sent", { hasText: "Ayran Buyuk" }).waitFor({ state: "detached" });
    // Masa 1 left free for the cases after.
    await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
    for (const key of ["4", "5"]) await page.click(`.pay-keypad button[data-key="${key}"]`);
    await page.click('.pay-methods button[data-method="cash"]');
    await page.click(".pay-methods button:text-is('Hesabı Kapat')");
    await page.waitForSelector('.table-card[data-table="Masa 1"].table-card--free', { timeout: 30_000 });
  });

  it("approves a QR order and closes its failed online payment as cash; a marketplace order alerts once and its accept opens a check on Paket Servis", async () => {
    const { page } = shared;
    const opening = { _id: "check-event:qrcheck-e2e01-open", type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: "qrcheck-e2e01-open",
      eventType: "ticket_opened", aggregateId: "check-qr-e2e", businessDayId: DAY, terminalId: "qr-menu", actorId: "qr-menu", occurredAt: new Date().toISOString(),
      payload: { tableId: "tbl-02", ownerId: "qr-menu", checkNo: "QR-1", channel: "table" }, channel: "table", tenantId: TENANT, locationId: TENANT, currency: "TRY" };
    const order = { _id: "order-e2e-1", db_name: "orders", type: "order", idempotencyKey: "k1", requestHash: "h1", checkId: "check-qr-e2e", participantId: "p-1",
      user: { id: "u1", name: "Deniz" }, status: "WAITING", orderType: "table", timestamp: Date.now(), ...meta,
      items: [{ lineId: "q-1", productId: "p-adana", name: "Adana Kebap", priceKurus: 4000, quantity: 1, timestamp: 1, status: 1, owner: "Deniz", note: "", extras: [], specName: "" }] };
    const intent = { _id: "intent-e2e-1", db_name: "menu_payment_intents", type: "menu_payment_intent", checkId: "check-qr-e2e", participantId: "p-1", commandId: "c1",
      requestHash: "h2", scope: { type: "ALL" }, orderIds: ["order-e2e-1"], lineIds: ["q-1"], amountKurus: 4000, discountKurus: 0, status: "FAILED", ...meta };
    const table2 = { _id: "tbl-02", db_name: "tables", type: "table", name: "Masa 2", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta };
    const seeded = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [table2, opening, order, intent, mpReceived(1, "G-1", "1041")] }) });
    const rows = await seeded.json();
    assert.equal(seeded.status, 201, JSON.stringify(rows));
    assert.ok(rows.every((r) => r.ok), JSON.stringify(rows));

    await page.click(".dash-tabs button[data-tab='siparisler']");
    await page.waitForSelector('.qr-order[data-order="order-e2e-1"]', { timeout: 30_000 });
    // The phone's price stands, and the card shows the catalogue's beside it.
    assert.equal((await page.textContent('.qr-order[data-order="order-e2e-1"] [data-mismatch]')).trim(), "Menü fiyatı farklı: 45,00 TL");
    await shot(page, "dashboard-qr-orders");
    await page.click('.qr-order[data-order="order-e2e-1"] button:text-is("Onayla")');
    const ticket = await until("the native worker's QR ticket", async () => {
      const r = await hub.request(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"kitchen-ticket:order-order-e2e-1"')}&endkey=${encodeURIComponent('"kitchen-ticket:order-order-e2e-1\uffff"')}`);
      return (await r.json()).rows[0]?.doc ?? null;
    });
    assert.equal(ticket.source, "QR");
    const deviceId = await page.evaluate(() => window.__frame.composition.services.deviceId);
    const events = await (await hub.request(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"kitchen-event:kitchen-ticket:order-order-e2e-1"')}&endkey=${encodeURIComponent('"kitchen-event:kitchen-ticket:order-order-e2e-1\uffff"')}`)).json();
    assert.ok(events.rows.every((r) => r.doc.kitchenDeviceId !== deviceId));

    await page.click(".dash-tabs button[data-tab='odemeler']");
    await page.click('[data-intent="intent-e2e-1"] button:text-is("Nakit Olarak Kapat")');
    await page.waitForSelector('[data-intent="intent-e2e-1"] >> text=Nakit ile kapatıldı', { timeout: 30_000 });
    await shot(page, "dashboard-payments");
    await until("the cash payment on the server", async () => (await eventsOnHub()).some((e) => e.aggregateId === "check-qr-e2e" && e.eventType === "payment_recorded" && e.payload.method === "cash"));

    // The first marketplace list only remembered order 1041; 1042 arrives later and alerts once.
    await page.click(".dash-tabs button[data-tab='pazaryeri']");
    await page.waitForSelector('[data-marketplace="mporder-1"]', { timeout: 30_000 });
    const tonesBefore = await page.evaluate(() => window.__tones);
    const later = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [mpReceived(2, "G-2", "1042")] }) });
    assert.equal(later.status, 201);
    await page.waitForSelector('[data-marketplace="mporder-2"]', { timeout: 30_000 });
    await page.waitForFunction((n) => window.__tones === n + 1, tonesBefore, { timeout: 10_000 });
    assert.equal(tonesBefore, 0);
    await page.click('[data-marketplace="mporder-2"] button:text-is("Kabul et")');
    await page.waitForSelector('[data-marketplace="mporder-2"] >> text=Kabul edildi', { timeout: 30_000 });
    await shot(page, "dashboard-marketplace");
    const mpOpen = await until("the marketplace check on the server", async () => (await eventsOnHub()).find((e) => e.eventType === "ticket_opened" && e.aggregateId.startsWith("check-mp-")));
    const takeaway = (await (await hub.request(`/alldata/${encodeURIComponent(mpOpen.payload.tableId)}`)).json()).name;
    assert.equal(takeaway, "Paket Servis");
    assert.equal(mpOpen.payload.channel, "marketplace");
    assert.equal(await page.evaluate(() => window.__tones), 1);
  });

  it("two registers accepting one marketplace order at once leave one check-mp-… with its line once", async () => {
    const { page } = shared;
    const second = (await register(1280)).page;
    for (const p of [page, second]) {
      await p.evaluate(() => window.__frame.shellUi.shell.setViewState("dashboard"));
      await p.click(".dash-tabs button[data-tab='pazaryeri']");
    }
    const sent = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [mpReceived(3, "G-3", "1043")] }) });
    assert.equal(sent.status, 201);
    const card = '[data-marketplace="mporder-3"]';
    for (const p of [page, second]) await p.waitForSelector(`${card} button:text-is("Kabul et")`, { timeout: 30_000 });
    await Promise.all([page, second].map((p) => p.click(`${card} button:text-is("Kabul et")`)));
    for (const p of [page, second]) await p.waitForSelector(`${card} >> text=Kabul edildi`, { timeout: 30_000 });
    const ofOrder = async () => {
      const all = await eventsOnHub();
      const opened = all.filter((e) => e.eventType === "ticket_opened" && e.payload.marketplaceOrderId === "mporder-3");
      return { all, opened };
    };
    const { all, opened } = await until("the second order's check on the server", async () => {
      const r = await ofOrder();
      return r.opened.length > 0 && r.all.some((e) => e.eventType === "ticket_line_added" && e.aggregateId === r.opened[0].aggregateId) ? r : null;
    });
    assert.equal(opened.length, 1);
    const checkId = opened[0].aggregateId;
    assert.match(checkId, /^check-mp-[0-9a-f]{32}$/);
    assert.equal(all.filter((e) => e.aggregateId === checkId && e.eventType === "ticket_line_added").length, 1);
    // Both registers wrote under the same ids, so their writes met on the same documents: one opening, one line.
    assert.deepEqual(all.filter((e) => e.aggregateId === checkId).map((e) => e.operationId.replace(/^mp[0-9a-f]+/, "")).sort(), ["-line-0", "-open"]);
    await shot(second, "dashboard-marketplace-second-register");
  });

  it("pairs a kitchen display on the LAN: the hub's code has the display's shape, and a revoke answers 204", async () => {
    const { page } = shared;
    const code = await page.evaluate(async () => {
      const lan = window.__frame.shellUi.ui.kitchenLanUi;
      await lan.generateCode();
      return { code: lan.code.get()?.code ?? null, countdown: lan.countdown, error: lan.error.get() };
    });
    assert.match(code.code ?? "", /^[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$/, JSON.stringify(code));
    assert.equal(code.countdown, "10:00");
    const claimed = await fetch(`${hub.url}/_tezgaro/kitchen/pair`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code: code.code, deviceName: "Izgara" }) });
    assert.equal(claimed.status, 200);
    const { deviceId } = await claimed.json();
    // The register lists the display and revokes it; the hub answers the revoke with 204, which the client requires.
    const revoked = await page.evaluate(async (id) => {
      const lan = window.__frame.shellUi.ui.kitchenLanUi;
      await lan.refresh();
      const device = lan.devices.get().find((d) => d.deviceId === id);
      if (!device) return { listed: false };
      lan.requestRevoke(device);
      await lan.confirmRevoke();
      return { listed: true, error: lan.error.get(), left: lan.devices.get().map((d) => d.deviceId) };
    }, deviceId);
    assert.deepEqual(revoked, { listed: true, error: null, left: [] });
    const listed = await (await hub.request("/_tezgaro/kitchen/devices")).text();
    assert.ok(!listed.includes(deviceId), listed);

    // Open on the LAN, the kitchen page shows the QR image of the coded link.
    await page.evaluate(() => {
      const shell = window.__frame.shellUi.shell;
      shell.session.set({ ...shell.session.get(), nodeInfo: { ip: "198.18.0.1", port: 5984, lan_exposed: true } });
      shell.setViewState("settings");
    });
    await page.click('[data-tile="13"]');
    await page.click("[data-lan-code]");
    await page.waitForFunction((old) => { const shown = document.querySelector("[data-code]")?.textContent; return shown && shown !== old; }, code.code, { timeout: 30_000 });
    const qr = page.locator('img[data-lan-qr][alt="Kodlu mutfak ekranı adresinin QR kodu"]');
    await qr.waitFor({ timeout: 30_000 });
    assert.deepEqual(await qr.evaluate((img) => [img.naturalWidth, img.naturalHeight, img.src.slice(0, 22)]), [320, 320, "data:image/png;base64,"]);
    // A second code replaces the first in the link as well.
    assert.equal(await page.textContent("[data-link]"), `http://198.18.0.1:5984/kitchen/#kod=${await page.textContent("[data-code]")}`);
    await shot(page, "settings-kitchen-lan-qr");
  });

  it("shows the table's QR code in its dialog and prints it as an image on the first printer", async () => {
    const { page, mutfak } = shared;
    const info = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [setting("RestaurantInfo", { slug: "ornek-lokanta", tableQrSigs: { "tbl-01": "imza1" } })] }) });
    assert.equal(info.status, 201, await info.text());
    await page.waitForFunction(async () => (await window.__frame.composition.services.generalSettings.getRestaurantInfo()).slug === "ornek-lokanta", null, { timeout: 30_000 });
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("dashboard"));
    await page.click(".dash-tabs button[data-tab='masalar']");
    await page.click('.table-card[data-table="Masa 1"]');
    await page.waitForSelector(".order-entry");
    await page.click("button:text-is('QR Yazdır')");
    const image = page.locator('[data-qr-card] img[data-qr-image][alt="Masa QR kodu"]');
    await image.waitFor({ timeout: 30_000 });
    assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [256, 256]);
    assert.match(await page.inputValue('[data-qr-card] input[aria-label="QR adresi"]'), /\/ornek-lokanta\/table\/tbl-01\?s=imza1$/);
    await shot(page, "table-qr-dialog");
    const before = mutfak.jobs().length;
    await page.click(".modal-footer-tz button:text-is('Yazdır')");
    const card = await until("the QR card on the first printer", () => mutfak.jobs().slice(before).find((j) => j.includes("ornek-lokanta")));
    // GS v 0 with 32 bytes a row: the 256-dot image, not the text-only card.
    assert.ok(card.includes("\x1dv0\x00\x20\x00"), JSON.stringify(card.slice(0, 80)));
    await page.click(".modal-footer-tz button:text-is('Kapat')");
    await page.click("button:text-is('Geri Dön')");
    await page.waitForSelector(".table-card");
  });

  it("the dashboard: saved customers in the quick check, the marketplace store switch, the narrow tab bar's mark", async () => {
    const { page } = shared;
    const seeded = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [
      { _id: "cust-ayse", db_name: "customers", name: "Ayşe", surname: "Kaya", phone_number: 5321234567, address: "", picture: "", type: 0, timestamp: 1, ...meta },
      { _id: "mp-presence-getir", db_name: "marketplace_presence", type: "marketplace_presence", connectionId: "conn-1", platform: "getir", kind: "probe", nonce: "0123456789abcdef", issuedAt: meta.createdAt, ...meta },
    ] }) });
    assert.equal(seeded.status, 201, await seeded.text());
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("dashboard"));
    await page.waitForFunction(() => window.__frame.shellUi.ui.customersUi.customers.get().some((c) => c._id === "cust-ayse"), null, { timeout: 30_000 });
    await page.click(".dash-side-card:text-is('Hızlı Hesap')");
    await page.fill("#quick-name", "ka");
    await page.waitForSelector("[data-suggestions] button:has-text('Ayşe Kaya')");
    assert.equal((await page.textContent("[data-suggestions] button")).trim(), "Ayşe Kaya …4567");
    await shot(page, "dashboard-quick-check-suggestions");
    // A new name is saved with its last word as the surname, and the check opens for the whole name.
    await page.fill("#quick-name", "Ali Veli Can");
    await page.waitForSelector("text=Kayıtlı müşteri bulunamadı; yeni müşteri olarak açılır.");
    await page.click("button:text-is('Müşteriyi Kaydet ve Hesabı Aç')");
    await page.waitForSelector(".order-entry");
    assert.match(await page.textContent(".order-entry"), /Hızlı Satış \(Ali Veli Can\)/);
    const saved = await until("the new customer on the hub", async () => (await (await hub.request("/alldata/_all_docs?include_docs=true")).json()).rows.map((r) => r.doc).find((d) => d.db_name === "customers" && d.surname === "Can"));
    assert.deepEqual([saved.name, saved.surname], ["Ali Veli", "Can"]);
    await page.click("button:text-is('Geri Dön')");
    await page.waitForSelector(".dash-tabs");

    await page.click(".dash-tabs button[data-tab='pazaryeri']");
    await page.click("button:text-is('Pazaryerlerinde satışı kapat')");
    const closed = await until("the availability event on the hub", async () => (await (await hub.request(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"marketplace-event:"')}&endkey=${encodeURIComponent('"marketplace-event:\uffff"')}`)).json()).rows.map((r) => r.doc).find((e) => e.eventType === "marketplace_availability_changed"));
    assert.deepEqual([closed.aggregateId, closed.payload], ["availability:getir", { platform: "getir", scope: "store", open: false, reason: "manual" }]);

    // At phone width the tabs scroll; the bar marks those on the right and brings the chosen one into view.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.click(".dash-tabs button[data-tab='masalar']");
    await page.evaluate(() => (document.querySelector(".dash-tabs").scrollLeft = 0));
    await page.waitForSelector(".dash-tabs-wrap.more-right .dash-tabs-more");
    await shot(page, "dashboard-narrow-tabs");
    await page.evaluate(() => document.querySelector(".dash-tabs button[data-tab='tani']").click());
    await page.waitForFunction(() => { const bar = document.querySelector(".dash-tabs"); const tab = bar.querySelector("[data-tab='tani']"); return bar.scrollLeft > 0 && tab.offsetLeft + tab.offsetWidth <= bar.scrollLeft + bar.clientWidth; });
    await page.waitForSelector(".dash-tabs-wrap:not(.more-right)");
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.click(".dash-tabs button[data-tab='masalar']");
  });

  it("two browser primaries dispatch one send: its kitchen-ticket:pos-{attempt}@Bar is written once", async () => {
    // A hub without the native workers stands in for the cloud database, as for a register in a browser.
    const webHub = await startHubd({ port: 0, args: ["--tenant", TENANT] });
    cleanups.push(() => webHub.close());
    const docs = [
      { _id: "tbl-01", db_name: "tables", type: "table", name: "Masa 1", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta },
      { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
        conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
      { _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001", eventType: "business_day_opened",
        terminalId: "T1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" } },
      category("cat-grill", "Izgara", "Mutfak", 1),
      category("cat-drink", "İçecek", "Bar", 2),
      product("p-adana", "Adana Kebap", "cat-grill", 4500),
      product("p-ayran", "Ayran Buyuk", "cat-drink", 2750),
      setting("Printers", [lanPrinter("Mutfak", 9), lanPrinter("Bar", 9)]),
      setting("PrintAutomation", { autoPrintOrders: false, autoPrintPayments: false }),
    ];
    const saved = await webHub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(saved.status, 201, await saved.text());
    // Each page is a browser register signed in to the cloud platform, whose database is this hub.
    const platform = await startFakePlatform({ origin: ORIGIN, upstream: { url: `${webHub.url}/alldata`, headers: { "x-pairing-key": webHub.secret } } });
    cleanups.push(() => platform.close());
    const webScript = await bundle(join(UI_ROOT, "e2e", "fixtures", "end-of-day-entry.ts"), "order-road-web", { svelte: true });
    cleanups.push(() => rmSync(dirname(webScript), { recursive: true, force: true }));
    const pages = [];
    for (const n of [1, 2]) {
      const device = { id: `pd-web-${n}`, locationId: TENANT, organizationId: "org-e2e", kind: "main", name: `Tarayıcı ${n}` };
      const token = platform.addDevice(device);
      const { page, problems } = await openFramePage(browser, { script: webScript, cleanups, shell: false, initScript: `window.__platformBase = ${JSON.stringify(platform.url)};` });
      await page.evaluate(async ({ token, device, tenant }) => {
        const { composition, shellUi } = window.__day;
        const s = composition.services;
        await composition.secure.write("platform_device_token", token);
        await composition.secure.write("platform_device", JSON.stringify({ device }));
        s.cloudSync.start();
        const target = await s.cloudSync.waitForTarget(20_000);
        s.legacy.setTenantId(tenant);
        s.legacy.setOrganizationId("org-e2e");
        await s.legacy.attach({ role: "primary", baseUrl: target, pairingKey: null });
        // The register's session as the browser's primary, which is what lets its dispatcher run.
        shellUi.shell.session.set({ role: "primary", nodeInfo: null, upstream: null, baseUrl: target, pairingKey: null });
      }, { token, device, tenant: TENANT });
      assert.equal(await page.evaluate(() => window.__day.composition.services.runtime), "web");
      await page.waitForFunction(() => window.__day.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
      pages.push({ page, problems });
    }
    const [a, b] = pages.map((p) => p.page);
    await a.evaluate(() => window.__day.shellUi.shell.setViewState("home"));
    await orderAtMasa1(a, { Izgara: ["Adana Kebap"], İçecek: ["Ayran Buyuk"] });
    await a.click(".oe-actions button:text-is('Gönder')");
    const hubDocs = async (prefix) => (await (await webHub.request(`/alldata/_all_docs?include_docs=true&conflicts=true&startkey=${encodeURIComponent(`"${prefix}"`)}&endkey=${encodeURIComponent(`"${prefix}\uffff"`)}`)).json()).rows.map((r) => r.doc);
    const opening = await until("the send on the hub", async () => (await hubDocs("check-event:")).find((e) => e.eventType === "ticket_opened"));
    const attempt = opening.operationId.replace(/-open$/, "");
    const barId = `kitchen-ticket:pos-${attempt}@Bar`;
    const dispatchedId = `kitchen-event:${barId}:DISPATCHED:1`;
    await until("both tickets and their dispatch on the hub", async () => {
      const ids = [...(await hubDocs("kitchen-ticket:")), ...(await hubDocs("kitchen-event:"))].map((d) => d._id);
      return [barId, `kitchen-ticket:pos-${attempt}@Mutfak`, dispatchedId].every((id) => ids.includes(id));
    });
    // The second page has the send, the ticket and its dispatch in its own store, and its dispatcher is idle.
    const settled = (ids) => b.evaluate(async (ids) => {
      const { services } = window.__day.composition;
      const master = services.legacy.registry.master;
      const docs = await Promise.all(ids.map((id) => master.get(id, { conflicts: true }).catch(() => null)));
      return services.kitchenDispatch.running === null && docs.every(Boolean) ? docs.map((d) => ({ _id: d._id, _rev: d._rev, _conflicts: d._conflicts })) : null;
    }, ids);
    const seenByB = await until("the ticket on the second page", () => settled([barId, dispatchedId]));
    for (const doc of seenByB) assert.equal(doc._conflicts, undefined, `${doc._id}: ${JSON.stringify(doc._conflicts)}`);
    const onHub = [...(await hubDocs(barId)), ...(await hubDocs(dispatchedId))];
    assert.deepEqual(onHub.map((d) => [d._id, d._rev.split("-")[0], d._conflicts]), [[barId, "1", undefined], [dispatchedId, "1", undefined]]);
    assert.deepEqual(seenByB.map((d) => d._rev), onHub.map((d) => d._rev));
    assert.deepEqual((await hubDocs("kitchen-ticket:")).map((t) => t._id).sort(), [barId, `kitchen-ticket:pos-${attempt}@Mutfak`]);
    for (const p of pages) assert.deepEqual(p.problems, []);
  });
});

if (missing) console.log(`[e2e] order-road atlandı: ${missing}`);
