// A satellite: the shipped app (ui/dist) in Chromium inside its peer namespace, its native side a
// `tezgaro-cmd --jsonl` of its own there too (the shell stand-in), registered on the primary's list; it finds the
// primary by mDNS, pairs over the LAN and attaches by itself; a waiter then signs in on its pad.
import { randomBytes } from "node:crypto";
import { launch } from "../harness.mjs";
import { launchPeer } from "../onboarding-page.mjs";
import { openAppPage, plantAndRestart, readSecure, screenReadings } from "./app-page.mjs";
import { discoveryLog } from "./discovery.mjs";
import { startPageProfile } from "./page-profile.mjs";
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

/**
 * A satellite register: the shipped app set up as a satellite of the site before (its role, its platform token,
 * its local data bound to the business), started again: it finds the primary by mDNS through its own native side,
 * pairs through the platform's registered list and attaches by itself. `row.ns` null: this process's own
 * namespace (the LAN bench's pages); `row.tenant`: the business (the site's by default).
 */
export async function startSatellite(row, site) {
  const browser = row.ns ? await launchPeer(row.ns) : await launch();
  const cleanups = [];
  const reg = await openAppPage(browser, {
    cleanups,
    namespace: row.ns,
    nativeEnv: site.platform?.nativeEnv ?? {},
    logs: site.logs,
    deviceId: row.terminalId,
    // The page's platform calls reach the site's platform.
    prepare: (page) => site.platform?.route(page),
  });
  const profile = await startPageProfile(reg.page, row.name);
  // The screens mark no read-model bootstrap of their own; the attach log names the moment it was built.
  reg.page.on("console", (m) => {
    const built = /okuma modeli kuruldu \((\d+) ms\)/.exec(m.text());
    if (!built) return;
    site.log.stamp("measure", { register: row.name, step: "B1", ms: Number(built[1]) });
    profile?.attached().catch((e) => console.log(`[${row.name}] profile: ${e.message}`));
  });
  // `row.primary` (ip, port): the primary it last reached, which it tries before looking on the LAN.
  const last = row.primary ? { lan_last_primary_node: JSON.stringify({ ...row.primary, name: "Kasa 1", host_name: "kasa-1", backend: "dorvikdb", lan_exposed: true, role: "master" }) } : {};
  const found = row.primary ? Promise.resolve({ url: `http://${row.primary.ip}:${row.primary.port}`, found: false }) : discoveryLog(reg, { name: row.name, log: site.log });
  // As the satellite's set-up leaves the device; started again, the app goes on from these by itself.
  await plantAndRestart(reg.page, {
    device_role: JSON.stringify({ role: "secondary" }),
    satellite_device_token: site.secrets.devices[row.terminalId],
    local_data_tenant: row.tenant ?? TENANT,
    ...last,
  });
  const primary = await found;
  await reg.page.waitForSelector(".view-login[data-phase=ready]", { timeout: 120_000 });
  // The key the primary handed over at pairing, as the app keeps it: no log may hold it.
  const key = (await readSecure(reg.page, ["lan_satellite_pairing_key"])).lan_satellite_pairing_key;
  if (!key) throw new Error(`${row.name}: paired with ${primary.url}, yet no pairing key kept`);
  site.secrets.pairingKeys.push(key);
  return {
    ...reg,
    ...screenReadings(reg.page),
    row,
    deviceId: row.terminalId,
    pairingKey: key,
    primaryUrl: primary.url,
    async stop() {
      await profile?.stopped().catch((e) => console.log(`[${row.name}] profile: ${e.message}`));
      for (const c of cleanups.reverse()) await c().catch(() => undefined);
      await browser.close();
    },
  };
}
