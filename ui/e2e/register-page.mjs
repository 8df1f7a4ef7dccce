// The built frame as a primary register attached to a real tezgaro-hubd, for the reports and diagnostics tests:
// the bundle's chunks are served as they are, so a lazily loaded chunk is fetched only when the page asks for it.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { bundle } from "../scripts/bundle.mjs";
import { attachRegister, launch, openFramePage, UI_ROOT } from "./harness.mjs";
import { launchPeer } from "./onboarding-page.mjs";
import { HUB_LAN } from "./site/peers.mjs";
import { pairFromPage } from "./site/satellite.mjs";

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
    async open(hub, { width = 1280, role = "primary" } = {}) {
      const reg = await openFramePage(browser, { script, cleanups, viewport: { width, height: 900 } });
      this.fetched = reg.fetched;
      await attachRegister(reg.page, hub, { tenant: TENANT, role });
      return reg;
    },
    /**
     * A satellite in the peer namespace (198.18.0.1 is the primary across the veth pair): the frame inside the shell
     * stand-in, its `tezgaro-cmd` there too, registered on the hub, paired with it and attached through its data
     * session as a satellite, on its home view with developer mode on. Gives the page and its terminal id. (A plain
     * browser page is a web register, which opens any session's address as a cloud database: its attach was
     * refused with "Yetki reddedildi" while its keyed requests went through.)
     */
    async openSatellite(hub, { terminalId = "device-sat-1", token = "sat-token-0001", tokenHash }) {
      const ns = process.env.LANPEER_NS;
      const peer = await launchPeer(ns);
      cleanups.push(() => peer.close());
      const registered = await hub.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "sat-1", name: "Bar", tokenHash }]) });
      if (!registered.ok) throw new Error(`registered-satellites ${registered.status}`);
      const reg = await openFramePage(peer, { script, cleanups, namespace: ns, viewport: { width: 1280, height: 900 }, initScript: `localStorage.setItem("tezgaro_dev_mode", "1");` });
      const key = await pairFromPage(reg.page, { terminalId, name: "Bar", token });
      await attachRegister(reg.page, { secret: key, url: HUB_LAN }, { tenant: TENANT, role: "secondary" });
      await reg.page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
      return { page: reg.page, problems: reg.problems, terminalId };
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
