// The primary page's first start in Chromium: its data session attached to tezgaro-hubd on a store of generated
// history (the evening's generator, 60 checks a day), timed until its live sync is idle and its read model has read
// what was pulled. A year beside a week in the same run; the week pulled whole (the start without a day plan) beside.
// The store is as a till leaves it: its hub ran on it once and stopped cleanly, so its kept copies are there and the
// figure is the page's start, not a hub's first-ever filling of its indexes.
import { copyFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launch, missingPrerequisite } from "../e2e/harness.mjs";
import { hubdMissing, startHubd } from "../e2e/hubd.mjs";
import { seededHistory } from "../e2e/site/seed.mjs";
import { cleanupSyncBundle, openSyncPage } from "../e2e/sync-page.mjs";

/**
 * The generated history after a run of its hub: started, its start's walks done, stopped by SIGTERM. Each start
 * below is on that store again, in the same folder (the kept copies name the store's path).
 */
async function asATillLeavesIt(days) {
  const hub = await startHubd({ port: 0, store: seededHistory(days).file });
  try {
    await hub.lineMatching(/Başlangıç taramaları bitti/);
  } finally {
    const code = await hub.stop();
    if (code !== 0) throw new Error(`tezgaro-hubd on ${days} days ended with ${code}`);
  }
  const left = join(hub.data, "left-at-the-stop.tlvd");
  copyFileSync(join(hub.data, "alldata.tlvd"), left);
  return {
    folder: hub.data,
    restore: () => copyFileSync(left, join(hub.data, "alldata.tlvd")),
    drop: () => rmSync(hub.data, { recursive: true, force: true }),
  };
}

async function firstStart(browser, store, days, { whole = false } = {}) {
  store.restore();
  const hub = await startHubd({ port: 0, folder: store.folder });
  const { page } = await openSyncPage(browser, null, "session");
  try {
    const r = await page.evaluate(
      async ({ url, secret, whole }) => {
        const layer = window.__session.makeLayer(`bench_first_${Date.now()}_`, { whole });
        const started = performance.now();
        await layer.attach({ role: "primary", baseUrl: url, pairingKey: secret });
        for (;;) {
          const s = layer.status();
          const model = layer.readModelLayer?.status;
          const seq = (await layer.registry.master.info()).update_seq;
          if (s.syncState === "idle" && s.pendingProjections === 0 && model?.lastSeq === seq) break;
          await new Promise((r) => setTimeout(r, 50));
        }
        const ms = performance.now() - started;
        const pulled = layer.status().docsPulled + layer.status().initialReplicationDocs;
        await layer.detach();
        return { ms, pulled };
      },
      { url: hub.url, secret: hub.secret, whole },
    );
    console.error(`[bench] primary first start, ${days} days${whole ? ", pulled whole" : ""}: ${r.ms.toFixed(0)} ms, ${r.pulled} documents pulled`);
    return r.ms;
  } finally {
    await page.close();
    await hub.close();
  }
}

const ROUNDS = 3;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export async function run() {
  const missing = missingPrerequisite() ?? hubdMissing();
  if (missing) {
    console.error(`[bench] primary first start skipped: ${missing}`);
    return [];
  }
  const stores = { 7: await asATillLeavesIt(7), 365: await asATillLeavesIt(365) };
  const browser = await launch();
  try {
    // The week and the year in turn, each the median of its starts: one start on a shared machine is too noisy a
    // figure for a ratio of 1.5.
    const weeks = [];
    const years = [];
    for (let round = 0; round < ROUNDS; round++) {
      weeks.push(await firstStart(browser, stores[7], 7));
      years.push(await firstStart(browser, stores[365], 365));
    }
    const week = median(weeks);
    const year = median(years);
    const weekWhole = await firstStart(browser, stores[7], 7, { whole: true });
    return [
      ["primary first start on 365 days of history", year * 1e6],
      ["primary first start on 7 days of history", week * 1e6],
      ["primary first start on 7 days of history pulled whole", weekWhole * 1e6],
    ];
  } finally {
    await browser.close();
    cleanupSyncBundle();
    for (const store of Object.values(stores)) store.drop();
  }
}
