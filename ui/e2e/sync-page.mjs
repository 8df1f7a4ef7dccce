// A page with the local databases and live sync on it (fixtures/sync-entry.ts, or another fixture entry), served at
// the test origin.
import { readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../scripts/bundle.mjs";
import { ORIGIN } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const scripts = new Map();

export async function openSyncPage(browser, logs, entry = "sync") {
  if (!scripts.has(entry)) scripts.set(entry, await bundle(join(here, "fixtures", `${entry}-entry.ts`), entry));
  const script = scripts.get(entry);
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on("console", (m) => logs?.add("page", m.text()));
  page.on("pageerror", (e) => logs?.add("page-error", String(e)));
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/") {
      return route.fulfill({
        contentType: "text/html",
        body: '<!doctype html><meta charset="utf-8"><script type="module" src="/sync.js"></script><div id="app"></div>',
      });
    }
    if (path === "/sync.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
    return route.fulfill({ status: 404, body: "" });
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => document.getElementById("app")?.textContent === "hazır");
  return { context, page };
}

export function cleanupSyncBundle() {
  for (const script of scripts.values()) rmSync(dirname(script), { recursive: true, force: true });
  scripts.clear();
}
