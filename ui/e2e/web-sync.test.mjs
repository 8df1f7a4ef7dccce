// A browser register under a cloud-database grant of the (fake) platform: its documents reach the granted
// database, and the bearer goes to nothing but the grant's own address.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, LogCollector, missingPrerequisite, ORIGIN } from "./harness.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { cleanupSyncBundle, openSyncPage } from "./sync-page.mjs";

describe("web-sync", { skip: missingPrerequisite() ?? hubdMissing() ?? false }, () => {
  let browser;
  let hub;
  let platform;
  let context;
  let page;
  const logs = new LogCollector();
  const requests = [];
  before(async () => {
    hub = await startHubd();
    // The granted database is the hub's alldata behind the platform's bearer check.
    platform = await startFakePlatform({ origin: ORIGIN, upstream: { url: `${hub.url}/alldata`, headers: { "x-pairing-key": hub.secret } } });
    browser = await launch();
    ({ context, page } = await openSyncPage(browser, logs));
    page.on("request", (r) => requests.push({ url: r.url(), authorization: r.headers().authorization ?? null }));
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    await platform?.close();
    await hub?.close();
    cleanupSyncBundle();
  });

  it("documents reach the granted database; no other request carries Authorization", async () => {
    const { device, grant } = await platform.grantDevice();
    await page.evaluate(
      async ({ grant, other }) => {
        const s = window.__sync;
        s.setCloudSyncTarget({ url: grant.url, token: grant.token });
        const registry = s.openRegistry({ deviceId: "device-web", tenantId: () => null });
        await registry.master.bulkDocs(Array.from({ length: 50 }, (_, i) => ({ _id: `product:web-${i}`, db_name: "products" })));
        window.__engine = s.startLiveSync({ local: registry.master, remote: s.openCloudRemote(grant.url), registry, project: async () => ({ failed: [] }) });
        // Databases beside the target, one of them sharing its address as a prefix: no bearer for them.
        window.__others = await Promise.all(other.map((u) => s.openCloudRemote(u).info().then(() => "ok", (e) => e.status ?? "failed")));
      },
      { grant, other: [`${platform.url}/db/tenant-dbx`, `${platform.url}/db/elsewhere`] },
    );
    await page.waitForFunction(() => window.__engine.getStatus().docsPushed >= 50, null, { timeout: 60_000 });
    const all = await (await hub.request("/alldata/_all_docs?startkey=%22product%3Aweb-%22&endkey=%22product%3Aweb-%EF%BF%B0%22")).json();
    assert.equal(all.rows.length, 50);
    assert.deepEqual(await page.evaluate(() => window.__others), [401, 401]);

    const toGrant = (u) => u === grant.url || u.startsWith(`${grant.url}/`) || u.startsWith(`${grant.url}?`);
    assert.ok(requests.some((r) => toGrant(r.url) && r.authorization === `Bearer ${grant.token}`));
    const leaked = requests.filter((r) => !toGrant(r.url) && r.authorization !== null);
    assert.deepEqual(leaked, []);
    assert.ok(requests.some((r) => r.url.startsWith(`${platform.url}/db/tenant-dbx`)));
    await page.evaluate(() => window.__engine.cancel());
    logs.assertNoSecret([grant.token, hub.secret, device]);
  });

  it("an expired grant is refused by the platform's database", async () => {
    platform.expireGrants();
    const calls = platform.calls.filter((c) => c.path.startsWith("/db/")).length;
    assert.ok(calls > 0);
    const last = await page.evaluate(async () => {
      const s = window.__sync;
      const target = s.cloudSyncTarget();
      return s.openCloudRemote(target.url).info().then(() => "ok", (e) => e.status);
    });
    assert.equal(last, 401);
  });
});
