// The settings pages in Chromium on the register's root, attached to a real hub holding 500 products, 200 tables,
// 300 stock cards and 40 staff: the refusals and choices the pages must show, a new group's ticks, and a table's
// QR card printed on a listening printer. A screenshot of the about panel and of each of the seven pages.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { missingPrerequisite, REPO_ROOT, UI_ROOT } from "./harness.mjs";
import { SHOTS, bulk, doc, floor, hubDoc, openBrowser, openSection, product, recordNotes, register, setting, shot, table, until } from "./settings-register.mjs";

const FAKE_PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const missing = missingPrerequisite() ?? hubdMissing() ?? (existsSync(FAKE_PRINTER) ? null : `${FAKE_PRINTER} yok`);
const SIGNATURE = "s+g/1=";

function printer() {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-settings-printer-"));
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

function seed(printerPort) {
  const rights = (settings) => ({
    components: { store: true, cashbox: settings, endoftheday: settings, reports: settings, settings },
    cancelCheck: settings, cancelProduct: settings, discount: settings, payment: true, end: settings, moveTable: true, moveProduct: true,
    giveFree: false, undoPayment: false, acceptOrder: true, reopenCheck: false,
  });
  return [
    setting("Printers", [{ name: "Mutfak", type: "LAN", note: "", device_port: `127.0.0.1:${printerPort}`, mission: "Sipariş" }]),
    setting("RestaurantInfo", { companyName: "Örnek Lokanta", slug: "ornek-lokanta", tableQrSigs: { "tbl-bahce-1": SIGNATURE } }),
    ...["Ana Yemek", "Çorbalar", "İçecekler", "Salatalar", "Kahvaltı"].map((name, i) => doc("categories", `cat-${i + 1}`, { type: "category", name, description: "", status: 1, printer: "Mutfak", order: i, tags: "" })),
    doc("categories", "cat-sweet", { type: "category", name: "Tatlılar", description: "", status: 1, printer: "", order: 5, tags: "" }),
    doc("categories", "cat-old", { type: "category", name: "Eski Menü", description: "", status: 1, printer: "Eski Yazıcı", order: 6, tags: "" }),
    doc("sub_cats", "sub-1", { type: "sub_category", cat_id: "cat-1", name: "Izgara", description: "", status: 1 }),
    ...Array.from({ length: 497 }, (_, i) => product(`p-${String(i).padStart(3, "0")}`, { name: `Ürün ${i}`, cat_id: `cat-${(i % 5) + 1}`, priceKurus: 1000 + i * 10, barcode: 869000000 + i })),
    product("p-tost", { name: "Kaşarlı Tost", cat_id: "cat-5", barcode: 4001234, priceKurus: 9000 }),
    product("p-sutlac", { name: "Sütlaç", cat_id: "cat-sweet" }),
    product("p-kazandibi", { name: "Kazandibi", cat_id: "cat-sweet" }),
    floor("floor-bahce", "Bahçe"),
    floor("floor-salon", "Salon"),
    ...Array.from({ length: 200 }, (_, i) => (i === 0 ? table("tbl-bahce-1", "Bahçe 1", "floor-bahce") : table(`tbl-${i}`, i < 50 ? `Bahçe ${i + 1}` : `Salon ${i - 49}`, i < 50 ? "floor-bahce" : "floor-salon"))),
    ...["Sebze", "Et", "Süt Ürünleri"].map((name, i) => doc("stocks_cat", `sg-${i + 1}`, { type: "stock_category", name, description: "" })),
    ...Array.from({ length: 300 }, (_, i) =>
      doc("stocks", `st-${i}`, {
        type: "stock", name: `Malzeme ${i}`, description: "", unit: ["Kg", "Gr", "Lt"][i % 3], portion: 1, quantity: 1, first_quantity: 1, total: 20, left_total: (i % 20) + 0.5,
        first_total: 20, warning_value: 3, warning_limit: 3, category: `sg-${(i % 3) + 1}`, sub_category: "", producer: "", product: "", warehouse: "", supplier: "", timestamp: 1,
      }),
    ),
    ...Array.from({ length: 10 }, (_, i) => doc("recipes", `rc-${i}`, { type: "recipe", product_id: i === 9 ? "p-gone" : `p-${String(i).padStart(3, "0")}`, recipe: [{ stock_id: `st-${i}`, amount: 0.25 }, { stock_id: i === 0 ? "st-gone" : `st-${i + 1}`, amount: 1 }] })),
    doc("users_group", "g-admin", { type: "user_group", name: "Yönetici", description: "Tüm yetkiler", status: 1, timestamp: 1, auth: rights(true) }),
    doc("users_group", "g-waiter", { type: "user_group", name: "Garson", description: "", status: 1, timestamp: 1, auth: rights(false) }),
    ...Array.from({ length: 40 }, (_, i) =>
      doc("users", `u-${i}`, { type: "user", name: `Personel ${i}`, role: i < 2 ? "Yönetici" : "Garson", role_id: i < 2 ? "g-admin" : "g-waiter", pincode: String(2000 + i * 7), status: 1, timestamp: Date.parse("2026-12-01T10:00:00Z") }),
    ),
    doc("cashbox_categories", "cc-1", { type: "cashbox_category", name: "Kira", description: "Aylık kira", timestamp: 1 }),
    ...["Ayşe", "Mehmet", "Zeynep"].map((name, i) => doc("customers", `cu-${i}`, { name, surname: "Kaya", phone_number: 5321234560 + i, address: i === 0 ? "Kadıköy" : "", picture: "", type: 0, timestamp: Date.now() - i * 90 * 60_000 })),
  ];
}

describe("settings pages", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  let qrPrinter;
  let page;
  let problems;
  let notes;
  const cleanups = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "settings-pages", { svelte: true });
    browser = await openBrowser();
    console.log(`[settings-pages] screenshots in ${SHOTS}`);
    qrPrinter = printer();
    hub = await startHubd({ port: 0 });
    await bulk(hub, seed(await qrPrinter.port));
    ({ page, problems } = await register(browser, { script, hub, cleanups }));
    notes = await recordNotes(page);
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    await qrPrinter?.stop();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("opens on the about panel with the restaurant's name, twelve tiles and no diagnostics", async () => {
    assert.match(await page.textContent(".view-settings [data-about]"), /Örnek Lokanta/);
    assert.equal(await page.locator(".view-settings .tile").count(), 12);
    assert.equal(await page.locator('.view-settings [data-tile="12"]').count(), 0);
    await shot(page, "settings-about");
  });

  it("the menu opens on products first; \"123\" finds barcode 4001234", async () => {
    await openSection(page, 2);
    await page.waitForSelector('.menu-page .subnav-item, .subnav [data-key="products"][aria-current="page"]');
    await page.waitForFunction(() => document.querySelectorAll(".menu-page tbody tr[data-row]").length === 500, null, { timeout: 30_000 });
    await page.fill('.menu-page input[type="search"]', "123");
    await page.waitForSelector('.menu-page tr[data-row="p-tost"]');
    const rows = await page.locator(".menu-page tbody tr[data-row]").evaluateAll((trs) => trs.map((tr) => tr.dataset.row));
    assert.ok(rows.includes("p-tost"), rows.join(","));
    assert.match(await page.textContent('.menu-page tr[data-row="p-tost"]'), /4001234/);
    await shot(page, "settings-menu-products");
  });

  it("a category with two products is not deleted; a deleted printer stays shown as not configured", async () => {
    await page.click('.subnav [data-key="menu"]');
    await page.waitForSelector('.menu-page tr[data-row="cat-sweet"]');
    await page.click('.menu-page tr[data-row="cat-sweet"] [data-delete]');
    await page.click(".modal-footer-tz .btn-danger");
    await notes.waitFor("Bu kategoride 2 ürün var — önce ürünleri taşıyın veya silin.");
    assert.ok(await hubDoc(hub, "cat-sweet"), "the category was deleted");
    assert.equal(await page.locator('.menu-page tr[data-row="cat-sweet"]').count(), 1);
    await page.click('.menu-page tr[data-row="cat-old"]');
    const chosen = await page.$eval("#cat-printer", (s) => s.options[s.selectedIndex].textContent);
    assert.equal(chosen, "Eski Yazıcı (kayıtlı değil — ilk yazıcıya basılır)");
    assert.deepEqual(await page.$$eval("#cat-printer option", (os) => os.map((o) => o.textContent)), ["Varsayılan (Mutfak)", "Mutfak", "Eski Yazıcı (kayıtlı değil — ilk yazıcıya basılır)"]);
    await shot(page, "settings-menu-category");
    await page.click(".modal-footer-tz [data-secondary]");
    await page.click('.menu-page [data-action="add-category"]');
    assert.equal(await page.$eval("#cat-printer", (s) => s.disabled), true);
    await page.click(".modal-footer-tz [data-secondary]");
  });

  it("a table's capacity of 21 cannot be sent", async () => {
    await openSection(page, 3, "table");
    await page.waitForFunction(() => document.querySelectorAll(".seating-page tbody tr[data-row]").length === 200, null, { timeout: 30_000 });
    await page.click('.seating-page [data-action="add-table"]');
    await page.fill("#table-name", "Teras 1");
    await page.fill("#table-capacity", "21");
    assert.equal(await page.$eval(".modal-footer-tz [data-save]", (b) => b.disabled), true);
    await shot(page, "settings-tables-capacity");
    await page.fill("#table-capacity", "20");
    assert.equal(await page.$eval(".modal-footer-tz [data-save]", (b) => b.disabled), false);
    await page.click(".modal-footer-tz [data-secondary]");
    await page.click('.subnav [data-key="floor"]');
    await page.waitForSelector(".seating-page tr[data-row='floor-bahce']");
    await shot(page, "settings-seating");
  });

  it("a new group opens with Satış, Masa Taşıma, Ürün Taşıma and Sipariş Onay ticked and nothing else", async () => {
    await openSection(page, 1, "groups");
    await page.click('.staff-page [data-action="add-group"]');
    const ticked = await page.$$eval(".settings-form [data-right]", (cs) => cs.filter((c) => c.checked).map((c) => c.closest("label").textContent.trim()));
    assert.deepEqual(ticked, ["Satış", "Masa Taşıma", "Ürün Taşıma", "Sipariş Onay"]);
    await shot(page, "settings-staff-new-group");
    await page.click(".modal-footer-tz [data-secondary]");
    await page.click('.subnav [data-key="cards"]');
    await page.waitForSelector(".staff-page [data-pin]");
    assert.equal(await page.textContent('.staff-page tr[data-row="u-1"] [data-pin]'), "****07");
    await shot(page, "settings-staff");
  });

  it("the stock, recipe, customer and cashbox pages show their lists", async () => {
    await openSection(page, 4, "products");
    await page.waitForFunction(() => document.querySelectorAll(".stock-page tbody tr[data-row]").length === 300, null, { timeout: 30_000 });
    await page.click('.stock-page tr[data-row="st-1"]');
    assert.equal(await page.getAttribute(".status-bar", "data-fill"), "red");
    await shot(page, "settings-stock");
    await page.click(".modal-footer-tz [data-secondary]");
    await openSection(page, 5, "ingredients");
    await page.waitForSelector('.recipes-page tr[data-row="rc-0"]');
    assert.match(await page.textContent('.recipes-page tr[data-row="rc-0"]'), /1 \(silinmiş malzeme\)/);
    await page.click('.subnav [data-key="recipes"]');
    assert.match(await page.textContent('.recipes-page tr[data-row="rc-9"]'), /\(silinmiş ürün\) Reçetesi[\s\S]*0,00 TL/);
    await shot(page, "settings-recipes");
    await openSection(page, 6);
    await page.waitForSelector('.customers-page tr[data-row="cu-1"]');
    assert.match(await page.textContent('.customers-page tr[data-row="cu-0"]'), /Az önce/);
    assert.match(await page.textContent('.customers-page tr[data-row="cu-1"]'), /1 saat önce/);
    await page.fill('.customers-page input[type="search"]', "1234561");
    await page.waitForFunction(() => document.querySelectorAll(".customers-page tbody tr[data-row]").length === 1);
    await shot(page, "settings-customers");
    await openSection(page, 8);
    await page.waitForSelector('.cashbox-page tr[data-row="cc-1"]');
    await shot(page, "settings-cashbox");
  });

  it("a QR card for table Bahçe 1 lands on the printer with the encoded address", async () => {
    // Order entry's "QR Yazdır" opens the card for its table; its dialog prints it.
    await page.evaluate(() => window.__frame.shellUi.ui.qrPrintUi.open({ _id: "tbl-bahce-1", name: "Bahçe 1" }));
    await page.waitForSelector("[data-qr-card]");
    assert.equal(await page.inputValue("[data-qr-card] input"), "https://menu.tezgaro.example/ornek-lokanta/table/tbl-bahce-1?s=s%2Bg%2F1%3D");
    await shot(page, "settings-qr-card");
    await page.click(".modal-footer-tz button:text-is('Yazdır')");
    await notes.waitFor("QR kod");
    const job = await until("the QR card", () => qrPrinter.jobs().find((j) => j.includes("Bahce 1")));
    assert.match(job, /https:\/\/menu\.tezgaro\.example\/ornek-lokanta\/table\/tbl-bahce-1\?s=s%2Bg%2F1%3D/);
    assert.deepEqual(problems, []);
    await page.click(".modal-footer-tz button:text-is('Kapat')");
    await page.waitForSelector("[data-qr-card]", { state: "detached" });
  });

  it("on a narrow screen no tile unfolds and the page shows its own tab strip", async () => {
    await page.setViewportSize({ width: 800, height: 860 });
    await openSection(page, 3);
    await page.waitForSelector(".seating-page .tab-strip");
    assert.equal(await page.locator(".view-settings .subnav").count(), 0);
    await page.click(".seating-page .tab-strip [data-tab='sketch']");
    await page.waitForSelector(".seating-page .plan-card");
    await shot(page, "settings-narrow-plan");
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.waitForSelector(".view-settings .subnav [data-key='sketch'][aria-current='page']");
  });
});
