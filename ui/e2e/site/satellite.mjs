// A satellite: the frame's bundle in Chromium inside its peer namespace, its native side a `tezgaro-cmd --jsonl`
// of its own there too (the shell stand-in), registered on the primary's list; it finds the primary by mDNS, pairs
// over the LAN and attaches with its data layer as a satellite; a waiter then signs in on its pad.
import { randomBytes } from "node:crypto";
import { attachRegister, openFramePage } from "../harness.mjs";
import { launchPeer } from "../onboarding-page.mjs";
import { discoverPrimary } from "./discovery.mjs";
import { HUB_LAN, TENANT } from "./peers.mjs";

/** A device token as the platform hands one out; the primary keeps only its hash on its registered list. */
export const deviceToken = () => randomBytes(24).toString("hex");

/**
 * Pairs with the primary by the device token the platform knows: the hub finds it on the registered list the
 * platform's heartbeat gave it (a token it does not know yet makes it ask for a fresh list, and the reply waits
 * for that). `post(body)` sends the pairing request from where the terminal stands and gives {status, body}; a
 * refusal as not registered is asked again a few times while the primary's link to the platform comes up.
 */
export async function pairThroughPlatform(post, { terminalId, name, token }) {
  const body = JSON.stringify({ terminalId, name, deviceToken: token, appVersion: "0.1.19" });
  for (let attempt = 1; ; attempt++) {
    const r = await post(body);
    if (r.body?.pairingKey) return r.body.pairingKey;
    if (r.body?.error !== "satellite-not-registered" || attempt >= 6) throw new Error(`pairing answered ${r.status}: ${JSON.stringify(r.body)}`);
    await new Promise((done) => setTimeout(done, 2000));
  }
}

/** Pairs from inside the page (its own network namespace) with the primary at `base` and gives the pairing key. */
export async function pairFromPage(page, { terminalId, name, token, base = HUB_LAN }) {
  return pairThroughPlatform((body) => page.evaluate(async ([b, sent]) => {
    const r = await fetch(`${b}/_tezgaro/pair`, { method: "POST", headers: { "Content-Type": "application/json" }, body: sent });
    return { status: r.status, body: await r.json().catch(() => null) };
  }, [base, body]), { terminalId, name, token });
}

export async function startSatellite(row, site) {
  const browser = await launchPeer(row.ns);
  const cleanups = [];
  const reg = await openFramePage(browser, { script: site.script, cleanups, namespace: row.ns, nativeEnv: site.platform?.nativeEnv ?? {}, logs: site.logs, viewport: { width: 1280, height: 800 } });
  // The screens mark no read-model bootstrap of their own; the attach log names the moment it was built.
  reg.page.on("console", (m) => {
    const built = /okuma modeli kuruldu \((\d+) ms\)/.exec(m.text());
    if (built) site.log.stamp("measure", { register: row.name, step: "B1", ms: Number(built[1]) });
  });
  // The page's platform calls reach the site's platform.
  await site.platform?.route(reg.page);
  const token = site.secrets.devices[row.terminalId];
  // As the satellite's set-up leaves the device: its role kept, its (still empty) local data bound to the business.
  await reg.page.evaluate(async (tenant) => {
    const s = window.__frame.composition.services;
    await s.deviceRole.save({ role: "secondary" });
    await s.tenantIsolation.bindLocalData(tenant);
  }, TENANT);
  const primary = await discoverPrimary(reg.page, { name: row.name, log: site.log });
  const key = await pairFromPage(reg.page, { terminalId: row.terminalId, name: row.name, token, base: primary.url });
  site.secrets.pairingKeys.push(key);
  await attachRegister(reg.page, { secret: key, url: primary.url }, { tenant: TENANT, role: "secondary" });
  // As the satellite's own pairing leaves it: its platform token kept, the internet probe running.
  await reg.page.evaluate(async (t) => {
    const s = window.__frame.composition.services;
    await s.satelliteRegistration.adopt(t);
    s.internetReachability.onSatellitePaired();
  }, token);
  return {
    ...reg,
    row,
    deviceId: await reg.page.evaluate(() => window.__frame.composition.services.deviceId),
    pairingKey: key,
    async stop() {
      for (const c of cleanups.reverse()) await c().catch(() => undefined);
      await browser.close();
    },
  };
}
