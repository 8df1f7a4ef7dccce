// The site both whole-site e2e files stand on: its log and the logs of every process, the secrets handed out (so
// that no log may hold one), the starters of the table's roles, and the few readings of the primary every step
// needs.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { LogCollector } from "../harness.mjs";
import { startBoard } from "./board.mjs";
import { startPrinter, startSite } from "./launcher.mjs";
import { followChanges, SiteLog } from "./observer.mjs";
import { BIN, HUB_LAN, siteTable } from "./peers.mjs";
import { INPOS_HOST, startInpos } from "./inpos.mjs";
import { startSitePlatform } from "./platform.mjs";
import { PRIMARY_DEVICE_ID, startPrimary, untilCloudCompared } from "./primary.mjs";
import { pageRegister, windowRegister } from "./registers.mjs";
import { deviceToken, pairThroughPlatform, startSatellite } from "./satellite.mjs";
import { appFolder, seedPrimaryFolder } from "./seed.mjs";
import { INPOS_PASSWORD, storeDocs } from "./store.mjs";

/** `card`: { kurus } of the one card charge the evening's window takes on the fake terminal service, if any. */
export function createSite(name, { shots, card = null }) {
  const site = {
    name,
    shots,
    log: null,
    logs: new LogCollector(),
    secrets: { primaryDeviceToken: deviceToken(), devices: {}, pairingKeys: [], kitchenCodes: [], deviceTokens: [], terminals: [] },
    rows: siteTable(),
    /** The window now running as the primary (a new one when it is started again). */
    primary: null,
    registers: [],
    observer: null,
  };

  site.prepare = async () => {
    mkdirSync(shots, { recursive: true });
    site.log = new SiteLog(join(mkdtempSync(join(tmpdir(), `tezgaro-${name}-log-`)), "site.jsonl"));
    console.log(`[${name}] log ${site.log.file}, screenshots in ${shots}`);
  };

  site.finish = async () => {
    // Every process's log lines beside the site's log, for a reader of a failed run.
    if (site.log) writeFileSync(join(dirname(site.log.file), "processes.log"), site.logs.lines.join("\n"));
    await site.observer?.stop();
    await site.stop?.();
  };

  /** Starts every row of the table in order: the store seeded and every terminal registered on the primary. */
  site.startAll = async () => {
    const starters = {
      printer: startPrinter,
      primary: async (row, s) => {
        if (card) {
          s.inpos = await startInpos({ cardKurus: card.kurus, password: INPOS_PASSWORD, logs: s.logs });
          // The window's one proxy takes the terminal service's host beside the platform's.
          s.platform.tunnel.route(INPOS_HOST, s.inpos.target);
        }
        // The window is the location's main register on the platform; every other terminal of the site is one of
        // its satellites there, which the primary's heartbeat brings to its hub as the registered list.
        s.platform.enrol(s.secrets.primaryDeviceToken, { id: PRIMARY_DEVICE_ID, kind: "main", name: row.name, primaryDeviceId: PRIMARY_DEVICE_ID });
        for (const r of s.rows.filter((x) => x.role === "satellite" || x.role === "observer")) {
          const id = r.terminalId ?? "terminal-observer";
          s.secrets.devices[id] = deviceToken();
          s.secrets.deviceTokens.push(s.secrets.devices[id]);
          s.platform.enrol(s.secrets.devices[id], { id: `pd-${id}`, kind: "satellite", name: r.name });
        }
        const printers = ["Adisyon", "Mutfak", "Bar"].map((n) => s.peers.printer.find((p) => p.name === n));
        s.seeding = await seedPrimaryFolder(row, { docs: storeDocs(printers, { terminal: Boolean(s.inpos) }), logs: s.logs, secrets: s.secrets.terminals });
        s.log.stamp("seeded", s.seeding);
        console.log(`[${name}] store seeded: ${JSON.stringify(s.seeding)}`);
        const primary = await startPrimary(row, s);
        s.primary = primary;
        const comparedMs = await untilCloudCompared(primary, appFolder(row.data));
        s.log.stamp("cloud-compared", { waitedMs: comparedMs });
        console.log(`[${name}] the window compared its store with the cloud in ${comparedMs} ms`);
        // The launcher stops the row's window: the one running then, which may have been started again.
        return { stop: async () => (await s.primary?.stop(), await s.inpos?.stop()) };
      },
      platform: startSitePlatform,
      observer: async (_row, s) => {
        const key = await pairThroughPlatform((body) => fetch(`${HUB_LAN}/_tezgaro/pair`, { method: "POST", headers: { "Content-Type": "application/json" }, body })
          .then(async (r) => ({ status: r.status, body: await r.json().catch(() => null) })),
        { terminalId: "terminal-observer", name: "Gözlemci", token: s.secrets.devices["terminal-observer"] });
        s.secrets.pairingKeys.push(key);
        // From now: the store's year of history is no part of the evening.
        s.observer = followChanges(s.log, { base: HUB_LAN, pairingKey: key, since: "now" });
        return s.observer;
      },
      satellite: startSatellite,
      kitchen: startBoard,
    };
    await startSite(site.rows, starters, site);
    site.registers = [windowRegister("Kasa 1", site.primary), ...site.peers.satellite.map((sat) => pageRegister(sat.row.name, sat.page))];
  };

  /** The window started once more on its folder; the one before must have stopped. */
  site.restartPrimary = async () => {
    site.primary = await startPrimary(site.rows.find((r) => r.role === "primary"), site, { again: true });
    site.registers[0] = windowRegister("Kasa 1", site.primary);
    return site.primary;
  };

  /** The primary's documents whose ids start with the prefix, of those written since the seeding (not the history's). */
  site.prefixed = async (prefix) => {
    const reply = await site.primary.hub(`/alldata/_changes?include_docs=true&since=${encodeURIComponent(site.seeding.seq)}`);
    assert.ok(reply.ok, `the primary's changes answered ${reply.status}`);
    return (await reply.json()).results.filter((r) => r.id.startsWith(prefix) && !r.deleted).map((r) => r.doc).sort((a, b) => (a._id < b._id ? -1 : a._id > b._id ? 1 : 0));
  };

  /** The window's whole screen as the X server has it, once the page has painted. */
  site.windowShot = async (file) => {
    await site.primary.driver.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    execFileSync(join(BIN, "tezgaro-screenshot"), [join(shots, `${file}.png`)]);
  };

  /** What each screen showed when a step failed: the window's whole screen and each page. */
  site.showFailure = async (step) => {
    const slug = step.slice(0, 24).replace(/[^a-z0-9]+/gi, "-");
    spawnSync(join(BIN, "tezgaro-screenshot"), [join(shots, `failed-${slug}-window.png`)]);
    const shown = await site.primary?.driver.script("return document.body.innerText").catch((e) => `(no page: ${e})`);
    // A broken session answers with the driver's error object.
    const text = typeof shown === "string" ? shown : JSON.stringify(shown ?? "");
    console.log(`[${name}] ${step}: the window showed ${text.replaceAll("\n", " | ").slice(0, 1500)}`);
    for (const peer of [...(site.peers?.satellite ?? []), ...(site.peers?.kitchen ?? [])]) {
      await peer.page.screenshot({ path: join(shots, `failed-${slug}-${peer.row?.terminalId ?? "board"}.png`) }).catch(() => undefined);
    }
  };

  /** Registers each named step as a test (with its node:test options, if any); a failed one leaves its screens behind. */
  site.run = (it, steps) => {
    for (const [step, fn, options = {}] of steps) {
      it(step, options, async () => {
        try {
          await fn();
        } catch (e) {
          await site.showFailure(step);
          throw e;
        }
      });
    }
  };
  return site;
}
