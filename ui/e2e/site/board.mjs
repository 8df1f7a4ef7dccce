// The kitchen display: the app the primary serves, in Chromium in its own peer namespace, paired by a LAN code the
// primary issued; it shows the kitchen printer's station. Each ticket card's first appearance is stamped into the
// site's log, for the order → board figure.
import { HUB_LAN } from "./peers.mjs";
import { launchDisplay, openDisplay } from "../kitchen-display.mjs";

export async function startBoard(row, site, { station = "Mutfak" } = {}) {
  const browser = await launchDisplay(row.ns);
  const display = await openDisplay(browser);
  const { page } = display;
  page.on("console", (m) => site.logs.add("board", m.text()));
  const { code } = await (await site.primary.hub("/_tezgaro/kitchen/pairing-codes", { method: "POST" })).json();
  site.secrets.kitchenCodes.push(code);
  await page.goto(`${HUB_LAN}/kitchen/#kod=${code}`);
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
