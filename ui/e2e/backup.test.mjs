// The automatic backup through the native side: the file lands in the application's backups folder readable by
// its owner alone, and a fresh page whose master holds only settings comes back from it.
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { cleanupBundle, launch, LogCollector, missingPrerequisite, NativeRunner, openPage } from "./harness.mjs";

const IDENTITY = { deviceId: "device-e2e" };
const at = "2026-03-31T20:00:00.000Z";
const meta = { schemaVersion: 1, createdAt: at, updatedAt: at, deviceId: "device-e2e", tenantId: "tenant-1" };
const SETTING = { _id: "setting:e2e", db_name: "settings", ...meta, type: "settings", key: "OrderAutomation", value: { autoApproveQrOrders: false, autoApproveMarketplaceOrders: false }, description: "", timestamp: 1 };
const PRODUCT = {
  _id: "product:e2e-cay", db_name: "products", ...meta, cat_id: "c1", type: 1, description: "", name: "Çay",
  priceKurus: 2500, status: 1, tax_value: 10, barcode: 0, notes: "", extras: [],
};

describe("backup", { skip: missingPrerequisite() ?? false }, () => {
  let browser;
  let logs;
  let runner;
  before(async () => {
    browser = await launch();
    logs = new LogCollector();
    runner = new NativeRunner(logs);
  });
  after(async () => {
    await runner?.close();
    await browser?.close();
    cleanupBundle();
  });

  it("writes the backup owner-only and restores a master that holds only settings", async () => {
    const first = await openPage(browser, { runner, logs });
    await first.page.evaluate(async ({ identity, docs }) => {
      const registry = window.__spineDb.openRegistry({ ...identity, tenantId: () => null });
      await registry.master.bulkDocs(docs);
      await window.__spine.localData.backup(registry);
    }, { identity: IDENTITY, docs: [SETTING, PRODUCT] });
    await first.context.close();

    const folder = join(runner.dataHome, "com.tezgaro.pos", "backups");
    const file = join(folder, "auto-backup.json");
    assert.equal(statSync(folder).mode & 0o777, 0o700);
    assert.equal(statSync(file).mode & 0o777, 0o600);

    // A new browser context has empty page storage: a fresh install but for one setting.
    const fresh = await openPage(browser, { runner, logs });
    const outcome = await fresh.page.evaluate(async ({ identity, setting }) => {
      const registry = window.__spineDb.openRegistry({ ...identity, tenantId: () => null });
      await registry.master.put(setting);
      const result = await window.__spine.localData.bootstrap(registry);
      const product = await registry.master.get("product:e2e-cay");
      return { status: result.status, name: product.name };
    }, { identity: IDENTITY, setting: SETTING });
    await fresh.context.close();
    assert.deepEqual(outcome, { status: "restored-from-backup", name: "Çay" }, logs.lines.join("\n"));
  });
});
