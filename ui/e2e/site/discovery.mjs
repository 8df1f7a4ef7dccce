// How a satellite finds the primary: by mDNS, through the register's own discovery (its `tezgaro-cmd` in its
// namespace answers the page's discovery command). The site's hand-given address is only the fallback where
// discovery is missing, and the run says so.
import { HUB_LAN } from "./peers.mjs";

/** The primary's base address as the satellite's page found it; `found` false when the fallback was taken. */
export async function discoverPrimary(page, { name, log }) {
  const started = Date.now();
  try {
    const node = await page.evaluate(() => window.__frame.composition.services.terminal.discoverPrimary());
    const url = `http://${node.ip}:${node.port}`;
    log.stamp("discovery", { register: name, found: true, url, ms: Date.now() - started, role: node.role ?? null });
    return { url, found: true };
  } catch (e) {
    const why = String(e?.message ?? e);
    console.log(`[site] ${name}: mDNS found no primary (${why}); using the site's address ${HUB_LAN}`);
    log.stamp("discovery", { register: name, found: false, url: HUB_LAN, ms: Date.now() - started, error: why });
    return { url: HUB_LAN, found: false };
  }
}
