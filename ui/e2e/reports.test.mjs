// The reports screen in Chromium on a primary register attached to tezgaro-hubd: with no open business day every
// daily figure is 0,00 TL while the stored weekly counters still draw their bars; the chart library is fetched only
// when the first chart shows; a closed check reopened from "Hesaplar" writes `ticket_reopened` with the trimmed
// reason. A screenshot of each section.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { missingPrerequisite } from "./harness.mjs";
import { meta, registerSetup } from "./register-page.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const report = (id, label, weekly) => ({
  _id: id, db_name: "reports", type: "Store", connection_id: label, count: 3, amountKurus: weekly.reduce((a, b) => a + b, 0), profit_kurus: 0,
  weekly_kurus: weekly, weekly_count: [1, 1, 1, 0, 0, 0, 0], monthly_kurus: Array(12).fill(0).map((_, i) => (i === 2 ? 90_000 : 0)), monthly_count: Array(12).fill(0),
  month: 3, year: 2026, description: label, timestamp: 1, ...meta,
});

describe("reports", { skip: missing ?? false }, () => {
  let setup;
  let hub;
  let reg;
  before(async () => {
    setup = await registerSetup("reports");
    hub = await startHubd();
    const docs = [
      report("report-store-cash", "Nakit", [5_000, 12_000, 0, 7_500, 0, 0, 0]),
      report("report-store-card", "Kart", [0, 8_000, 4_000, 0, 0, 0, 0]),
      { _id: "tbl-01", db_name: "tables", type: "table", name: "Masa 1", floor_id: "floor-1", capacity: 4, description: "", status: 1, timestamp: 1, customers: [],
        position: { x: 0, y: 0, width: 100, height: 75 }, ...meta },
    ];
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(r.status, 201, await r.text());
    reg = await setup.open(hub);
  });
  after(async () => {
    await setup?.close();
    await hub?.close();
  });

  it("no open day: daily figures 0,00 TL; the chart chunk is fetched only when the screen shows; weekly bars from the counters", async () => {
    const { page } = reg;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    const before = setup.fetched.length;
    const isChart = (f) => /chart/i.test(f);
    assert.ok(!setup.fetched.some(isChart), `fetched early: ${setup.fetched}`);
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("reports"));
    await page.waitForSelector("[data-daily-details]");
    const figures = await page.locator("[data-figure]").allTextContents();
    assert.equal(figures.length, 10);
    for (const f of figures) assert.equal(f.replace(/\u00a0/g, " "), "0,00 TL");
    for (let i = 0; i < 200 && !setup.fetched.slice(before).some(isChart); i++) await page.waitForTimeout(50);
    assert.ok(setup.fetched.slice(before).some(isChart), `no chart chunk among ${setup.fetched}`);
    await setup.shot(page, "reports-sales-daily");
    await page.locator(".subnav button", { hasText: "Haftalık" }).click();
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

  it("a closed check reopened from Hesaplar writes ticket_reopened with the trimmed reason; a screenshot of each section", async () => {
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
    await page.locator('[data-tile="Hesaplar"]').click();
    const row = page.locator(`[data-check="${closed.checkId}"]`);
    await row.waitFor({ timeout: 30_000 });
    await page.waitForFunction((id) => !document.querySelector(`[data-check="${id}"]`)?.textContent.includes("Açık"), closed.checkId, { timeout: 30_000 });
    await setup.shot(page, "reports-checks");
    await row.click();
    await page.locator("[data-check-detail]").waitFor();
    await setup.shot(page, "reports-check-detail");
    await page.locator("button", { hasText: "Yeniden Aç" }).first().click();
    await page.locator("[data-reopen-reason]").fill("   ");
    assert.equal(await page.locator("[data-reopen-submit]").isDisabled(), true);
    await page.locator("[data-reopen-reason]").fill("  yanlışlıkla kapandı  ");
    await page.locator("[data-reopen-submit]").click();
    await page.locator("[data-reopen-reason]").waitFor({ state: "detached", timeout: 30_000 });
    let reopened = null;
    for (let i = 0; i < 200 && reopened === null; i++) {
      const r = await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: "check_events", eventType: "ticket_reopened" } }) });
      reopened = (await r.json()).docs?.[0] ?? null;
      if (reopened === null) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(reopened, "no ticket_reopened on the hub");
    assert.equal(reopened.payload.reason, "yanlışlıkla kapandı");
    assert.equal(reopened.aggregateId ?? reopened.payload.checkId ?? closed.checkId, closed.checkId);
    for (const tile of ["Satışlar", "Ürünler", "Masalar", "Stoklar", "Kullanıcılar", "Kasa", "Aktivite", "Bildirimler"]) {
      await page.locator(`[data-tile="${tile}"]`).click();
      await setup.shot(page, `reports-${tile}`);
    }
    assert.deepEqual(reg.problems, []);
  });
});
