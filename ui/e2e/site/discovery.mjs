// How a satellite finds the primary: by mDNS, through the register's own discovery (its `tezgaro-cmd` in its
// namespace answers the app's discovery command). Where that finds nothing the app offers the address typed by
// hand, and the site types its own address there, saying so in the run.
import { PRIMARY_ADDRESS, HUB_LAN } from "./peers.mjs";

const DISCOVERY = new Set(["discover_primary_service", "discover_primary_candidates"]);

/**
 * Follows the app's first discovery on its native runner: resolves with the primary's base address as the app
 * found it (`found` true), or, when mDNS answered with a failure, with the site's address typed into the app's
 * manual connect (`found` false). Call before the app starts looking.
 */
export function discoveryLog({ runner, page }, { name, log }) {
  const started = Date.now();
  return new Promise((resolve) => {
    let done = false;
    runner.onReply((command, reply) => {
      if (done || !DISCOVERY.has(command)) return;
      done = true;
      const node = Array.isArray(reply.value) ? reply.value[0] : reply.value;
      if (reply.ok && node?.ip) {
        const url = `http://${node.ip}:${node.port}`;
        log.stamp("discovery", { register: name, found: true, url, ms: Date.now() - started, role: node.role ?? null });
        return resolve({ url, found: true });
      }
      const why = JSON.stringify(reply.error ?? reply.value);
      console.log(`[site] ${name}: mDNS found no primary (${why}); typing the site's address ${HUB_LAN}`);
      log.stamp("discovery", { register: name, found: false, url: HUB_LAN, ms: Date.now() - started, error: why });
      void page.fill(".manual-address", PRIMARY_ADDRESS, { timeout: 60_000 }).then(() => page.click(".manual button:text-is('Bağlan')")).catch(() => undefined);
      resolve({ url: HUB_LAN, found: false });
    });
  });
}
