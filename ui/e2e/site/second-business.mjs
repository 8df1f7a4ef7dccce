// A second business on the same platform: a small café, a location of its own with its own cloud database, whose
// one register is a browser (the shipped app, ui/dist, in Chromium: no window, no hub of its own). It is enrolled by a code,
// signs in, opens a day, takes orders and their payments and closes the day; then every check event it wrote, as
// its day's archive at the platform lists them, is in its own cloud database and none in the restaurant's.
import assert from "node:assert/strict";
import { join } from "node:path";
import { launch } from "../harness.mjs";
import { openAppPage } from "./app-page.mjs";
import { money } from "./discard.mjs";
import { checkArchiveAtPlatform, checkEventsInCloud, paidByMethod } from "./platform-checks.mjs";
import { cashKeys, pageRegister } from "./registers.mjs";
import { MENU, tableName } from "./store.mjs";
import { until } from "./window-driver.mjs";

export const CAFE = { locationId: "loc-kafe", organizationId: "org-kafe", code: "KAFE-0001", manager: { id: "u-selin", name: "Selin", pin: "8642" } };
/** The café's evening: each table's order, every one paid in cash. */
const ORDERS = [[tableName(1), ["p-cay", "p-cay", "p-kofte"]], [tableName(2), ["p-ayran", "p-adana"]], [tableName(3), ["p-cay"]]];

/** The café's store: its manager, a room of four tables, the grill and drinks of the restaurant's menu; no printer. */
function cafeDocs() {
  const meta = { schemaVersion: 1, createdAt: "2026-04-01T08:00:00.000Z", updatedAt: "2026-04-01T08:00:00.000Z", deviceId: "device-kafe", tenantId: CAFE.locationId };
  const rights = { components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true }, cancelCheck: true, cancelProduct: true,
    discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true };
  const { manager } = CAFE;
  return [
    { _id: "g-kafe-manager", db_name: "users_group", type: "user_group", name: "Yönetici", description: "", auth: rights, status: 1, timestamp: 1, ...meta },
    { _id: manager.id, db_name: "users", type: "user", name: manager.name, role: "Yönetici", role_id: "g-kafe-manager", pincode: manager.pin, status: 1, timestamp: 1, ...meta },
    { _id: "floor-kafe", db_name: "floors", type: "floor", name: "Bahçe", description: "", status: 1, timestamp: 1, special: 0,
      conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
    ...[1, 2, 3, 4].map((n) => ({ _id: `tbl-kafe-${n}`, db_name: "tables", type: "table", name: tableName(n), floor_id: "floor-kafe", capacity: 2, description: "", status: 1, timestamp: 1, customers: [], ...meta })),
    ...MENU.slice(0, 2).flatMap((c, i) => [
      { _id: c.id, db_name: "categories", type: "category", name: c.name, description: "", status: 1, printer: "", order: i + 1, tags: "", ...meta },
      ...c.products.slice(0, 5).filter(([id]) => !id.startsWith(c.id.replace("cat-", "p-") + "-")).map(([id, name, priceKurus]) => ({
        _id: id, db_name: "products", cat_id: c.id, type: 1, description: "", name, priceKurus, status: 1, tax_value: 10, barcode: 0, notes: "", extras: [], ...meta })),
    ]),
  ];
}

/** The café's browser: the shipped app in a plain browser page, the platform's host reached by the site's platform. */
async function openCafe(site) {
  const browser = await launch();
  const cleanups = [];
  const app = await openAppPage(browser, { cleanups, shell: false, logs: site.logs, prepare: (page) => site.platform.route(page) });
  return {
    ...app,
    async close() {
      for (const c of cleanups.reverse()) await c().catch(() => undefined);
      await browser.close();
    },
  };
}

