// A fresh register in the shell stand-in: it enrols with a code from the test platform, chooses the primary,
// starts the real primary (tezgaro-cmd's hub), passes the first-sync gate into the first manager's set-up, is
// refused 1234, takes 4829 twice and reaches the work views; after a reload it starts as primary by itself.
// Where no browser can be opened, the account button says so with the portal's address.
// Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { LogCollector, missingPrerequisite, NativeRunner } from "./harness.mjs";
import { openOnboarding, startBench, viewOf } from "./onboarding-page.mjs";

const missing = missingPrerequisite();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));

describe("first-start", { skip: missing ?? false }, () => {
  let bench;
  let runner;
  const logs = new LogCollector();
  before(async () => {
    bench = await startBench();
    runner = new NativeRunner(logs);
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[first-start] screenshots in ${SHOTS}`);
  });
  after(async () => {
    await runner?.close();
    await bench?.close();
  });

  it("enrols, starts the primary, sets up the first manager and starts as primary again after a reload", async () => {
    const { platform, browser, script } = bench;
    platform.addCode("KOD-4829", { kind: "main" });
    const { context, page, problems } = await openOnboarding(browser, { script, platform, runner, logs });
    try {
      await page.waitForSelector(".view-signin");
      assert.equal(await viewOf(page), "auth");
      await page.screenshot({ path: join(SHOTS, "first-start-signin.png") });
      await page.click("text=Kayıt kodu gir");
      await page.fill(".view-signin input.code", "kod-4829");
      await page.fill(".view-signin input.name", "Kasa 1");
      await page.click("text=Cihazı Kaydet");
      await page.waitForSelector(".view-role-select", { timeout: 30_000 });
      const enrol = platform.calls.find((c) => c.path === "/v1/devices/enroll");
      assert.deepEqual([enrol.body.code, enrol.body.name], ["KOD-4829", "Kasa 1"]);
      await page.screenshot({ path: join(SHOTS, "first-start-role.png") });

      await page.click(".view-role-select .start-primary");
      // The real primary starts, the data session attaches to it and the store has no staff yet.
      await page.waitForSelector(".view-manager-setup", { timeout: 90_000 });
      await page.screenshot({ path: join(SHOTS, "first-start-manager.png") });
      await page.fill(".view-manager-setup .manager-name", "Ayşe");
      // Digits only, four at most.
      await page.type(".view-manager-setup .manager-pin", "12a345");
      assert.equal(await page.inputValue(".view-manager-setup .manager-pin"), "1234");
      await page.type(".view-manager-setup .manager-pin-repeat", "1234");
      await page.click("text=Kurulumu Tamamla");
      await page.waitForSelector(".view-manager-setup .alert-danger");
      const refusal = await page.textContent(".view-manager-setup .alert-danger");
      assert.ok(refusal.trim().length > 0);
      await page.screenshot({ path: join(SHOTS, "first-start-manager-refused.png") });
      await page.type(".view-manager-setup .manager-pin", "4829");
      await page.type(".view-manager-setup .manager-pin-repeat", "4829");
      await page.click("text=Kurulumu Tamamla");
      await page.waitForSelector(".app-root[data-view=dashboard]", { timeout: 30_000 });
      await page.waitForSelector("text=Hoşgeldiniz Ayşe");
      const role = await page.evaluate(() => window.__frame.shellUi.shell.session.get()?.role);
      assert.equal(role, "primary");

      // A reload starts as primary without asking: the stored role and enrolment lead straight to the pad.
      const seen = [];
      await page.exposeFunction("__seenView", (v) => seen.push(v));
      await page.addInitScript(() => {
        const watch = () => {
          const root = document.querySelector(".app-root");
          if (!root) return requestAnimationFrame(watch);
          new MutationObserver(() => window.__seenView(root.getAttribute("data-view"))).observe(root, { attributes: true });
          window.__seenView(root.getAttribute("data-view"));
        };
        watch();
      });
      await page.reload();
      await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 90_000 });
      assert.equal(seen.includes("select"), false, `views: ${seen.join(", ")}`);
      await page.screenshot({ path: join(SHOTS, "first-start-reload.png") });
      assert.deepEqual(problems, []);
      logs.assertNoSecret([...platform.devices.keys()]);
    } finally {
      await context.close();
    }
  });

  it("with no browser to open, the account button says so with the address to open", async () => {
    const { platform, browser, script } = bench;
    // The desktop's opener fails as xdg-open does where no browser is set up.
    const bin = mkdtempSync(join(tmpdir(), "tezgaro-no-browser-"));
    writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 3\n", { mode: 0o755 });
    const opener = new NativeRunner(logs, { env: { PATH: `${bin}:${process.env.PATH}` } });
    // A page that did not open must not leave its native side running: that process would keep this file from
    // ending.
    const { context, page, problems } = await openOnboarding(browser, { script, platform, runner: opener, logs }).catch(async (e) => {
      await opener.close();
      rmSync(bin, { recursive: true, force: true });
      throw e;
    });
    try {
      await page.waitForSelector(".view-signin");
      await page.click("text=Tezgaro hesabınla devam et");
      const text = 'Tarayıcı açılamadı. https://hesap.tezgaro.example/cihaz-bagla adresini elle açıp kayıt kodu üretin ya da "Kayıt kodu gir" ile devam edin.';
      await page.waitForSelector(`.view-signin >> text=${text}`);
      await page.screenshot({ path: join(SHOTS, "first-start-no-browser.png") });
      assert.equal(await page.isEnabled("text=Tezgaro hesabınla devam et"), true);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await opener.close();
      rmSync(bin, { recursive: true, force: true });
    }
  });
});

if (missing) console.log(`[e2e] first-start atlandı: ${missing}`);
