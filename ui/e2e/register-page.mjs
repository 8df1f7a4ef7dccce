// The built frame as a primary register attached to a real tezgaro-hubd, for the reports and diagnostics tests:
// the bundle's chunks are served as they are, so a lazily loaded chunk is fetched only when the page asks for it.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { bundle } from "../scripts/bundle.mjs";
import { chmodSync, writeFileSync } from "node:fs";
import { attachRegister, CHROMIUM, launch, LogCollector, NativeRunner, openFramePage, ORIGIN, shellUserScript, themePage, UI_ROOT } from "./harness.mjs";

export const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
export const TENANT = "store-e2e";
export const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: TENANT };

export async function registerSetup(name) {
  const script = await bundle(join(UI_ROOT, "e2e", "fixtures", "register-entry.ts"), name, { svelte: true, split: true });
  const browser = await launch();
  mkdirSync(SHOTS, { recursive: true });
  console.log(`[${name}] screenshots in ${SHOTS}`);
  const cleanups = [];
  const folder = dirname(script);
  return {
    /** Every file the page fetched from the bundle, in order. */
    fetched: [],
    /** `theme`: the page carries the window's style sheets, so a layout they break breaks here too. */
    async open(hub, { width = 1280, role = "primary", theme = false } = {}) {
      const sheets = theme ? themePage() : { head: "", files: {} };
      const reg = await openFramePage(browser, { script, cleanups, viewport: { width, height: 900 }, ...sheets });
      this.fetched = reg.fetched;
      await attachRegister(reg.page, hub, { tenant: TENANT, role });
      return reg;
    },
    /**
     * A satellite's page in the peer namespace (198.18.0.1 is the primary across the veth pair), registered on the
     * hub and paired with it, on its home view with developer mode on. Gives the page and its terminal id.
     */
    async openSatellite(hub, { terminalId = "device-sat-1", token = "sat-token-0001", tokenHash }) {
      const ns = process.env.LANPEER_NS;
      const dir = mkdtempSync(join(tmpdir(), "tezgaro-peer-chromium-"));
      const wrapper = join(dir, "chromium");
      writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns} ${CHROMIUM} "$@"\n`);
      chmodSync(wrapper, 0o755);
      const { chromium } = await import("playwright-core");
      const peer = await chromium.launch({
        executablePath: wrapper,
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-features=LocalNetworkAccessChecks"],
      });
      cleanups.push(async () => (await peer.close(), rmSync(dir, { recursive: true, force: true })));
      const registered = await hub.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "sat-1", name: "Bar", tokenHash }]) });
      if (!registered.ok) throw new Error(`registered-satellites ${registered.status}`);
      const context = await peer.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      const problems = [];
      page.on("pageerror", (e) => problems.push(String(e)));
      // A satellite is a desktop register: the shell stand-in is its native side, so its data layer replicates
      // with the hub under its pairing key (a browser page would take the cloud database's road).
      const runner = new NativeRunner(new LogCollector());
      cleanups.push(() => runner.close());
      await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
      await page.addInitScript(
        `Object.defineProperty(navigator, "serviceWorker", { value: undefined }); localStorage.setItem("tezgaro_dev_mode", "1");\n` +
          `window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`,
      );
      await page.route(`${ORIGIN}/**`, (route) => {
        const path = new URL(route.request().url()).pathname;
        if (path === "/") return route.fulfill({ contentType: "text/html", body: `<!doctype html><meta charset="utf-8"><div id="app"></div><script type="module" src="/${basename(script)}"></script>` });
        if (path.endsWith(".js") && !path.slice(1).includes("/")) {
          try {
            return route.fulfill({ contentType: "text/javascript", body: readFileSync(join(folder, path.slice(1))) });
          } catch {
            return route.fulfill({ status: 404, body: "" });
          }
        }
        return route.fulfill({ status: 404, body: "" });
      });
      await page.goto(`${ORIGIN}/`);
      await page.waitForSelector(".app-root");
      const paired = await page.evaluate(async ([id, tok, tenant]) => {
        const r = await fetch("http://198.18.0.1:5984/_tezgaro/pair", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ terminalId: id, name: "Bar", deviceToken: tok, appVersion: "0.1.19" }),
        });
        const key = (await r.json().catch(() => null))?.pairingKey ?? null;
        if (key) {
          const { composition, shellUi } = window.__frame;
          composition.services.legacy.setTenantId(tenant);
          shellUi.shell.session.set({ role: "secondary", nodeInfo: null, upstream: null, baseUrl: "http://198.18.0.1:5984", pairingKey: key });
          shellUi.shell.setViewState("home");
        }
        return { status: r.status, key: key !== null };
      }, [terminalId, token, TENANT]);
      if (!paired.key) throw new Error(`pairing answered ${paired.status}`);
      return { page, problems, terminalId };
    },
    shot: (page, file) => page.screenshot({ path: join(SHOTS, `${file}.png`), fullPage: true }),
    async close() {
      for (const c of cleanups.reverse()) await c();
      await browser.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** Polls `check` until it gives a value; the limit only ends a broken run. */
export async function until(what, check, tries = 300) {
  for (let i = 0; i < tries; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}
