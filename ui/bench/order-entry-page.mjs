// The order-entry bench page: the bundled fixture and the theme served at the test origin, opened and ready.
import { readFileSync } from "node:fs";
import { ORIGIN } from "../e2e/harness.mjs";

const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><link rel="stylesheet" href="/theme.css"><div id="app" style="height:100vh"></div><script type="module" src="/entry.js"></script>';

/** Serves `script` and `theme` to `page`, opens it and waits for the fixture; the page's errors land in `problems`. */
export async function openOrderEntryPage(page, { script, theme, problems }) {
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/") return route.fulfill({ contentType: "text/html", body: PAGE });
    if (path === "/entry.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
    if (path === "/theme.css") return route.fulfill({ contentType: "text/css", body: theme });
    return route.fulfill({ status: 404, body: "" });
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => document.getElementById("app")?.dataset.ready === "1");
}
