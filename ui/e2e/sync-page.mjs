// A page with the local databases and live sync on it (fixtures/sync-entry.ts), served at the test origin.
import { readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../scripts/bundle.mjs";
import { ORIGIN } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let script = null;

export async function openSyncPage(browser, logs) {
  script ??= await bundle(join(here, "fixtures", "sync-entry.ts"), "sync");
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
  if (script) rmSync(dirname(script), { recursive: true, force: true });
  script = null;
}
