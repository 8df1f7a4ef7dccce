// One launcher for the site's table: each row is started by its role's starter, in the table's order, and the
// site is stopped in reverse, every stop awaited even when one fails.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { rmSync } from "node:fs";

export async function startSite(rows, starters, site) {
  const stops = [];
  site.peers = {};
  site.stop = async () => {
    const failures = [];
    for (const stop of stops.reverse()) {
      try {
        await stop();
      } catch (e) {
        failures.push(e);
      }
    }
    stops.length = 0;
    if (failures.length) throw failures[0];
  };
  try {
    for (const row of rows) {
      const started = await starters[row.role](row, site);
      (site.peers[row.role] ??= []).push(started);
      stops.push(async () => {
        await started.stop?.();
        if (row.data && !process.env.TEZGARO_SITE_KEEP) rmSync(row.data, { recursive: true, force: true });
      });
    }
  } catch (e) {
    await site.stop().catch(() => undefined);
    throw e;
  }
  return site;
}

/**
 * A capture printer on loopback for a row of the table; every job line is stamped into the site's log. A row in a
 * peer namespace listens on the port of the same printer in the first namespace, the address the store gives it.
 */
export async function startPrinter(row, site) {
  const port = row.ns ? site.peers.printer.find((p) => p.name === row.name && !p.ns).port : 0;
  const argv = [row.program, "--mode", "capture", "--host", "127.0.0.1", "--port", String(port), "--dir", row.data];
  const child = row.ns ? spawn("ip", ["netns", "exec", row.ns, ...argv], { stdio: ["ignore", "pipe", "inherit"] }) : spawn(argv[0], argv.slice(1), { stdio: ["ignore", "pipe", "inherit"] });
  const listening = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const [word, a, b] = line.split(" ");
      if (word === "listening") resolve(Number(a));
      if (word === "job") site.log.stamp("slip", { printer: row.name, ...(row.of ? { of: row.of } : {}), job: Number(a), size: Number(b) });
    });
    child.once("exit", (code) => reject(new Error(`${row.program} ended with ${code}`)));
  });
  const exited = new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  return { name: row.name, of: row.of, ns: row.ns, port: listening, dir: row.data, stop: async () => (child.kill("SIGTERM"), await exited) };
}
