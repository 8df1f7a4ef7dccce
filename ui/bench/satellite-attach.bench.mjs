// A satellite register's first attach (B1: from its start to its read model built) in Chromium against
// tezgaro-hubd holding the evening's restaurant (staff, 200 tables, 500 products, printers) beside the evening's
// generated history (its days closed, the last one open); each attach in a fresh page and IndexedDB, its step times
// read from the attach's own log lines.
// Beside it in the same page and run, the baseline: a bare replicate of the same two pulls into a fresh database.
//   TEZGARO_B1_RUNS (7), TEZGARO_B1_DAYS (days of history, 30), TEZGARO_B1_THROTTLE (CPU throttle, 1)
//   TEZGARO_B1_PROFILE=1: also the page's CPU profile over the attaches, its heaviest functions by own time.
import { launch, missingPrerequisite } from "../e2e/harness.mjs";
import { hubdMissing, startHubd } from "../e2e/hubd.mjs";
import { seededHistory } from "../e2e/site/seed.mjs";
import { storeDocs } from "../e2e/site/store.mjs";
import { cleanupSyncBundle, openSyncPage } from "../e2e/sync-page.mjs";

const RUNS = Number(process.env.TEZGARO_B1_RUNS ?? 7);
const DAYS = Number(process.env.TEZGARO_B1_DAYS ?? 30);
const THROTTLE = Number(process.env.TEZGARO_B1_THROTTLE ?? 1);
const PROFILE = process.env.TEZGARO_B1_PROFILE === "1";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor((s.length - 1) / 2)];
};

export async function run() {
  const missing = missingPrerequisite() ?? hubdMissing();
  if (missing) {
    console.error(`[bench] satellite attach skipped: ${missing}`);
    return [];
  }
  // The history every history bench reads (the evening's generator), then the restaurant through the hub.
  const hub = await startHubd({ port: 0, store: seededHistory(DAYS).file });
  let browser;
  try {
    const printers = ["Mutfak", "Bar", "Adisyon"].map((name, i) => ({ name, port: 9100 + i }));
    const docs = storeDocs(printers);
    for (let i = 0; i < docs.length; i += 500) {
      const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: docs.slice(i, i + 500) }) });
      if (r.status !== 201) throw new Error(`seeding failed: HTTP ${r.status}`);
    }
    browser = await launch();
    const attaches = [];
    const bares = [];
    const selfTimes = { fns: new Map(), modules: new Map() };
    let moduleOf = null;
    // The first attach of a run is left out: the hub builds its selector index on the first read of it.
    for (let i = -1; i < RUNS; i++) {
      const { context, page } = await openSyncPage(browser, null, "session");
      try {
        const cdp = await context.newCDPSession(page);
        if (THROTTLE !== 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: THROTTLE });
        if (PROFILE) {
          await cdp.send("Profiler.enable");
          await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
          await cdp.send("Profiler.start");
        }
        const out = await page.evaluate(
          async ({ url, secret, run }) => {
            const layer = window.__session.makeLayer(`bench_b1_${run}_`);
            window.__benchLayer = layer;
            await layer.attach({ role: "secondary", baseUrl: url, pairingKey: secret });
            const status = layer.status();
            return { docs: status.initialReplicationDocs, lastError: status.lastError, lines: window.__session.logLines() };
          },
          { url: hub.url, secret: hub.secret, run: i },
        );
        // The profile ends with the attach: what its live sync does after it is not the attach's.
        if (PROFILE) {
          moduleOf ??= modulesOf(await page.evaluate(() => fetch("/sync.js").then((r) => r.text())));
          const { profile } = await cdp.send("Profiler.stop");
          if (i >= 0) addSelfTimes(selfTimes, profile, moduleOf);
        }
        await page.evaluate(() => window.__benchLayer.detach());
        if (out.lastError) throw new Error(`attach reported: ${out.lastError}`);
        if (i < 0) continue;
        attaches.push({ docs: out.docs, steps: stepsOf(out.lines) });
        bares.push(await page.evaluate(bareReplicate, { url: hub.url, secret: hub.secret }));
      } finally {
        await context.close();
      }
    }
    const total = attaches.map((a) => a.steps.find((s) => s.text === "okuma modeli kuruldu")?.ms ?? NaN);
    const split = attaches[0].steps.map((s, k) => `${s.text} ${median(attaches.map((a) => (a.steps[k]?.ms ?? NaN) - (a.steps[k - 1]?.ms ?? 0))).toFixed(0)}`);
    console.error(
      `[bench] satellite attach, ${attaches[0].docs} documents, ${DAYS} days of history, throttle ${THROTTLE}x, n ${RUNS}: median ${median(total).toFixed(0)} ms ` +
        `(${total.map((t) => t.toFixed(0)).join(", ")}); bare replicate median ${median(bares).toFixed(0)} ms; ratio ${(median(total) / median(bares)).toFixed(2)}\n  steps (median ms): ${split.join(" · ")}`,
    );
    if (PROFILE) printSelfTimes(selfTimes);
    return [
      ["B1 satellite attach to its read model in Chromium", median(total) * 1e6],
      ["bare replicate of the satellite's pulls in Chromium", median(bares) * 1e6],
    ];
  } finally {
    await browser?.close();
    await hub.close();
    cleanupSyncBundle();
  }
}

