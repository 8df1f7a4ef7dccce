// The screens' own words at 1366×768 in Chromium on the register's root, as the primary of a real hub: the
// dashboard's side column and its floor plan tab, order entry's header with the check's age, the Z report's tips
// and later refunds, the general settings' update line and the diagnostics page's headings. A screenshot of each.
import assert from "node:assert/strict";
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
const floor = (id, name) => ({ _id: id, db_name: "floors", type: "floor", name, description: "", status: 1, timestamp: 1, special: 0,
  conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta });
const table = (id, name, floorId) => ({ _id: id, db_name: "tables", type: "table", name, floor_id: floorId, capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta });
const yesterday = Date.now() - 86_400_000;
// A past day's summary as the day close writes it, with tips and a refund recorded after the day.
const endDay = {
  _id: "endday:bd-yesterday", db_name: "endday", type: "endday", timestamp: yesterday, data_file: String(yesterday + 3_600_000), businessDayId: "bd-yesterday", owner: "Ayşe",
  total_income_kurus: 125000, cash_total_kurus: 50000, card_total_kurus: 75000, coupon_total_kurus: 0, free_total_kurus: 0, canceled_total_kurus: 0,
  discount_total_kurus: 0, check_count: 6, incomes_kurus: 0, outcomes_kurus: 0, customers: { male: 0, female: 0 }, is_synchronized: false,
  cashbox_categories: [],
  tips: { cashKurus: 2000, cardKurus: 1500, onlineKurus: 500, entries: [{ checkNo: "12", paymentId: "pay-1", method: "cash", amountKurus: 2000, at: new Date(yesterday).toISOString() }] },
  payment_notices: [
    { paymentId: "menu-payment-intent:pi-7", kind: "chargeback", amountKurus: 12000, note: "banka itirazı", recordedAt: STAMPED },
    { paymentId: "menu-payment-intent:pi-8", kind: "refund", amountKurus: 4550, recordedAt: STAMPED },
  ],
  ...meta,
};

