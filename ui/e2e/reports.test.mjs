// The reports screen in Chromium on a primary register attached to tezgaro-hubd, opened from the navigation bar by
// a signed-in manager so that the reports controller loads what the screen shows: with no open business day every
// daily figure is 0,00 TL while the stored weekly counters still draw their bars; the chart library is fetched only
// when the first chart shows; a closed check reopened from "Hesaplar" writes `ticket_reopened` with the trimmed
// reason; the products, tables and staff views list their counters with their columns, sorts and details, and the
// event logs narrate the day's check events. Every section is seen under the window's theme, wide and at 800 px.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { missingPrerequisite } from "./harness.mjs";
import { meta, registerSetup } from "./register-page.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const doc = (db_name, _id, fields) => ({ _id, db_name, ...fields, ...meta });
const zeros = (n) => Array(n).fill(0);
const counter = (type, id, description, count, amountKurus, weekly = zeros(7)) =>
  doc("reports", `report:${type}:${encodeURIComponent(id)}`, {
    type, connection_id: id, count, amountKurus, profit_kurus: 0, weekly_kurus: weekly, weekly_count: weekly.map((k) => (k > 0 ? 1 : 0)),
    monthly_kurus: zeros(12).map((_, i) => (i === 2 ? amountKurus : 0)), monthly_count: zeros(12), month: 3, year: 2026, description, timestamp: Date.parse("2026-03-31T12:30:00Z"),
  });
const RIGHTS = {
  components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true },
  cancelCheck: true, cancelProduct: true, discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true,
};
const table = (id, name, floor, capacity) =>
  doc("tables", id, { type: "table", name, floor_id: floor, capacity, description: "", status: 1, timestamp: 1, customers: [], position: { x: 0, y: 0, width: 100, height: 75 } });
const SEED = [
  doc("users_group", "g1", { type: "user_group", name: "Yönetici", description: "", auth: RIGHTS, status: 1, timestamp: 1 }),
  doc("users", "u1", { type: "user", name: "Ali", role: "Yönetici", role_id: "g1", pincode: "1357", status: 1, timestamp: 1 }),
  counter("Store", "Nakit", "Nakit", 3, 24_500, [5_000, 12_000, 0, 7_500, 0, 0, 0]),
  counter("Store", "Kart", "Kart", 2, 12_000, [0, 8_000, 4_000, 0, 0, 0, 0]),
  // Products without weekly cells: the totals chart; the list sorts by count, the chart's five by amount.
  counter("Product", "p1", "Adana Kebap", 4, 100_000),
  counter("Product", "p2", "Ayran", 9, 27_000),
  counter("Product", "p3", "Künefe", 2, 30_000),
  counter("Table", "tbl-01", "Masa 1", 5, 120_000, [10_000, 30_000, 20_000, 0, 0, 40_000, 20_000]),
  counter("Table", "tbl-02", "Bahçe 2", 1, 8_000, [0, 8_000, 0, 0, 0, 0, 0]),
  counter("User", "Ali", "", 3, 45_000),
  doc("categories", "cat-grill", { type: "category", name: "Izgara", description: "", status: 1, printer: "", order: 1, tags: "" }),
  doc("categories", "cat-drink", { type: "category", name: "İçecek", description: "", status: 1, printer: "", order: 2, tags: "" }),
  ...[["p1", "Adana Kebap", "cat-grill"], ["p2", "Ayran", "cat-drink"], ["p3", "Künefe", "cat-grill"]].map(([id, name, cat]) =>
    doc("products", id, { cat_id: cat, type: 1, description: "", name, priceKurus: 25_000, status: 1, tax_value: 10, barcode: 0, notes: "" })),
  doc("floors", "floor-1", { type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0, conditions: { air: false, cigarate: false, reservation: false, music: false, events: false } }),
  doc("floors", "floor-2", { type: "floor", name: "Bahçe", description: "", status: 1, timestamp: 1, special: 0, conditions: { air: false, cigarate: false, reservation: false, music: false, events: false } }),
  table("tbl-01", "Masa 1", "floor-1", 4),
  table("tbl-02", "Bahçe 2", "floor-2", 6),
  doc("stocks_cat", "sg-1", { type: "stock_category", name: "Et", description: "" }),
  ...[["st-1", "Kıyma", 20, 2.5], ["st-2", "Ayran Şişe", 48, 30]].map(([id, name, total, left]) =>
    doc("stocks", id, { type: "stock", name, description: "", unit: "Kg", portion: 1, quantity: 1, first_quantity: 1, total, left_total: left, first_total: total, warning_value: 3,
      warning_limit: 3, category: "sg-1", sub_category: "", producer: "", product: "", warehouse: "", supplier: "", timestamp: 1 })),
  doc("cashbox_categories", "cc-1", { type: "cashbox_category", name: "Market", description: "", timestamp: 1 }),
  ...Array.from({ length: 11 }, (_, i) =>
    doc("cashbox", `cashbox-seed-${String(i).padStart(2, "0")}`, { type: i % 3 === 0 ? "Gider" : "Gelir", description: `Hareket ${i}`, timestamp: Date.parse("2026-03-31T09:00:00Z") + i * 60_000,
      cashKurus: 1_000 + i * 100, cardKurus: 0, couponKurus: 0, user: "Ali", ...(i % 3 === 0 ? { category: "cc-1" } : {}) })),
  doc("reports", "report:Activity", { type: "Activity", name: "Aktivite", activity: [0, 12_000, 18_500], activity_time: ["GB", "12:06", "12:12"], activity_count: [0, 25, 50] }),
];