/** The café on the site's platform: `steps` (run after the restaurant's night) and `stop()`; `shots`: where its screenshots go. */
export function secondBusiness(site, { shots }) {
  const cafe = { open: null, orders: [] };
  const cloud = (prefix) => site.platform.cloudDocs(prefix, { location: CAFE.locationId });
  const steps = [
    ["a second business enrols a browser register at the platform: a location of its own, with its own cloud database", async () => {
      await site.platform.addLocation({ ...CAFE, docs: cafeDocs() });
      cafe.open = await openCafe(site);
      const { page } = cafe.open;
      await page.click("text=Kayıt kodu gir");
      await page.fill(".view-signin input.code", CAFE.code);
      await page.fill(".view-signin input.name", "Kafe Tarayıcı");
      await page.click("text=Cihazı Kaydet");
      // A web session on its own database: the staff login with its manager, from the café's store.
      await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 90000 });
      const device = [...site.platform.fake.devices.values()].find((d) => d.locationId === CAFE.locationId);
      assert.deepEqual([device?.kind, device?.organizationId], ["main", CAFE.organizationId]);
      const granted = site.platform.fake.calls.filter((c) => c.path.startsWith("/db/")).map((c) => c.path.split("/")[2]);
      assert.ok(granted.includes(`db-${CAFE.locationId}`), "the page never reached its cloud database");
      await page.screenshot({ path: join(shots, "roles-second-business-login.png") });
    }],
    ["the café's manager signs in, opens the day, takes three orders and their cash payments, and closes the day", async () => {
      const { page } = cafe.open;
      const reg = pageRegister("Kafe", page);
      await reg.signIn(CAFE.manager.pin);
      await page.click(".navbar-tz .nav-link:text-is('Gün Sonu')");
      await page.click(".view-end-day button:text-is('Gün Başı')");
      await page.waitForSelector(".view-end-day [data-day-status=open]");
      for (const [table, lines] of ORDERS) {
        const { total } = await reg.sendOrder(table, lines);
        await reg.payCash(table, cashKeys(total));
        cafe.orders.push({ table, kurus: Number(total.replace(/[^\d]/g, "")) });
      }
      await page.click(".navbar-tz .nav-link:text-is('Gün Sonu')");
      await page.waitForSelector(".view-end-day [data-day-status=open]");
      await page.click(".view-end-day button:text-is('Gün Sonu Yap')");
      await page.click("[role=alertdialog] button:text-is('Devam Et')");
      await page.waitForSelector(".banner:has-text('İş günü kapatıldı ve arşivlendi')", { timeout: 60000 });
      const z = (await page.textContent(".view-end-day tr[data-endday]")).trim();
      const cash = cafe.orders.reduce((s, o) => s + o.kurus, 0);
      for (const part of [`Nakit: ${money(cash)}`, `${ORDERS.length} Adet`]) assert.ok(z.includes(part), `the Z row ${z}: no ${part}`);
      // Online on its cloud database, it does not call itself offline.
      await page.locator("[role=status]", { hasText: "İnternet bağlantısı yok" }).waitFor({ state: "detached", timeout: 30000 });
      await page.screenshot({ path: join(shots, "roles-second-business-closed-day.png") });
      assert.deepEqual(cafe.open.problems, []);
    }],
    ["every check event the café wrote is in its own cloud database, none in the restaurant's; its day's archive matches its Z report", async () => {
      const cash = cafe.orders.reduce((s, o) => s + o.kurus, 0);
      // The close's own end-of-day document names the day (the close opens the next one).
      const [zReport, ...more] = await until("the café's Z report in its cloud database", async () => {
        const found = await cloud("endday:");
        return found.length > 0 ? found : null;
      }, 60000);
      assert.equal(more.length, 0, "more than one closed day in the café's cloud database");
      const dayId = zReport.businessDayId;
      assert.ok((await cloud("business-day-event:")).some((e) => e._id === dayId && e.eventType === "business_day_opened"), `no opening of ${dayId} in the café's cloud database`);
      const archive = await checkArchiveAtPlatform(site, { dayId, zReport, byMethod: { cash } });
      const events = archive.find((s) => s.database === "check_events")?.docs ?? [];
      assert.equal(events.filter((e) => e.eventType === "ticket_opened").length, ORDERS.length);
      assert.deepEqual(paidByMethod(events).cash, cash);
      await checkEventsInCloud(site, events, { location: CAFE.locationId });
      const inCafe = await cloud("check-event:");
      assert.deepEqual(inCafe.map((e) => e._id).sort(), events.map((e) => e._id).sort(), "the café's cloud database holds other check events than its day's");
      const restaurant = new Set((await site.platform.cloudDocs("check-event:")).map((d) => d._id));
      assert.deepEqual(events.filter((e) => restaurant.has(e._id)).map((e) => e._id), []);
      // Neither its device token nor a database grant reached any log of the run (its page's among them).
      const tokens = [...site.platform.fake.devices.entries()].filter(([, d]) => d.locationId === CAFE.locationId).map(([t]) => t);
      assert.equal(tokens.length, 1);
      site.logs.assertNoSecret([...tokens, ...site.platform.fake.grants.keys()]);
      console.log(`[roles] the café closed ${dayId}: ${events.length} check events of ${ORDERS.length} checks, ${money(cash)} cash, all in its own cloud database`);
    }],
  ];
  return { steps, stop: async () => cafe.open?.close() };
}
