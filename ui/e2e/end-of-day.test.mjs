// The business day at the till in the built root against the real hub, inside the shell stand-in (its backups
// folder is the native side's) and with the test platform: an open check blocks the close with its text; once
// paid, the close writes the day's archive with its sections in order, the Z history lists the day, a new day is
// open and the platform received the archive gzip-encoded; a cash-box expense and its reversal show; a waiter
// without the right to close the day gets the PIN prompt. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { launch, LogCollector, missingPrerequisite, NativeRunner, ORIGIN, shellContentSecurityPolicy, shellUserScript, themePage, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
// The page carries the window's theme, so a layout the theme breaks breaks here too.
const THEME = themePage();
const PAGE = `<!doctype html><html lang="tr"><meta charset="utf-8">${THEME.head}<div id="app"></div><script type="module" src="/day.js"></script>`;
const TENANT = "store-e2e";
// Stamped now, as a register stamps what it writes: the primary's page pulls the open day's documents by when they were made.
const STAMPED = new Date().toISOString();
const meta = { schemaVersion: 1, createdAt: STAMPED, updatedAt: STAMPED, deviceId: "device-1", tenantId: TENANT };
const rights = (end) => ({
  components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true },
  cancelCheck: true, cancelProduct: true, discount: true, payment: true, end, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true,
});
const SECTIONS = [
  "checks", "closed_checks", "cashbox", "logs", "prints", "receipts", "orders", "menu_payment_intents", "menu_staff_notifications", "menu_receipts",
  "kitchen_tickets", "kitchen_events", "menu_participants", "check_events", "business_day_events", "marketplace_events", "reports", "endday",
];
const DAY = "business-day-event:dayopen0001";
const SEED = [
  { _id: "g1", db_name: "users_group", type: "user_group", name: "Yönetici", description: "", auth: rights(true), status: 1, timestamp: 1, ...meta },
  { _id: "g2", db_name: "users_group", type: "user_group", name: "Garson", description: "", auth: rights(false), status: 1, timestamp: 1, ...meta },
  { _id: "u1", db_name: "users", type: "user", name: "Ali", role: "Yönetici", role_id: "g1", pincode: "1357", status: 1, timestamp: 1, ...meta },
  { _id: "u2", db_name: "users", type: "user", name: "Veli", role: "Garson", role_id: "g2", pincode: "2468", status: 1, timestamp: 1, ...meta },
  { _id: "cat-market", db_name: "cashbox_categories", type: "cashbox_category", name: "Market", description: "", timestamp: 1, ...meta },
  { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
    conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
  { _id: "tbl-01", db_name: "tables", type: "table", name: "Masa 1", floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1,
    customers: [], position: { x: 0, y: 0, width: 100, height: 75 }, ...meta },
  { _id: DAY, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayopen0001",
    eventType: "business_day_opened", terminalId: "T1", actorId: "ali", occurredAt: new Date(Date.now() - 3_600_000).toISOString(), payload: { label: "bugün" } },
];

describe("end of day", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  let platform;
  let runner;
  let page;
  const logs = new LogCollector();
  const problems = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "end-of-day-entry.ts"), "end-of-day", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[end-of-day] screenshots in ${SHOTS}`);
    hub = await startHubd({ port: 0, args: ["--workers"] });
    platform = await startFakePlatform({ origin: ORIGIN });
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: SEED }) });
    assert.equal(r.status, 201, await r.text());

    runner = new NativeRunner(logs);
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1200, height: 760 } });
    page = await context.newPage();
    page.on("pageerror", (e) => problems.push(String(e)));
    page.on("console", (m) => logs.add("page", m.text()));
    await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
    await page.addInitScript(
      `window.__platformBase = ${JSON.stringify(platform.url)};\nwindow.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`,
    );
    // The shipped policy, with the test platform's address beside the real one.
    const csp = shellContentSecurityPolicy().replace("connect-src", `connect-src ${new URL(platform.url).origin}`);
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      const headers = { "Content-Security-Policy": csp };
      if (path === "/") return route.fulfill({ contentType: "text/html", headers, body: PAGE });
      if (path === "/day.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(script) });
      if (THEME.files[path]) return route.fulfill(THEME.files[path]);
      if (path === "/logo.svg") return route.fulfill({ contentType: "image/svg+xml", body: readFileSync(join(UI_ROOT, "public", "logo.svg")) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    const token = platform.addDevice({ id: "pd-1", locationId: TENANT, organizationId: "org-e2e", kind: "main", name: "Kasa" });
    await page.evaluate(async ([secret, tenant, token, baseUrl]) => {
      const { composition, shellUi } = window.__day;
      await composition.secure.write("platform_device_token", token);
      await composition.secure.write("platform_device", JSON.stringify({ device: { id: "pd-1", locationId: tenant, organizationId: "org-e2e", kind: "main", name: "Kasa" } }));
      composition.services.legacy.setTenantId(tenant);
      composition.services.legacy.setOrganizationId("org-e2e");
      shellUi.shell.establishSession({ role: "primary", nodeInfo: null, upstream: null, baseUrl, pairingKey: secret });
    }, [hub.secret, TENANT, token, hub.url]);
    await page.waitForFunction(() => window.__day.shellUi.ui.lifecycle.initialSyncCompleted, null, { timeout: 90_000 });
  });
  after(async () => {
    await browser?.close();
    await runner?.close();
    await hub?.close();
    await platform?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  const shot = (name) => page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
  const note = () => page.evaluate(() => window.__day.shellUi.shell.lastActionNote.get());
  const waitNote = (pattern) =>
    page.waitForFunction((src) => new RegExp(src).test(window.__day.shellUi.shell.lastActionNote.get()), pattern.source, { timeout: 60_000 });
  async function signIn(pin) {
    await page.evaluate(() => window.__day.shellUi.ui.staffLoginUi.logout());
    await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 60_000 });
    for (const key of pin) await page.keyboard.press(key);
    await page.waitForSelector(".app-root[data-view=dashboard]");
  }
  async function askClose() {
    await page.evaluate(() => window.__day.shellUi.shell.clearNote());
    await page.click(".view-end-day button:text-is('Gün Sonu Yap')");
    await page.click("[role=alertdialog] button:text-is('Devam Et')");
  }

  it("an open check blocks the close; paid, the day is archived, listed and the next one open", async () => {
    await signIn("1357");
    await page.waitForFunction(() => window.__day.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
    const ordered = await page.evaluate(() =>
      window.__day.composition.services.orderEntry.confirmOrder({ _id: "tbl-01", name: "Masa 1" }, null, [{ id: "p1", name: "Ayran", priceKurus: 3000, tax_value: 10 }], "u1"),
    );
    assert.equal(ordered.ok, true, ordered.message);
    await page.evaluate(() => window.__day.shellUi.shell.setViewState("end-day"));
    await page.waitForSelector(".view-end-day [data-day-status=open]");
    await askClose();
    await waitNote(/açık adisyon var/);
    assert.match(await note(), /^İş günü kapatılamadı: 1 açık adisyon var \(#.+\) — iş günü kapatılamaz, önce hepsi ödenmeli\/kapatılmalı\.$/);
    await shot("end-day-blocked");

    const paid = await page.evaluate(async () => {
      const s = window.__day.composition.services;
      const layer = s.legacy.readModelLayer;
      const id = [...(layer.openCheckIdsByTable().get().get("tbl-01") ?? [])][0];
      const table = { _id: "tbl-01", name: "Masa 1" };
      const pay = await s.checkout.recordCheckPayment(table, layer.checkProjectionById(id), "cash", 3000, 0, "u1", crypto.randomUUID());
      for (let i = 0; i < 100 && layer.checkProjectionById(id).paymentTotalKurus < 3000; i++) await new Promise((r) => setTimeout(r, 50));
      const close = await s.checkout.closeCheck(table, layer.checkProjectionById(id), "u1", crypto.randomUUID());
      for (let i = 0; i < 100 && layer.checkProjectionById(id).status !== "closed"; i++) await new Promise((r) => setTimeout(r, 50));
      return { pay, close, status: layer.checkProjectionById(id).status };
    });
    assert.equal(paid.status, "closed", JSON.stringify(paid));

    await askClose();
    await waitNote(/^İş günü kapatıldı ve arşivlendi — yeni iş günü otomatik açıldı\./);
    // The archive in the shell's backups folder, its sections in order.
    const days = join(runner.dataHome, "com.tezgaro.pos", "backups", "days");
    assert.ok(existsSync(days), `${days} yok`);
    const files = readdirSync(days);
    assert.equal(files.length, 1);
    assert.match(files[0], /^\d{1,16}\.json$/);
    const archive = JSON.parse(readFileSync(join(days, files[0]), "utf8"));
    assert.deepEqual(archive.map((s) => s.database), SECTIONS);
    assert.equal(archive.at(-1).docs[0].total_income_kurus, 3000);
    // The Z history lists the day; a new day is open.
    await page.waitForSelector(".view-end-day tr[data-endday]");
    assert.equal(await page.locator(".view-end-day tr[data-endday]").count(), 1);
    assert.match(await page.textContent(".view-end-day tr[data-endday]"), /30,00 TL[\s\S]*Kart: 0,00 TL \| Nakit: 30,00 TL[\s\S]*1 Adet/);
    await page.waitForFunction(
      (old) => {
        const st = window.__day.composition.services.legacy.readModelLayer?.businessDayState().get();
        return st?.status === "open" && st.currentBusinessDayId !== old;
      },
      DAY,
      { timeout: 60_000 },
    );
    await page.waitForSelector(".view-end-day [data-day-status=open]");
    // The platform received the archive gzip-encoded.
    for (let i = 0; i < 200 && platform.archives.size === 0; i++) await page.waitForTimeout(50);
    const put = platform.calls.find((c) => c.method === "PUT" && c.path.startsWith("/day-archives/"));
    assert.ok(put, "no archive upload");
    assert.equal(put.headers["content-encoding"], "gzip");
    assert.equal(decodeURIComponent(put.path.split("/").at(-1)), DAY);
    assert.deepEqual(platform.archives.get(DAY).map((s) => s.database), SECTIONS);
    await shot("end-day-closed");
    // A desktop front end counts nothing itself: the primary's counters worker does, and counts as the page would.
    const deviceId = await page.evaluate(() => window.__day.composition.services.deviceId);
    let reports = [];
    for (let i = 0; i < 300; i++) {
      const found = await hub.request("/alldata/_find", { method: "POST", body: JSON.stringify({ selector: { db_name: "reports" }, limit: 1000 }) });
      reports = (await found.json()).docs;
      if (reports.some((d) => d._id === "report:Store:Nakit" && d.count === 1)) break;
      await page.waitForTimeout(100);
    }
    assert.deepEqual(reports.filter((d) => d.deviceId === deviceId).map((d) => d._id), []);
    const cells = (id) => reports.find((d) => d._id === id);
    assert.deepEqual([cells("report:Store:Nakit")?.count, cells("report:Store:Nakit")?.amountKurus], [1, 3000]);
    assert.deepEqual([cells("report:Product:p1")?.count, cells("report:Product:p1")?.amountKurus], [1, 3000]);
    await page.click(".view-end-day tr[data-endday]");
    await page.waitForSelector("text=Toplam Ciro");
    await shot("end-day-detail");
    // The day's checks come back from the archive on the device; a check opens its lines.
    await page.click(".tabs button:text-is('Hesap Detayları')");
    const zCheck = page.locator("[data-z-checks] tr[data-z-check]");
    await zCheck.waitFor();
    assert.match(await zCheck.textContent(), /^1#\S+ Masa 1Nakit\s*30,00 TL\d\d:\d\d$/);
    await shot("end-day-checks");
    await zCheck.click();
    await page.waitForSelector("[data-z-check-lines]");
    assert.deepEqual(await page.locator("[data-z-check-lines] tbody td").allTextContents(), ["Ayran", "1", "30,00 TL"]);
    assert.match(await page.textContent(".modal-dialog-tz:has([data-z-check-lines])"), /Masa 1 — Adisyon Detayı[\s\S]*Toplam Tutar: 30,00 TL/);
    await shot("end-day-check-lines");
    await page.click(".modal-dialog-tz:has([data-z-check-lines]) button:text-is('Kapat')");
    // Products, staff and tables are the reports' counter views in their day-summary form: no log tab, "Grafik".
    const views = [["Ürün Raporları", "Product", "Liste", /^1Ayran1 Adet30,00 TL$/], ["Kullanıcı Raporları", "User", "Kullanıcı Listesi", /^1u11 Adet30,00 TL—$/], ["Masa Raporları", "Table", "Liste", /^1Masa 11 Adet30,00 TL$/]];
    for (const [tab, list, listTab, row] of views) {
      await page.click(`.tabs button:text-is('${tab}')`);
      await page.waitForSelector(".report-views .tab-strip button:text-is('Grafik')");
      assert.equal(await page.locator(".report-views .tab-strip button:text-is('Bildirimler')").count(), 0);
      await page.waitForSelector(".report-views canvas[data-chart=bar]");
      await shot(`end-day-${list}-chart`);
      await page.click(`.report-views .tab-strip button:text-is('${listTab}')`);
      const first = page.locator(`table[data-counter-list=${list}] tbody tr`).first();
      assert.match((await first.textContent()).replace(/\u00a0/g, " "), row);
      await shot(`end-day-${list}-list`);
    }
    await page.click(".report-views table[data-counter-list=Table] tbody tr");
    await page.waitForSelector("[data-detail-row='Masa Kapasitesi:']");
    assert.match(await page.textContent(".modal-dialog-tz:has([data-detail-row])"), /Masa 1 - Gün Özeti[\s\S]*Masa Kapasitesi:4 Kişilik[\s\S]*Toplam Açılan Hesap:1 Adet[\s\S]*Toplam Hasılat:30,00 TL/);
    await shot("end-day-table-detail");
    await page.click(".modal-dialog-tz:has([data-detail-row]) button:text-is('Kapat')");
    await page.click("button:text-is('Geri Dön')");
    // At 800 px the history's row keeps its five cells side by side, under its own header.
    await page.setViewportSize({ width: 800, height: 760 });
    const boxes = await page.evaluate(() => {
      const top = (el) => Math.round(el.getBoundingClientRect().top);
      const row = document.querySelector(".view-end-day tr[data-endday]");
      const head = document.querySelector(".view-end-day thead tr");
      return { cells: [...row.children].map(top), heads: [...head.children].map((c) => Math.round(c.getBoundingClientRect().left)), lefts: [...row.children].map((c) => Math.round(c.getBoundingClientRect().left)) };
    });
    assert.equal(new Set(boxes.cells).size, 1, `cells stacked: ${JSON.stringify(boxes)}`);
    assert.deepEqual(boxes.lefts, boxes.heads);
    await shot("end-day-800");
    await page.setViewportSize({ width: 1200, height: 760 });
  });

  it("a cash-box expense and its reversal show", async () => {
    await page.evaluate(() => window.__day.shellUi.shell.setViewState("cashbox"));
    await page.evaluate(() => window.__day.shellUi.ui.cashboxUi.loadCashbox());
    await page.waitForSelector(".view-cashbox");
    await page.click(".view-cashbox button:text-is('Gider Ekle')");
    await page.waitForSelector("select option[value=cat-market]", { state: "attached" });
    await page.fill("input[placeholder='Açıklama...']", "Ekmek");
    await page.fill("input[inputmode=decimal]", "12,50");
    await page.click("button:text-is('Kaydet')");
    await page.waitForSelector(".view-cashbox tr.cashbox-expense-row >> text=Ekmek");
    // The totals follow the entry list in their own update: wait for them rather than read them at once.
    await page.waitForFunction(() => /Gider: 12,50 TL/.test(document.querySelector(".view-cashbox .totals")?.textContent ?? ""));
    await page.click(".view-cashbox button[aria-label='İptal et: Ekmek']");
    await page.fill("input[placeholder='Neden iptal ediliyor?']", "yanlış");
    await page.click("button:text-is('Hareketi İptal Et')");
    await page.waitForSelector(".view-cashbox >> text=İptal: Ekmek (yanlış)");
    await page.waitForSelector(".view-cashbox .badge:text-is('İptal edildi')");
    await page.waitForSelector(".view-cashbox .badge:text-is('İptal kaydı')");
    await page.waitForFunction(() => /Gider: 0,00 TL/.test(document.querySelector(".view-cashbox .totals")?.textContent ?? ""));
    // Another register's expense reaches the list and the totals alike.
    const other = { _id: "cashbox-other-register-1", db_name: "cashbox", type: "Gider", description: "Su (bar)", timestamp: Date.now(), cashKurus: 500, cardKurus: 0, couponKurus: 0,
      user: "Veli", category: "cat-market", ...meta, deviceId: "device-bar" };
    assert.equal((await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [other] }) })).status, 201);
    await page.waitForSelector(".view-cashbox >> text=Su (bar)");
    await page.waitForFunction(() => /Gider: 5,00 TL/.test(document.querySelector(".view-cashbox .totals")?.textContent ?? ""), null, { timeout: 30_000 });
    await shot("cashbox");
  });

  it("a waiter without the right to close the day gets the PIN prompt", async () => {
    await signIn("2468");
    await page.evaluate(() => window.__day.shellUi.shell.setViewState("end-day"));
    await page.waitForSelector(".view-end-day [data-day-status=open]");
    await askClose();
    await page.waitForFunction(() => window.__day.shellUi.ui.pinGateUi.open.get());
    await shot("end-day-pin");
    await page.evaluate(() => window.__day.shellUi.ui.pinGateUi.cancelPin());
    assert.deepEqual(problems, []);
    logs.assertNoSecret([hub.secret]);
  });
});

if (missing) console.log(`[e2e] end-of-day atlandı: ${missing}`);
