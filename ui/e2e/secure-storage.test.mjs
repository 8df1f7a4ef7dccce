// Secrets in the page's secure storage under the native side's key: they survive a reload, lie encrypted in
// IndexedDB, and read as absent under another key.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { cleanupBundle, launch, LogCollector, missingPrerequisite, NativeRunner, openPage } from "./harness.mjs";

const SECRET = "pk-e2e-gizli-anahtar-123";

const rawRecord = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("tezgaro_secure_storage", 2);
        open.onsuccess = () => {
          const get = open.result.transaction("secure_tokens", "readonly").objectStore("secure_tokens").get("secure_cred_lan_satellite_pairing_key");
          get.onsuccess = () => {
            resolve(JSON.stringify(get.result ?? null));
            open.result.close();
          };
          get.onerror = () => reject(String(get.error));
        };
        open.onerror = () => reject(String(open.error));
      }),
  );

describe("secure-storage", { skip: missingPrerequisite() ?? false }, () => {
  let browser;
  let logs;
  let runner;
  let context;
  let page;
  before(async () => {
    browser = await launch();
    logs = new LogCollector();
    runner = new NativeRunner(logs);
    ({ context, page } = await openPage(browser, { runner, logs }));
  });
  after(async () => {
    await context?.close();
    await runner?.close();
    await browser?.close();
    cleanupBundle();
  });

  it("keeps a secret across a reload, encrypted, and unreadable under another key", async () => {
    const written = await page.evaluate((s) => window.__spine.secure.write("lan_satellite_pairing_key", s), SECRET);
    assert.equal(written, true);
    assert.ok(runner.calls.some((c) => c.name === "get_secure_storage_key"));
    await page.reload();
    await page.waitForFunction(() => document.getElementById("app")?.textContent === "hazır");
    assert.equal(await page.evaluate(() => window.__spine.secure.read("lan_satellite_pairing_key")), SECRET);
    const raw = await rawRecord(page);
    const record = JSON.parse(raw);
    assert.equal(record.v, 2);
    assert.equal(record.iv.length, 12);
    assert.ok(!raw.includes(SECRET) && !Buffer.from(record.data).toString("latin1").includes(SECRET));

    runner.scriptValue("get_secure_storage_key", "ab".repeat(32));
    await page.reload();
    await page.waitForFunction(() => document.getElementById("app")?.textContent === "hazır");
    assert.equal(await page.evaluate(() => window.__spine.secure.read("lan_satellite_pairing_key")), null);
    assert.notEqual(JSON.parse(await rawRecord(page)), null);
    logs.assertNoSecret([SECRET]);
  });
});
