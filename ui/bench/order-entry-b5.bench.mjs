// The order-entry screen's B5 step in Chromium (from choosing a category to its painted product grid, the
// dashboard's performance marks, budget 50 ms) on 500 products at a phone's and a till's size, beside the same
// cards built as plain DOM nodes in the same page and timed alike (to two frames after the change). B4 (table to
// the painted screen, budget 100 ms) is printed beside it. Medians of ROUNDS each.
import { existsSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../scripts/bundle.mjs";
import { themeSheet } from "../scripts/themes.mjs";
import { CHROMIUM, launch } from "../e2e/harness.mjs";
import { openOrderEntryPage } from "./order-entry-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ROUNDS = 15;
const VIEWPORTS = [
  { width: 390, height: 844 },
  { width: 1280, height: 800 },
];
const PREFIX = "tezgaro.ui.";
const B4 = `${PREFIX}B4 · Masa → sipariş ekranı`;
const B5 = `${PREFIX}B5 · Kategori → ürün grid`;
const PLAIN = "bench.plain product cards";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** One viewport's rounds: each opens the screen, chooses the category, then builds the plain cards on a fresh screen. */
async function measure(page) {
  return page.evaluate(
    async ({ rounds, b4, b5, plain }) => {
      const count = (name) => performance.getEntriesByName(name, "measure").length;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const until = async (name, n) => {
        while (count(name) < n) await frame();
      };
      const app = window.__orderEntry;
      for (let i = 1; i <= rounds; i++) {
        app.openScreen();
        await until(b4, 2 * i - 1);
        document.querySelector(".oe-category").click();
        await until(b5, i);
        if (document.querySelectorAll(".oe-product").length !== 500) throw new Error("product grid incomplete");
        app.openScreen();
        await until(b4, 2 * i);
        const hash = [...document.querySelector(".oe-grid").classList].find((c) => c.startsWith("svelte-")) ?? "";
        await app.plainCards({ grid: `oe-grid ${hash}`, card: `oe-card oe-product ${hash}`, long: "oe-long", part: hash }, plain);
        if (document.querySelectorAll(".oe-product").length !== 500) throw new Error("plain grid incomplete");
      }
      app.closeScreen();
      const durations = (name) => performance.getEntriesByName(name, "measure").map((e) => e.duration);
      return { b4: durations(b4), b5: durations(b5), plain: durations(plain) };
    },
    { rounds: ROUNDS, b4: B4, b5: B5, plain: PLAIN },
  );
}

export async function run() {
  if (!existsSync(CHROMIUM)) {
    console.error(`[bench] B5 skipped: ${CHROMIUM} yok`);
    return [];
  }
  const script = await bundle(join(here, "fixtures", "order-entry-entry.ts"), "order-entry-b5", { svelte: true });
  const theme = themeSheet("bootswatch/dist/superhero/bootstrap.min.css");
  const browser = await launch();
  const figures = [];
  try {
    for (const viewport of VIEWPORTS) {
      const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport });
      const page = await context.newPage();
      const problems = [];
      await openOrderEntryPage(page, { script, theme, problems });
      const m = await measure(page);
      if (problems.length > 0) throw new Error(`page errors: ${problems.join("; ")}`);
      await context.close();
      const size = `${viewport.width}x${viewport.height}`;
      const [b4, b5, plain] = [median(m.b4), median(m.b5), median(m.plain)];
      console.error(
        `[bench] ${size}: B4 · Masa → sipariş ekranı median ${b4.toFixed(1)} ms (budget 100 ms); B5 · Kategori → ürün grid median ${b5.toFixed(1)} ms (budget 50 ms); plain DOM cards ${plain.toFixed(1)} ms; ratio ${(b5 / plain).toFixed(2)}`,
      );
      figures.push(
        [`B5 category to 500-product grid in Chromium ${size}`, b5 * 1e6],
        [`plain DOM 500 product cards in Chromium ${size}`, plain * 1e6],
        [`B4 table to order-entry screen in Chromium ${size}`, b4 * 1e6],
      );
    }
  } finally {
    await browser.close();
    rmSync(dirname(script), { recursive: true, force: true });
  }
  return figures;
}
