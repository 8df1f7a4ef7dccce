// The kitchen display: the app the primary serves, in Chromium in its own peer namespace, paired by the LAN code
// the manager issues on the primary's "Mutfak Ekranı" page (the tablet opens the card's coded link); it shows the
// kitchen printer's station. Each ticket card's first appearance is stamped into the site's log, for the order →
// board figure.
import { launchDisplay, openDisplay } from "../kitchen-display.mjs";
import { untilWindowSynced } from "./primary.mjs";
import { showSeededFloor } from "./seed.mjs";
import { windowRegister } from "./registers.mjs";
import { STAFF } from "./store.mjs";

/** The manager, on the window's "Mutfak Ekranı" page, issues a LAN code; gives the code and its link, then signs out. */
async function codeFromKitchenPage(site) {
  const { click, clicks, textOf } = site.primary.hands;
  await windowRegister("Kasa 1", site.primary).signIn(STAFF.manager.pin);
  site.log.stamp("window-synced", { waitedMs: await untilWindowSynced(site.primary.driver) });
  await showSeededFloor(site);
  await clicks([".navbar-tz .nav-link", "Ayarlar"], ['.view-settings [data-tile="13"]']);
  await click("[data-kitchen-lan] [data-lan-code]");
  const code = await textOf("[data-kitchen-lan] [data-code]");
  const link = await textOf("[data-kitchen-lan] [data-link]");
  await site.primary.driver.script("document.querySelector('[data-kitchen-lan] [data-code]').scrollIntoView({ block: 'center' })");
  await site.windowShot(`${site.name}-primary-kitchen-code`);
  await click(".navbar-tz button", "Çıkış");
  await textOf(".view-login");
  return { code, link };
}

export async function startBoard(row, site, { station = "Mutfak" } = {}) {
  const browser = await launchDisplay(row.ns);
  const display = await openDisplay(browser);
  const { page } = display;
  page.on("console", (m) => site.logs.add("board", m.text()));
  const { code, link } = await codeFromKitchenPage(site);
  site.secrets.kitchenCodes.push(code);
  await page.goto(link);
  const question = page.getByRole("dialog").filter({ hasText: "Bu ekran hangi yazıcının siparişlerini göstersin?" });
  await question.waitFor();
  await question.getByLabel(station).check();
  await question.getByRole("button", { name: "Kaydet" }).click();
  await page.getByRole("button", { name: `İstasyon: ${station}` }).waitFor();
  const session = JSON.parse(await page.evaluate(() => localStorage.getItem("tezgaro.kitchen.session")));
  site.secrets.deviceTokens.push(session.token);
  // Each ticket card's first sight goes into the site's log (read every 100 ms: the figure's resolution).
  const seen = new Map();
  let watching = true;
  const watch = (async () => {
    while (watching) {
      const cards = await page.$$eval("[data-ticket-id]", (els) => els.map((e) => [e.getAttribute("data-ticket-id"), e.querySelector(".table")?.textContent?.trim() ?? null])).catch(() => []);
      for (const [id, table] of cards) if (!seen.has(id)) seen.set(id, site.log.stamp("board", { id, table }).t);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  return {
    ...display,
    deviceId: session.deviceId,
    seen: () => Object.fromEntries(seen),
    /** Whether a ticket of this table has shown. */
    showed: (table) => site.log.of("board", (b) => b.table === table).length > 0,
    async stop() {
      watching = false;
      await watch;
      await display.context.close();
      await browser.close();
    },
  };
}
