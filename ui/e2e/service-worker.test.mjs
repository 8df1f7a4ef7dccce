// The browser role offline: the built app (ui/dist, a copy of it) under `vite preview` on 127.0.0.1 in Chromium.
// Its service worker precaches the app, answers navigations with the cached index.html except under /api/, and
// a new version deployed while a page is open takes over and reloads that page once.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, missingPrerequisite, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite();
const DIST = join(UI_ROOT, "dist");

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

describe("service worker", { skip: missing ?? false }, () => {
  let browser;
  let server;
  let site;
  let base;
  before(async () => {
    assert.ok(existsSync(join(DIST, "sw.js")), `${DIST}/sw.js yok: önce npm --prefix ui run build`);
    site = mkdtempSync(join(tmpdir(), "tezgaro-sw-"));
    cpSync(DIST, site, { recursive: true });
    const { preview } = await import("vite");
    const port = await freePort();
    server = await preview({
      root: site,
      configFile: false,
      logLevel: "silent",
      build: { outDir: site },
      preview: { host: "127.0.0.1", port, strictPort: true },
    });
    base = `http://127.0.0.1:${port}`;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    if (site) rmSync(site, { recursive: true, force: true });
  });

  /** A page of a fresh context whose worker controls it; every load of the page is counted. */
  async function controlledPage() {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(() => {
      // The browser's own error page (a failed navigation) has no storage.
      if (location.protocol !== "http:") return;
      sessionStorage.setItem("loads", String(Number(sessionStorage.getItem("loads") ?? "0") + 1));
    });
    await page.goto(`${base}/`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    return { context, page, problems };
  }

  it("offline, / and a deep app path load from the cache, and a navigation under /api/ is not answered by the worker", async () => {
    const { context, page, problems } = await controlledPage();
    await context.setOffline(true);
    for (const path of ["/", "/tables/3?from=deep-link"]) {
      const response = await page.goto(`${base}${path}`);
      assert.equal(response?.fromServiceWorker(), true, path);
      assert.equal(response?.status(), 200, path);
      assert.equal(await page.title(), "Tezgaro POS", path);
      assert.equal(await page.evaluate(() => document.getElementById("app") !== null), true, path);
      assert.deepEqual(
        await page.evaluate(() => [...document.styleSheets].map((s) => new URL(s.href).pathname).slice(0, 3)),
        ["/themes/dark.css", "/themes/mock-animate.css", "/themes/mock-style.css"],
        path,
      );
    }
    await assert.rejects(page.goto(`${base}/api/menu`), /ERR_INTERNET_DISCONNECTED/);
    await context.setOffline(false);
    const online = await page.goto(`${base}/api/menu`);
    assert.equal(online?.fromServiceWorker(), false, "the server answers /api/, not the cached page");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("a new version deployed while the page is open takes over and reloads the young page once", async () => {
    const { context, page } = await controlledPage();
    const first = await page.evaluate(() => navigator.serviceWorker.controller.scriptURL);
    // A new build: the same files, a new worker.
    const sw = join(site, "sw.js");
    writeFileSync(sw, `${readFileSync(sw, "utf8")}\n// build 2\n`);
    // The page checks for an update whenever it becomes visible.
    const reloaded = page.waitForEvent("load");
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await reloaded;
    assert.equal(await page.evaluate(() => sessionStorage.getItem("loads")), "2");
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller?.scriptURL), first);
    await context.close();
  });
});
