// A plain browser register: an enrolment by code reaches a web session on the cloud database (the hub's alldata
// behind the test platform's bearer check) and its staff login; a satellite's code in a browser shows why a
// browser must be the primary. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { hubdMissing } from "./hubd.mjs";
import { LogCollector, missingPrerequisite } from "./harness.mjs";
import { openOnboarding, startBench, viewOf } from "./onboarding-page.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const WEB_SATELLITE = "Web modunda yerel ağ olmadığından bu tarayıcı ana kasa olarak kaydedilmelidir.";

async function enrol(page, code) {
  await page.waitForSelector(".view-signin");
  await page.click("text=Kayıt kodu gir");
  await page.fill(".view-signin input.code", code);
  await page.fill(".view-signin input.name", "Tarayıcı");
  await page.click("text=Cihazı Kaydet");
}

describe("web-start", { skip: missing ?? false }, () => {
  let bench;
  const logs = new LogCollector();
  before(async () => {
    bench = await startBench({ hubd: true });
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[web-start] screenshots in ${SHOTS}`);
  });
  after(() => bench?.close());

  it("a browser enrolment reaches a web session on the cloud database", async () => {
    const { hub, platform, browser, script } = bench;
    platform.addCode("WEB-0001", { kind: "main" });
    const { context, page, problems } = await openOnboarding(browser, { script, platform, logs });
    try {
      assert.equal(await page.locator("text=Uydu terminal olarak bağlan (Yerel Ağ)").count(), 0);
      await enrol(page, "WEB-0001");
      await page.waitForFunction(() => window.__frame.shellUi.shell.session.get()?.nodeInfo?.backend === "cloud", null, { timeout: 30_000 });
      const session = await page.evaluate(() => window.__frame.shellUi.shell.session.get());
      assert.equal(session.baseUrl, `${platform.url}/db/tenant-db`);
      assert.deepEqual([session.role, session.pairingKey], ["primary", ""]);
      // The data session attaches through the grant; the store has no staff, so the first manager is asked for.
      await page.waitForSelector(".view-manager-setup", { timeout: 60_000 });
      assert.equal(await viewOf(page), "staff-login");
      assert.ok(platform.calls.some((c) => c.path.startsWith("/db/")), "the page never reached the cloud database");
      await page.screenshot({ path: join(SHOTS, "web-start-manager.png") });
      assert.deepEqual(problems, []);
      logs.assertNoSecret([...platform.devices.keys(), ...platform.grants.keys(), hub.secret]);
    } finally {
      await context.close();
    }
  });

  it("a satellite's code in a browser shows the web-satellite text and stays on the sign-in", async () => {
    const { platform, browser, script } = bench;
    platform.addCode("SAT-0001", { kind: "satellite" });
    const { context, page, problems } = await openOnboarding(browser, { script, platform, logs });
    try {
      await enrol(page, "SAT-0001");
      await page.waitForSelector(`.view-signin .alert-danger >> text=${WEB_SATELLITE}`, { timeout: 30_000 });
      assert.equal(await viewOf(page), "auth");
      assert.equal(await page.evaluate(() => window.__frame.shellUi.shell.session.get()), null);
      await page.screenshot({ path: join(SHOTS, "web-start-satellite-code.png") });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

if (missing) console.log(`[e2e] web-start atlandı: ${missing}`);
