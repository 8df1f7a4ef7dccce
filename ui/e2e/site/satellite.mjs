// A satellite: the frame's bundle in Chromium inside its peer namespace, its native side a `tezgaro-cmd --jsonl`
// of its own there too (the shell stand-in), registered on the primary's list; it finds the primary by mDNS, pairs
// over the LAN and attaches with its data layer as a satellite; a waiter then signs in on its pad.
import { createHash, randomBytes } from "node:crypto";
import { attachRegister, openFramePage } from "../harness.mjs";
import { launchPeer } from "../onboarding-page.mjs";
import { discoverPrimary } from "./discovery.mjs";
import { HUB_LAN, TENANT } from "./peers.mjs";

export const sha256 = (t) => createHash("sha256").update(t).digest("hex");
/** A device token as the platform hands one out; the primary keeps only its hash on its registered list. */
export const deviceToken = () => randomBytes(24).toString("hex");

/** Pairs from inside the page (its own network namespace) with the primary at `base` and gives the pairing key. */
export async function pairFromPage(page, { terminalId, name, token, base = HUB_LAN }) {
  return page.evaluate(async ([base, id, n, tok]) => {
    const r = await fetch(`${base}/_tezgaro/pair`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ terminalId: id, name: n, deviceToken: tok, appVersion: "0.1.19" }),
    });
    const body = await r.json().catch(() => null);
    if (!body?.pairingKey) throw new Error(`pairing answered ${r.status}: ${JSON.stringify(body)}`);
    return body.pairingKey;
  }, [base, terminalId, name, token]);
}

export async function startSatellite(row, site) {
  const browser = await launchPeer(row.ns);
  const cleanups = [];
  const reg = await openFramePage(browser, { script: site.script, cleanups, namespace: row.ns, logs: site.logs, viewport: { width: 1280, height: 800 } });
  // The screens mark no read-model bootstrap of their own; the attach log names the moment it was built.
  reg.page.on("console", (m) => {
    const built = /okuma modeli kuruldu \((\d+) ms\)/.exec(m.text());
    if (built) site.log.stamp("measure", { register: row.name, step: "B1", ms: Number(built[1]) });
  });
  const primary = await discoverPrimary(reg.page, { name: row.name, log: site.log });
  const key = await pairFromPage(reg.page, { terminalId: row.terminalId, name: row.name, token: site.secrets.devices[row.terminalId], base: primary.url });
  site.secrets.pairingKeys.push(key);
  await attachRegister(reg.page, { secret: key, url: primary.url }, { tenant: TENANT, role: "secondary" });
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
