// The first replication of a register: 20,000 documents from tezgaro-hubd into the page's IndexedDB through the
// initial replication, beside a bare replicate of the same server into another database in the same page and run.
import { launch, missingPrerequisite } from "../e2e/harness.mjs";
import { hubdMissing, startHubd } from "../e2e/hubd.mjs";
import { cleanupSyncBundle, openSyncPage } from "../e2e/sync-page.mjs";

const DOCS = 20_000;

export async function run() {
  const missing = missingPrerequisite() ?? hubdMissing();
  if (missing) {
    console.error(`[bench] initial replication skipped: ${missing}`);
    return [];
  }
  const hub = await startHubd({ port: 0 });
  let browser;
  try {
    for (let start = 0; start < DOCS; start += 2000) {
      const docs = Array.from({ length: 2000 }, (_, i) => ({ _id: `product:bench-${String(start + i).padStart(5, "0")}`, db_name: "products", name: `Ürün ${start + i}`, price: 1000 + i }));
      const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
      if (r.status !== 201) throw new Error(`seeding failed: HTTP ${r.status}`);
    }
    browser = await launch();
    const { page } = await openSyncPage(browser);
    const times = await page.evaluate(
      async ({ url, secret, docs }) => {
        const s = window.__sync;
        const remote = s.openHubRemote(url, secret);
        const ours = s.openLocal(`bench-ours-${Date.now()}`, {});
        let t = performance.now();
        const r = await s.initialReplication(ours, remote);
        const oursMs = performance.now() - t;
        if (r.docsWritten !== docs) throw new Error(`initial replication wrote ${r.docsWritten}`);
        const bare = new s.PouchDB(`bench-bare-${Date.now()}`);
        const bareRemote = new s.PouchDB(`${url}/alldata`, {
          fetch: (u, o) => {
            const h = new Headers(o?.headers);
            h.set("X-Pairing-Key", secret);
            return s.PouchDB.fetch(u, { ...o, headers: h });
          },
        });
        t = performance.now();
        const b = await s.PouchDB.replicate(bareRemote, bare);
        const bareMs = performance.now() - t;
        if (b.docs_written !== docs) throw new Error(`bare replicate wrote ${b.docs_written}`);
        return { oursMs, bareMs };
      },
      { url: hub.url, secret: hub.secret, docs: DOCS },
    );
    return [
      ["initial replication 20k from the hub into IndexedDB", times.oursMs * 1e6],
      ["bare replicate 20k from the hub into IndexedDB", times.bareMs * 1e6],
    ];
  } finally {
    await browser?.close();
    await hub.close();
    cleanupSyncBundle();
  }
}
