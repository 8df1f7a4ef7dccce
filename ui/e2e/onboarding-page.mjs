// The built root on a page of its own for the onboarding tests: in the shell stand-in (tezgaro-cmd) or as a plain
// browser page, the cloud platform's address routed to the test platform, the portal to a route of the test.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { ORIGIN, shellContentSecurityPolicy, shellUserScript, UI_ROOT } from "./harness.mjs";

export const PLATFORM = "https://platform.tezgaro.example/v1";
export const PORTAL = "https://hesap.tezgaro.example";
const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>';

/** options: script (the frame bundle), platform (the test platform), runner (the shell's native side; none: a browser), portal (route handler). */
/** Chromium inside the peer namespace: the register on the other machine of the LAN (the primary is 198.18.0.1). */
export async function launchPeer(ns) {
  const { chmodSync, mkdtempSync, rmSync, writeFileSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const { CHROMIUM } = await import("./harness.mjs");
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-peer-chromium-"));
  const wrapper = join(dir, "chromium");
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns} ${CHROMIUM} "$@"\n`);
  chmodSync(wrapper, 0o755);
  const { chromium } = await import("playwright-core");
  const browser = await chromium.launch({
    executablePath: wrapper,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-features=LocalNetworkAccessChecks"],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(dir, { recursive: true, force: true });
  };
  return browser;
}

export async function openOnboarding(browser, { script, platform, runner = null, portal = null, logs = null, viewport = { width: 1200, height: 800 } }) {
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => logs?.add("page", m.text()));
  if (runner) {
    await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
    await page.addInitScript(`window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
  } else {
    // A routed page cannot hand the browser the worker's script.
    await page.addInitScript(() => Object.defineProperty(Navigator.prototype, "serviceWorker", { get: () => undefined }));
  }
  const headers = runner ? { "Content-Security-Policy": shellContentSecurityPolicy() } : {};
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/") return route.fulfill({ contentType: "text/html", headers, body: PAGE });
    if (path === "/frame.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(script) });
    if (path === "/logo.svg") return route.fulfill({ contentType: "image/svg+xml", body: readFileSync(join(UI_ROOT, "public", "logo.svg")) });
    return route.fulfill({ status: 404, body: "" });
  });
  await page.route(`${PLATFORM}/**`, async (route) => {
    const url = route.request().url().replace(PLATFORM, platform.base);
    return route.fulfill({ response: await route.fetch({ url }) });
  });
  if (portal) await page.route(`${PORTAL}/**`, portal);
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector(".app-root");
  return { context, page, problems };
}

/** The view the shell shows. */
export const viewOf = (page) => page.getAttribute(".app-root", "data-view");

/**
 * What the onboarding tests stand on: the frame bundle, Chromium, the test platform and, when asked, a
 * `tezgaro-hubd` whose alldata is the platform's cloud database. close() ends them all.
 */
export async function startBench({ hubd = false, bind, hubdArgs = [] } = {}) {
  const { bundle } = await import("../scripts/bundle.mjs");
  const { startFakePlatform } = await import("../../tools/fake-platform/fake-platform.mjs");
  const { startHubd } = await import("./hubd.mjs");
  const { launch } = await import("./harness.mjs");
  const { rmSync } = await import("node:fs");
  const { dirname } = await import("node:path");
  const hub = hubd ? await startHubd({ ...(bind ? { bind } : {}), args: hubdArgs }) : null;
  const platform = await startFakePlatform({ origin: ORIGIN, ...(hub ? { upstream: { url: `${hub.url}/alldata`, headers: { "x-pairing-key": hub.secret } } } : {}) });
  const script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "frame", { svelte: true });
  const browser = await launch();
  return {
    hub,
    platform,
    script,
    browser,
    async close() {
      await browser.close();
      await platform.close();
      await hub?.close();
      rmSync(dirname(script), { recursive: true, force: true });
    },
  };
}