/** The attach's steps from its log lines "[attach #N] <text> (<ms> ms)", in order. */
function stepsOf(lines) {
  return lines.flatMap((l) => {
    const m = /\[attach #\d+\] (.*) \((\d+) ms\)/.exec(l);
    return m ? [{ text: m[1], ms: Number(m[2]) }] : [];
  });
}

/** In the page: the satellite's two pulls (the persistent collections, the open day) as plain replicates. */
async function bareReplicate({ url, secret }) {
  const s = window.__session;
  const remote = s.openHubRemote(url, secret);
  const db = s.openLocal(`bench-b1-bare-${Date.now()}`);
  const t = performance.now();
  await db.replicate.from(remote, { batch_size: 500, batches_limit: 50, selector: s.persistentPullSelector() });
  const plan = await s.withPullSince(remote, await s.readDayPlan(remote, null));
  const since = plan.pullSince === undefined ? {} : { since: plan.pullSince };
  await db.replicate.from(remote, { batch_size: 500, batches_limit: 50, selector: s.dayPullSelector(plan), ...since });
  return performance.now() - t;
}

/** The bundle's module of each line, from the path comments its bundler writes before each module. */
function modulesOf(script) {
  const starts = [];
  script.split("\n").forEach((line, i) => {
    const m = /^\/\/ ((?:src|node_modules)\/\S+)$/.exec(line);
    if (m) starts.push([i, m[1].replace(/^node_modules\/([^/]+).*/, "$1").replace(/^src\//, "")]);
  });
  return (line) => {
    let found = "(bundle)";
    for (const [at, name] of starts) {
      if (at > line) break;
      found = name;
    }
    return found;
  };
}

function addSelfTimes(into, profile, moduleOf) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const where = f.url.endsWith("/sync.js") ? moduleOf(f.lineNumber) : f.functionName || "(native)";
    const key = `${f.functionName || "(anonymous)"} ${where}:${f.lineNumber + 1}`;
    const ms = (profile.timeDeltas[i] ?? 0) / 1000;
    into.fns.set(key, (into.fns.get(key) ?? 0) + ms);
    into.modules.set(where, (into.modules.get(where) ?? 0) + ms);
  });
}

function printSelfTimes({ fns, modules }) {
  const top = (m, n) => [...m].filter(([k]) => !k.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, n);
  const busy = [...modules].filter(([k]) => k !== "(idle)").reduce((a, [, v]) => a + v, 0);
  const lines = (rows) => rows.map(([k, v]) => `  ${(v / RUNS).toFixed(1).padStart(7)} ${k}`).join("\n");
  console.error(`[bench] satellite attach, the page's main thread busy ${(busy / RUNS).toFixed(0)} ms an attach; own time an attach (ms) by module:\n${lines(top(modules, 25))}\nby function:\n${lines(top(fns, 30))}`);
}
