// What the primary's window tells its staff, in Chromium on the register's root against a real hub, its native
// side the real tezgaro-cmd in this namespace (a LAN address, no default route, as a restaurant's LAN without
// internet), under the window's theme: the network bar, a send refused because the day's database was replaced
// under it, the light panels' texts, a cash-box entry across a replacement, and two starts of its hub in the page.
// Screenshots go to $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { attachRegister, launch, missingPrerequisite, openFramePage, themePage, UI_ROOT } from "./harness.mjs";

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
    reg = await openFramePage(browser, { script, cleanups, initScript: OFFLINE_VIEW, ...themePage() });
    await attachRegister(reg.page, hub, { tenant: TENANT });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });
  const shot = (name) => reg.page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
  const bar = () => reg.page.locator("[data-network-status]").first();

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
    await replacedOnWrites(page, 2);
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

  // The cart and the payment's panels are white and the staff bar near-white on the dark theme; their texts took the
  // theme's light grey.
  it("the cart's and the payment's \"Hesap Toplamı\" and the staff bar read dark on their light panels", async () => {
    const { page } = reg;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await page.click(".view-home .card:text-is('Satış')");
    await page.click('.table-card[data-table="Masa 2"]');
    await page.waitForSelector(".order-entry .oe-totals dt");
    const panels = [".oe-totals dt", ".oe-totals dd", ".status-bars span"];
    const cart = await page.evaluate(contrastOf, panels);
    await shot("order-entry-on-theme");
    await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
    await page.waitForSelector(".payment .pay-foot span");
    const payment = await page.evaluate(contrastOf, [".pay-foot span", ".pay-amounts"]);
    await shot("payment-on-theme");
    console.log(`[window-notices] contrast: ${JSON.stringify({ ...cart, ...payment })}`);
    for (const [what, ratio] of Object.entries({ ...cart, ...payment })) assert.ok(ratio >= 4.5, `${what}: contrast ${ratio} below 4.5`);
    await page.click(".payment button:text-is('Geri')").catch(() => undefined);
  });

  it("a cash-box expense whose day's database was replaced under its write lands once in the new day's database", async () => {
    const { page } = reg;
    await replacedOnWrites(page, 1);
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("cashbox"));
    // The screen's form asks for a staff member and a category this register has none of: its controller directly.
    await page.waitForSelector(".view-cashbox");
    // The refused send's banner stays until closed; the entry's note comes in its place.
    await page.click(".banner .btn-close");
    const saved = await page.evaluate(() =>
      window.__frame.shellUi.ui.cashboxUi.addCashboxEntry({ type: "Gider", description: "Kira payı", cashKurus: 25000, cardKurus: 0, couponKurus: 0, user: "Ali" }),
    );
    assert.equal(saved, true, await page.textContent(".app-root"));
    const added = "Kasaya Gider eklendi: Kira payı (250,00 TL).";
    await page.waitForFunction((t) => document.querySelector(".banner")?.textContent?.includes(t), added, { timeout: 10_000 });
    await page.waitForFunction(() => document.querySelector(".view-cashbox .totals")?.textContent?.includes("Gider: 250,00 TL"), null, { timeout: 10_000 });
    await shot("cashbox-across-a-day-swap");
    const inDaily = await page.evaluate(async () => {
      const { rows } = await window.__frame.composition.services.legacy.registry.daily.allDocs({ include_docs: true });
      return rows.filter((r) => r.doc.db_name === "cashbox").map((r) => r.doc.description);
    });
    assert.deepEqual(inDaily, ["Kira payı"]);
    assert.ok(!(await page.textContent(".app-root")).includes("database is"), "a raw database refusal reached the screen");
    await page.evaluate(() => window.__frame.composition.services.legacy.registry.retireDaily());
  });

  // A second start of the hub in the page restarted it while the first one's handshake was under way; the first
  // then showed "Primary başlatılamadı" (and a stored primary's page went to role-select).
  it("two starts of the hub in one page: the older one, meeting the newer one's restart, ends quietly and the page stays on the newer one's screens", async () => {
    const { page, logs } = reg;
    await page.click(".banner .btn-close").catch(() => undefined);
    const native = (text) => logs.lines.filter((l) => l.startsWith("[native]") && l.includes(text));
    const begun = () => native("[Primary Mode] Başlatılıyor").length;
    const before = begun();
    let handshakes = 0;
    // The older start's handshake meets the hub the newer start restarts: held until the newer start has begun at
    // the native side, then refused as a stopped hub refuses it. Every later handshake goes to the real hub.
    await page.route("http://127.0.0.1:5984/_tezgaro/handshake*", async (route) => {
      if (handshakes++ > 0) return route.continue();
      await page.evaluate(() => (window.__olderHeld = true));
      while (begun() < before + 2) await new Promise((r) => setTimeout(r, 50));
      await route.abort("connectionrefused");
    });
    const answers = await page.evaluate(async ([tenant]) => {
      const onboarding = window.__frame.shellUi.ui.onboardingUi;
      await onboarding.flow.transition("device-adopted");
      onboarding.platformDevice.set({ id: "dev-window", kind: "main", name: "Kasa", locationId: tenant, organizationId: "org-e2e" });
      const older = onboarding.handleStartPrimary(false);
      while (!window.__olderHeld) await new Promise((r) => setTimeout(r, 20));
      const newer = onboarding.handleStartPrimary(false);
      return Promise.all([older, newer]);
    }, [TENANT]);
    assert.deepEqual(answers, [true, true]);
    const state = await page.evaluate(() => {
      const { shellUi } = window.__frame;
      const session = shellUi.shell.session.get();
      return { flow: shellUi.ui.onboardingUi.setupState.get(), startId: session?.nodeInfo?.start_id ?? null, baseUrl: session?.baseUrl ?? null };
    });
    console.log(`[window-notices] after two starts: ${JSON.stringify(state)}; native: ${native("[Primary Mode]").map((l) => l.slice(9)).join(" | ")}`);
    assert.equal(state.flow, "primary");
    // The session is the newer start's: the last start the native side made (its starts are numbered from 1).
    assert.deepEqual([state.startId, state.baseUrl], [begun(), "http://127.0.0.1:5984"]);
    assert.ok(native("durdurma yok sayıldı").length === 1, "the older start's stop was not the one ignored");
    const text = await page.textContent(".app-root");
    assert.ok(!text.includes("Primary başlatılamadı"), "the older start showed its failure");
    assert.notEqual(await page.evaluate(() => document.querySelector(".app-root")?.dataset.view), "role-select");
    const hubAnswer = await fetch("http://127.0.0.1:5984/_tezgaro/handshake?v=2").then((r) => r.status, () => null);
    assert.notEqual(hubAnswer, null, "the newer start's hub does not answer");
    await shot("two-starts-newer-start-loading");
    // The newer start's session goes on to its staff login; the older start moved nothing meanwhile.
    await page.waitForFunction(() => document.querySelector(".app-root")?.dataset.view === "staff-login", null, { timeout: 60_000 });
    await page.waitForFunction(() => document.querySelector(".main-area")?.dataset.screen === "staff-login", null, { timeout: 90_000 });
    assert.ok(!(await page.textContent(".app-root")).includes("Primary başlatılamadı"));
    await shot("two-starts-newer-start-login");
  });
});

/** The page's register holds the business day in a daily database, which each of its next `times` writes finds replaced. */
function replacedOnWrites(page, times) {
  return page.evaluate((n) => {
    const registry = window.__frame.composition.services.legacy.registry;
    registry.enableDaily();
    window.__replaceDailyOnWrite(registry, n);
  }, times);
}

/** The contrast of each selector's text against the first opaque background behind it, as the page draws them. */
function contrastOf(selectors) {
  const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
  const lum = ([r, g, b]) => {
    const c = [r, g, b].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const out = {};
  for (const selector of selectors) {
    const el = document.querySelector(selector);
    if (!el) throw new Error(`${selector} is not on the page`);
    let bg = el;
    while (bg && (rgb(getComputedStyle(bg).backgroundColor)[3] ?? 1) === 0) bg = bg.parentElement;
    const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(rgb(getComputedStyle(bg ?? document.body).backgroundColor))];
    out[selector] = Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 100) / 100;
  }
  return out;
}