describe("the screens' texts at 1366×768", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  let page;
  const cleanups = [];
  const shot = (name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "screen-texts", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[screen-texts] screenshots in ${SHOTS}`);
    hub = await startHubd({ port: 0, args: ["--tenant", TENANT, "--workers"] });
    const docs = [
      floor("floor-salon", "Salon"),
      floor("floor-bahce", "Bahçe"),
      ...Array.from({ length: 6 }, (_, i) => table(`tbl-s${i + 1}`, `Masa ${i + 1}`, "floor-salon")),
      ...Array.from({ length: 4 }, (_, i) => table(`tbl-b${i + 1}`, `Bahçe ${i + 1}`, "floor-bahce")),
      { _id: "business-day-event:dayopen0001", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
        eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: STAMPED, payload: { label: "bugün" }, tenantId: TENANT },
      { _id: "p-ayran", db_name: "products", cat_id: "cat-drink", type: 1, description: "", name: "Ayran", priceKurus: 3000, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta },
      { _id: "cat-drink", db_name: "categories", type: "category", name: "İçecek", description: "", status: 1, printer: "", order: 1, tags: "", ...meta },
      endDay,
    ];
    const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(saved.status, 201, await saved.text());
    // Developer mode on, so that the settings list the diagnostics page.
    ({ page } = await openFramePage(browser, { script, cleanups, viewport: { width: 1366, height: 768 }, initScript: 'localStorage.setItem("tezgaro_dev_mode", "1");' }));
    await attachRegister(page, hub, { tenant: TENANT });
    await page.waitForFunction(() => window.__frame.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("without a session the navigation bar offers \"Cihazı Sıfırla\" beside the logo, and no \"Çıkış\"", async () => {
    const { page: bare } = await openFramePage(browser, { script, cleanups, viewport: { width: 1366, height: 768 } });
    await bare.evaluate(() => window.__frame.shellUi.shell.viewState.set("home"));
    await bare.waitForSelector("nav.navbar-tz");
    assert.equal(await bare.locator("nav.navbar-tz button", { hasText: "Cihazı Sıfırla" }).count(), 1);
    assert.equal(await bare.locator("nav.navbar-tz button", { hasText: "Çıkış" }).count(), 0);
    assert.equal(await bare.getAttribute("nav.navbar-tz .brand img", "alt"), "Tezgaro POS");
    await bare.screenshot({ path: join(SHOTS, "navbar-no-session.png") });
    await bare.click("nav.navbar-tz button:text-is('Cihazı Sıfırla')");
    await bare.waitForSelector("[role=alertdialog]");
    await bare.screenshot({ path: join(SHOTS, "navbar-reset-confirm.png") });
  });

  it("the dashboard chooses floors in its side column and shows the plan itself on \"Kroki\"", async () => {
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("dashboard"));
    await page.waitForFunction(() => document.querySelectorAll(".table-card").length === 10, null, { timeout: 60_000 });
    assert.deepEqual(await page.locator(".dash-side button[data-floor]").allTextContents(), ["Tüm Masalar", "Bahçe", "Salon"]);
    assert.equal(await page.getAttribute(".toolbar input[type=search]", "placeholder"), "Masa Ara...");
    assert.match(await page.textContent("[data-sync-status]"), /^Senkronizasyon: /);
    await page.click(".dash-side button[data-floor=floor-bahce]");
    await page.waitForFunction(() => document.querySelectorAll(".table-card").length === 4);
    assert.equal(await page.locator(".dash-side button.chosen").textContent(), "Bahçe");
    await shot("dashboard-floor-bahce");
    await page.click(".dash-side button[data-floor=all]");
    await page.click(".dash-tabs button[data-tab=kroki]");
    await page.waitForSelector(".plan .plan-table");
    assert.equal(await page.locator(".table-grid").count(), 0);
    assert.equal(await page.locator(".toolbar button", { hasText: "Masalar" }).count(), 0);
    await shot("dashboard-kroki");
    await page.click(".dash-tabs button[data-tab=masalar]");
  });

  it("order entry's header tells the check's age beside the table", async () => {
    const sent = await page.evaluate(() =>
      window.__frame.composition.services.orderEntry.confirmOrder({ _id: "tbl-s2", name: "Masa 2" }, null, [{ id: "p-ayran", name: "Ayran", priceKurus: 3000, tax_value: 10 }], "Ali"),
    );
    assert.equal(sent.ok, true, sent.message);
    await page.waitForFunction(() => document.querySelector('.table-card[data-table="Masa 2"]')?.classList.contains("table-card--occupied"), null, { timeout: 30_000 });
    await page.click('.table-card[data-table="Masa 2"]');
    await page.waitForSelector(".order-entry .oe-header [data-last-event]");
    assert.equal((await page.textContent(".oe-header [data-last-event]")).trim(), "Az önce");
    assert.equal((await page.textContent(".oe-header .oe-table")).trim(), "Masa 2");
    await shot("order-entry-header-age");
    await page.click(".oe-header button:text-is('Geri Dön')");
  });

  it("the Z report's general tab shows the tips outside the turnover and the refunds after the day", async () => {
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("end-day"));
    await page.waitForSelector(".view-end-day tr[data-endday]", { timeout: 30_000 });
    await page.click(".view-end-day tr[data-endday]");
    await page.waitForSelector("[data-z-tips]");
    assert.equal(await page.textContent("[data-z-tips]"), "Bahşişler (ciroya dahil değil) — Nakit 20,00 TL · Kart 15,00 TL · Online 5,00 TL");
    const notices = await page.textContent("[data-z-payment-notices]");
    assert.match(notices, /Sonradan iade edilen online ödemeler \(gün rakamları değişmedi\):/);
    assert.match(notices, /Ters ibraz · menu-payment-intent:pi-7 · 120,00 TL · banka itirazı/);
    assert.match(notices, /İade · menu-payment-intent:pi-8 · 45,50 TL/);
    await shot("end-day-z-general");
    await page.keyboard.press("Escape");
  });

  it("the general settings' account tab and the diagnostics page read in their own words", async () => {
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.click('.view-settings [data-tile="9"]');
    await page.click("text=Hesap");
    await page.waitForSelector("[data-update-line]");
    assert.equal(await page.textContent("[data-update-line]"), "Yazılım Güncellemesi: Uygulama açılışta otomatik kontrol edilir, isterseniz şimdi de kontrol edebilirsiniz.");
    // The check waits for the test's answer: while it runs the button says so and is disabled; with no offer the
    // page then says the application is current.
    await page.evaluate(() => {
      const u = window.__frame.composition.services.updateUi;
      u.o.source.check = () => new Promise((resolve) => (window.__answerCheck = resolve));
    });
    await page.click("[data-update-check]");
    await page.waitForFunction(() => document.querySelector("[data-update-check]")?.textContent.trim() === "Kontrol Ediliyor…");
    assert.equal(await page.isDisabled("[data-update-check]"), true);
    await shot("settings-account-checking");
    await page.evaluate(() => window.__answerCheck(null));
    await page.waitForFunction(() => document.querySelector("[data-update-line]")?.textContent === "Yazılım Güncellemesi: Uygulama güncel.");
    assert.equal((await page.textContent("[data-update-check]")).trim(), "Güncelleme Kontrolü");
    await shot("settings-account-update");
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.click('.view-settings [data-tile="12"]');
    await page.waitForSelector(".diagnostics-page h2");
    assert.equal(await page.textContent(".diagnostics-page h2"), "Tanı & Geliştirici Araçları");
    assert.equal(await page.locator(".diagnostics-page h4", { hasText: "Senkronize Edilen Veri" }).count(), 1);
    await shot("settings-diagnostics");
  });

  it("the device notices name the caller-ID state, with its detail folded under \"Teknik ayrıntı\"", async () => {
    await page.click('.view-settings [data-tile="9"]');
    await page.click(".settings-page button:text-is('Uyarılar ve Bilgiler')");
    await page.waitForSelector("[data-caller]");
    const status = await page.evaluate(() => window.__frame.shellUi.actions.callerIdStatus());
    const badge = { active: "Bağlı", unsupported: "Bu bilgisayarda yok", inactive: "Hazır değil", error: "Başlatılamadı" }[status?.state] ?? "Denetlenmedi";
    assert.match(await page.textContent("[data-caller] .badge"), new RegExp(badge));
    const detail = status?.reason ?? status?.text ?? "";
    assert.equal(await page.locator("[data-caller] details summary", { hasText: "Teknik ayrıntı" }).count(), detail ? 1 : 0);
    if (detail) {
      await page.click("[data-caller] details summary");
      assert.equal(await page.textContent("[data-caller] details code"), detail);
    }
    await shot("settings-device-status");
  });

  it("the printers page's notices are the printer controller's own words", async () => {
    await page.click('.view-settings [data-tile="7"]');
    await page.waitForSelector(".printers-page");
    const saved = await page.evaluate(() =>
      window.__frame.shellUi.ui.printersUi.save({ name: "Bar", type: "LAN", note: "", device_port: "127.0.0.1:9", mission: "Sipariş" }),
    );
    assert.equal(saved, true);
    await page.waitForSelector("text=Yazıcı eklendi: Bar.");
    await shot("settings-printers-added");
  });
});
