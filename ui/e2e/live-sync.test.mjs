// Live sync between a page's IndexedDB and the real hub's alldata: documents both ways, and a check event the
// hub's business-day guard refuses counted as denied, which leaves the one-time full push partial.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, LogCollector, missingPrerequisite } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { cleanupSyncBundle, openSyncPage } from "./sync-page.mjs";

describe("live-sync", { skip: missingPrerequisite() ?? hubdMissing() ?? false }, () => {
  let browser;
  let hub;
  let context;
  let page;
  const logs = new LogCollector();
  before(async () => {
    hub = await startHubd();
    browser = await launch();
    ({ context, page } = await openSyncPage(browser, logs));
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    await hub?.close();
    cleanupSyncBundle();
  });

  const status = () => page.evaluate(() => window.__engine.getStatus());

  it("carries 500 page documents to alldata and a server change to the page", async () => {
    await page.evaluate(
      async ({ url, secret }) => {
        const s = window.__sync;
        const registry = s.openRegistry({ deviceId: "device-e2e", tenantId: () => null });
        window.__registry = registry;
        const docs = Array.from({ length: 500 }, (_, i) => ({ _id: `product:e2e-${String(i).padStart(3, "0")}`, db_name: "products", name: `Ürün ${i}` }));
        await registry.master.bulkDocs(docs);
        window.__remote = s.openHubRemote(url, secret);
        window.__engine = s.startLiveSync({ local: registry.master, remote: window.__remote, registry, project: async () => ({ failed: [] }) });
      },
      { url: hub.url, secret: hub.secret },
    );
    await page.waitForFunction(() => window.__engine.getStatus().docsPushed >= 500, null, { timeout: 60_000 });
    const all = await (await hub.request("/alldata/_all_docs?startkey=%22product%3Ae2e-%22&endkey=%22product%3Ae2e-%EF%BF%B0%22")).json();
    assert.equal(all.rows.length, 500);

    const put = await hub.request("/alldata/setting%3Aserver-side", { method: "PUT", body: JSON.stringify({ db_name: "settings", value: 1 }) });
    assert.equal(put.status, 201);
    await page.waitForFunction(() => window.__engine.getStatus().docsPulled >= 1);
    const pulled = await page.evaluate(() => window.__registry.master.get("setting:server-side").then((d) => d.value));
    assert.equal(pulled, 1);
  });

  it("counts a check event the hub refuses as denied, and the full push stays partial", async () => {
    await page.evaluate(() =>
      window.__registry.master.put({
        _id: "check-event:e2e-closed-day-pay",
        type: "check_event",
        db_name: "check_events",
        schemaVersion: 2,
        operationId: "e2e-closed-day-pay",
        eventType: "payment_recorded",
        aggregateId: "check-e2e",
        businessDayId: "business-day-event:not-open",
        terminalId: "device-e2e",
        actorId: "device-e2e",
        occurredAt: new Date().toISOString(),
        tenantId: "local",
        locationId: "local",
        currency: "TRY",
        payload: { paymentId: "p1", method: "cash", amount: 100, discount: 0 },
      }),
    );
    await page.waitForFunction(() => window.__engine.getStatus().docsDenied === 1, null, { timeout: 30_000 });
    const s = await status();
    assert.equal(s.lastDenied.docId, "check-event:e2e-closed-day-pay");
    const outcome = await page.evaluate(() => window.__sync.reconcilePushOnce(window.__registry.master, window.__remote, "0.1.19"));
    assert.equal(outcome, "partial");
    await page.evaluate(async () => {
      window.__engine.cancel();
      await window.__engine.stopped();
    });
    logs.assertNoSecret([hub.secret]);
  });
});