describe("reports", { skip: missing ?? false }, () => {
  let setup;
  let hub;
  let reg;
  before(async () => {
    setup = await registerSetup("reports");
    hub = await startHubd({ port: 0 });
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: SEED }) });
    assert.equal(r.status, 201, await r.text());
    reg = await setup.open(hub, { theme: true });
    await reg.page.waitForSelector(".view-login[data-phase=ready]", { timeout: 60_000 });
    for (const key of "1357") await reg.page.keyboard.press(key);
    await reg.page.waitForSelector(".app-root[data-view=dashboard]");
  });
  after(async () => {
    await setup?.close();
    await hub?.close();
  });
  /** The screen opened as the navigation bar opens it: its controller loads first. */
  async function openReports() {
    const { page } = reg;
    await page.click(".nav-link:text-is('Satış')");
    await page.click(".nav-link:text-is('Raporlar')");
    await page.waitForSelector(".app-root[data-view=reports] .view-reports");
  }
  const tile = (name) => reg.page.locator(`[data-tile="${name}"]`).click();
  const tab = (label) => reg.page.locator(".subnav button, .view-reports > .content > .tab-strip button", { hasText: label }).first().click();
  const text = async (selector) => ((await reg.page.textContent(selector)) ?? "").replace(/\u00a0/g, " ");
  const rows = async (selector) => (await reg.page.locator(selector).allTextContents()).map((t) => t.replace(/\u00a0/g, " "));

  it("no open day: daily figures 0,00 TL; the chart chunk is fetched only when the screen shows; weekly bars from the counters", async () => {
    const { page } = reg;
    const before = setup.fetched.length;
    const isChart = (f) => /chart/i.test(f);
    assert.ok(!setup.fetched.some(isChart), `fetched early: ${setup.fetched}`);
    await openReports();
    await page.waitForSelector("[data-daily-details]");
    const figures = await page.locator("[data-figure]").allTextContents();
    assert.equal(figures.length, 10);
    for (const f of figures) assert.equal(f.replace(/\u00a0/g, " "), "0,00 TL");
    for (let i = 0; i < 200 && !setup.fetched.slice(before).some(isChart); i++) await page.waitForTimeout(50);
    assert.ok(setup.fetched.slice(before).some(isChart), `no chart chunk among ${setup.fetched}`);
    // Label and figure stand on one line under the theme.
    const line = await page.evaluate(() => [...document.querySelector("[data-daily-details] .figure-row").children].map((c) => Math.round(c.getBoundingClientRect().top)));
    assert.equal(new Set(line).size, 1);
    await setup.shot(page, "reports-sales-daily");
    await tab("Haftalık");
    await page.waitForSelector('canvas[data-chart="bar"]');
    // The bars are drawn from the stored counters: the cash series' green stands on the canvas.
    await page.waitForFunction(() => {
      const c = document.querySelector('canvas[data-chart="bar"]');
      const px = c?.getContext("2d")?.getImageData(0, 0, c.width, c.height).data;
      if (!px) return false;
      let green = 0;
      for (let i = 0; i < px.length; i += 4) if (Math.abs(px[i] - 92) < 6 && Math.abs(px[i + 1] - 184) < 6 && Math.abs(px[i + 2] - 92) < 6) green++;
      return green > 200;
    }, null, { timeout: 20_000 });
    // The bars grow for 900 ms; the picture is taken once they stand.
    await page.waitForTimeout(1_200);
    await setup.shot(page, "reports-sales-weekly");
  });

  it("the products, tables and staff views: their columns, sorts, filters and details from the loaded counters", async () => {
    const { page } = reg;
    await tile("Ürünler");
    await page.waitForSelector(".report-card h3:text-is('En Çok Satan Ürünler')");
    await tab("Liste");
    await page.waitForSelector("table[data-counter-list=Product] tbody tr");
    assert.deepEqual(await rows("table[data-counter-list=Product] thead th"), ["", "Ürün Adı", "Adet", "Getiri"]);
    // By count, highest first; the side filter keeps a category's products.
    assert.deepEqual(await rows("table[data-counter-list=Product] tbody tr"), ["1Ayran9 Adet270,00 TL", "2Adana Kebap4 Adet1.000,00 TL", "3Künefe2 Adet300,00 TL"]);
    assert.equal(await page.locator("button:text-is('Rapor Yazdır')").isDisabled(), true);
    await page.click(".side button:text-is('Izgara')");
    assert.deepEqual(await rows("table[data-counter-list=Product] tbody td:nth-child(2)"), ["Adana Kebap", "Künefe"]);
    await setup.shot(page, "reports-products-list");
    await page.click(".side button:text-is('Bütün Ürünler')");
    await page.locator("table[data-counter-list=Product] tbody tr", { hasText: "Adana Kebap" }).click();
    await page.waitForSelector("[data-detail-row='Satılan Adet:']");
    assert.match(await text(".modal-dialog-tz:has([data-detail-row])"), /Adana Kebap - Haftalık Performans[\s\S]*Satılan Adet:4 Adet[\s\S]*Toplam Gelir:1\.000,00 TL/);
    await page.click(".modal-dialog-tz:has([data-detail-row]) button:text-is('Kapat')");

    await tile("Masalar");
    await page.waitForSelector(".report-card h3:text-is('Haftalık Popüler Masa Grafiği')");
    await page.waitForSelector("canvas[data-chart=bar]");
    await setup.shot(page, "reports-tables-chart");
    await tab("Liste");
    assert.deepEqual(await rows("table[data-counter-list=Table] thead th"), ["#", "Masa Adı", "Hesap", "Getiri"]);
    assert.deepEqual(await rows("table[data-counter-list=Table] tbody td:nth-child(2)"), ["Masa 1", "Bahçe 2"]);
    await page.click(".side button:text-is('Bahçe')");
    assert.deepEqual(await rows("table[data-counter-list=Table] tbody td:nth-child(2)"), ["Bahçe 2"]);
    await page.click(".side button:text-is('Bütün Bölümler')");
    await page.locator("table[data-counter-list=Table] tbody tr", { hasText: "Masa 1" }).click();
    await page.waitForSelector("[data-detail-row='Masa Kapasitesi:']");
    assert.match(await text(".modal-dialog-tz:has([data-detail-row])"), /Masa Kapasitesi:4 Kişilik[\s\S]*Toplam Açılan Hesap:5 Adet[\s\S]*Toplam Hasılat:1\.200,00 TL/);
    // The detail's own weekly bars.
    await page.waitForSelector(".modal-dialog-tz canvas[data-chart=bar]");
    await setup.shot(page, "reports-table-detail");
    await page.click(".modal-dialog-tz:has([data-detail-row]) button:text-is('Kapat')");

    await tile("Kullanıcılar");
    await page.waitForSelector(".report-card h3:text-is('Personel Satış Performansı')");
    await tab("Kullanıcı Listesi");
    assert.deepEqual(await rows("table[data-counter-list=User] thead th"), ["", "Kullanıcı", "Sipariş Adedi", "Satış Tutarı", "Son Satış"]);
    // An empty description names the staff member by the report's id.
    assert.match((await rows("table[data-counter-list=User] tbody tr"))[0], /^1Ali3 Adet450,00 TL31\.03\.2026/);
    await setup.shot(page, "reports-users-list");
    // Switching sections keeps each one's sub-tab.
    await tile("Ürünler");
    await page.waitForSelector("table[data-counter-list=Product]");
  });

  it("a closed check reopened from Hesaplar writes ticket_reopened with the trimmed reason; the logs narrate the day", async () => {
    const { page } = reg;
    const day = { _id: "business-day-event:dayopen0001", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
      eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" } };
    assert.equal((await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [day] }) })).status, 201);
    await page.waitForFunction(() => window.__frame.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
    const closed = await page.evaluate(async () => {
      const s = window.__frame.composition.services;
      const table = { _id: "tbl-01", name: "Masa 1" };
      const order = await s.orderEntry.confirmOrder(table, null, [{ id: "p1", name: "Adana Kebap", priceKurus: 25000, tax_value: 10 }], "Ali", "e2erepord1");
      if (!order.ok) return order;
      const layer = s.legacy.readModelLayer;
      let p = await layer.waitForCheckProjection(order.checkId, 10_000);
      const paid = await s.checkout.recordCheckPayment(table, p, "cash", 25000, 0, "Ali", "e2ereppay1");
      if (!paid.ok) return paid;
      for (let i = 0; i < 100 && layer.checkProjectionById(order.checkId)?.paymentTotalKurus !== 25000; i++) await new Promise((r) => setTimeout(r, 50));
      p = layer.checkProjectionById(order.checkId);
      const done = await s.checkout.closeCheck(table, p, "Ali", "e2erepcls1");
      return { ...done, checkId: order.checkId };
    });
    assert.equal(closed.ok, true, closed.message);
    await tile("Hesaplar");
    const row = page.locator(`[data-check="${closed.checkId}"]`);
    await row.waitFor({ timeout: 30_000 });
    await page.waitForFunction((id) => !document.querySelector(`[data-check="${id}"]`)?.textContent.includes("Açık"), closed.checkId, { timeout: 30_000 });
    assert.equal(await text(".report-card h3"), "Normal Satış Hesapları");
    await setup.shot(page, "reports-checks");
    await row.click();
    await page.locator("[data-check-detail]").waitFor();
    await setup.shot(page, "reports-check-detail");
    await page.locator("button", { hasText: "Yeniden Aç" }).first().click();
    await page.locator("[data-reopen-reason]").fill("   ");
    assert.equal(await page.locator("[data-reopen-submit]").isDisabled(), true);
    await page.locator("[data-reopen-reason]").fill("  yanlışlıkla kapandı  ");
    await page.locator("[data-reopen-submit]").click();
    // Reopened through the check-reopen controller: both dialogs close, and the note says so.
    await page.locator("[data-reopen-reason]").waitFor({ state: "detached", timeout: 30_000 });
    await page.locator("[data-check-detail]").waitFor({ state: "detached" });
    await page.waitForFunction(() => /yeniden açıldı\.$/.test(window.__frame.shellUi.shell.lastActionNote.get()));
    let reopened = null;
    for (let i = 0; i < 200 && reopened === null; i++) {
      const r = await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: "check_events", eventType: "ticket_reopened" } }) });
      reopened = (await r.json()).docs?.[0] ?? null;
      if (reopened === null) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(reopened, "no ticket_reopened on the hub");
    assert.equal(reopened.payload.reason, "yanlışlıkla kapandı");
    assert.equal(reopened.aggregateId ?? reopened.payload.checkId ?? closed.checkId, closed.checkId);
    // Open again, the check's detail offers no reopen.
    await row.click();
    await page.locator("[data-check-detail]").waitFor();
    assert.equal(await page.locator(".modal-dialog-tz button:text-is('Yeniden Aç')").count(), 0);
    await page.keyboard.press("Escape");

    // The next opening loads the feed: the event logs narrate the day, each filtered by its view.
    await openReports();
    await tile("Bildirimler");
    await page.waitForSelector(".report-card h3:text-is('Genel Sistem Bildirim & Denetim Günlüğü')");
    const log = await rows(".report-card tbody tr td:nth-child(2)");
    assert.ok(log.length >= 5, JSON.stringify(log));
    assert.match(log[0], /^Hesap Yeniden Açıldı Masa 1 #\S+ — Ali: hesap yeniden açıldı — yanlışlıkla kapandı$/);
    assert.ok(log.some((l) => /^Sipariş Masa 1 #\S+ — Ali: Adana Kebap × 1 eklendi \(250,00 TL\)\.$/.test(l)), JSON.stringify(log));
    assert.ok(log.some((l) => /^Ödeme Masa 1 #\S+ — Ali: 250,00 TL Nakit ödemesi alındı\.$/.test(l)), JSON.stringify(log));
    await page.selectOption(".report-card select", "payments");
    assert.deepEqual((await rows(".report-card tbody tr td:nth-child(2)")).map((l) => l.split(" ")[0]), ["Ödeme"]);
    await page.selectOption(".report-card select", "stock");
    assert.deepEqual(await rows(".report-card tbody tr"), ["Kayıt bulunamadı."]);
    await page.selectOption(".report-card select", "all");
    await setup.shot(page, "reports-notifications");
    // The products' log holds the lines, the tables' the check's events with a table; a product's detail its latest.
    await tile("Ürünler");
    await tab("Bildirimler");
    await page.waitForSelector(".report-card h3:text-is('Ürün Bildirim & Denetim Kayıtları')");
    assert.deepEqual((await rows(".report-card tbody tr td:nth-child(2)")).map((l) => l.replace(/^Masa 1 #\S+ — /, "")), ["Ali: Adana Kebap × 1 eklendi (250,00 TL)."]);
    await tab("Liste");
    await page.locator("table[data-counter-list=Product] tbody tr", { hasText: "Adana Kebap" }).click();
    await page.waitForSelector(".modal-dialog-tz h4:text-is('Son Hareketler')");
    await page.keyboard.press("Escape");
    await tile("Masalar");
    await tab("Bildirimler");
    await page.waitForSelector(".report-card h3:text-is('Masa Bildirim & Denetim Kayıtları')");
    assert.ok((await rows(".report-card tbody tr td:nth-child(2)")).some((l) => /yeni hesap açıldı\.$/.test(l)));
    await tile("Kullanıcılar");
    await tab("Bildirimler");
    assert.ok((await rows(".report-card tbody tr td:nth-child(1)")).every((actor) => actor === "Ali"));

    // Every section, wide and at 800 px, under the window's theme.
    for (const width of [1280, 800]) {
      await page.setViewportSize({ width, height: 900 });
      for (const name of ["Satışlar", "Hesaplar", "Ürünler", "Masalar", "Stoklar", "Kullanıcılar", "Kasa", "Aktivite", "Bildirimler"]) {
        await tile(name);
        await page.waitForSelector(`.view-reports[data-section="${name === "Satışlar" ? "sales" : ["Hesaplar", "Ürünler", "Masalar", "Stoklar", "Kullanıcılar", "Kasa", "Aktivite", "Bildirimler"].indexOf(name) + 1}"]`);
        await setup.shot(page, `reports-${width}-${name}`);
      }
    }
    // At 800 px the sub-tabs are a strip at the section's top.
    await tile("Stoklar");
    await page.waitForSelector(".view-reports > .content > .tab-strip button:text-is('Stok Listesi')");
    assert.equal(await page.locator(".subnav").count(), 0);
    await tab("Stok Listesi");
    assert.deepEqual(await rows(".report-card tbody td:nth-child(5)"), ["2,5 Kg", "30,0 Kg"]);
    await tile("Kasa");
    assert.match(await text(".report-card h4:nth-of-type(2)"), /Son Kasa Hareketleri \(son 10 \/ 11\)/);
    await setup.shot(page, "reports-800-stock-cash");
    assert.deepEqual(reg.problems, []);
  });
});
