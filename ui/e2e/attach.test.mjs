// The data session on a page against the real hub: an attach fills the read model from the hub's alldata and
// follows its changes; a primary's local reset on the loopback address deletes the hub's alldata, and the attach
// after it creates it again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, LogCollector, missingPrerequisite } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { cleanupSyncBundle, openSyncPage } from "./sync-page.mjs";

const table = (id, name) => ({
  _id: id, db_name: "tables", type: "table", name, floor_id: "f1", capacity: 4, description: "", status: 1, timestamp: 1,
  customers: [], position: { width: 1, height: 1, x: 0, y: 0 }, schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z",
  updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: "store-1",
});

describe("attach", { skip: missingPrerequisite() ?? hubdMissing() ?? false }, () => {
  let browser;
  let hub;
  let context;
  let page;
  const logs = new LogCollector();
  before(async () => {
    hub = await startHubd();
    browser = await launch();
    ({ context, page } = await openSyncPage(browser, logs, "session"));
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    await hub?.close();
    cleanupSyncBundle();
  });

  it("attaches to the primary, fills the read model and follows the hub's changes", async () => {
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [table("masa-1", "Bahçe 1"), table("masa-2", "Bahçe 2")] }) });
    assert.equal(r.status, 201);
    const status = await page.evaluate(
      async ({ url, secret }) => {
        const layer = window.__session.makeLayer("e2e_");
        window.__layer = layer;
        await layer.attach({ role: "primary", baseUrl: url, pairingKey: secret });
        return layer.status();
      },
      { url: "http://127.0.0.1:5984", secret: hub.secret },
    );
    assert.equal(status.attached, true);
    await page.waitForFunction(() => window.__layer.listStoreView().tables.length === 2, null, { timeout: 30_000 });
    const put = await hub.request("/alldata/masa-3", { method: "PUT", body: JSON.stringify(table("masa-3", "Teras")) });
    assert.equal(put.status, 201);
    await page.waitForFunction(() => window.__layer.listStoreView().tables.some((t) => t.name === "Teras"), null, { timeout: 30_000 });
  });

  it("a local reset on http://127.0.0.1:5984 deletes the hub's alldata and the new attach creates it again", async () => {
    await page.evaluate(() => {
      window.__session.holdNextAttach();
      window.__reset = window.__layer.endDay();
    });
    // The reset is past the remote's deletion once the new attach waits at its bootstrap.
    await page.waitForFunction(() => window.__layer.status().attachPhase === "bootstrap", null, { timeout: 30_000 });
    assert.equal((await hub.request("/alldata")).status, 404);
    const result = await page.evaluate(async () => {
      window.__session.releaseAttach();
      return window.__reset;
    });
    assert.deepEqual(result, { remoteCleared: true, warning: null });
    // The attach is committed with its live sync, whose first request creates the database again.
    await page.waitForFunction(() => window.__layer.status().attached && window.__layer.status().syncState !== "connecting", null, { timeout: 30_000 });
    assert.equal((await hub.request("/alldata")).status, 200);
    assert.equal((await hub.request("/alldata/masa-1")).status, 404);
    const tables = await page.evaluate(() => window.__layer.listStoreView().tables.length);
    assert.equal(tables, 0);
    await page.evaluate(() => window.__layer.detach());
    logs.assertNoSecret([hub.secret]);
  });
});
