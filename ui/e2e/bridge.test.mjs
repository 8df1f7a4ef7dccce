// The bridge end to end: in a plain browser page, and inside the shell's user script driving the real commands.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { cleanupBundle, deliver, launch, LogCollector, missingPrerequisite, NativeRunner, openPage } from "./harness.mjs";

const missing = missingPrerequisite();

describe("bridge", { skip: missing ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    cleanupBundle();
  });

  it("in a browser, discoverPrimary fails with the desktop text and discoverSatellitePeers gives []", async () => {
    const { context, page } = await openPage(browser, { logs: new LogCollector() });
    const result = await page.evaluate(async () => {
      const bridge = window.__spine.services.bridge;
      const failure = await bridge.discoverPrimary().then(
        () => null,
        (e) => e.message,
      );
      const peers = await bridge.discoverSatellitePeers(1);
      return { failure, peers, runtime: window.__spine.services.runtime, csp: window.__cspViolations };
    });
    assert.deepEqual(result, {
      failure: "Bu işlem yalnız Tezgaro POS masaüstü uygulamasında kullanılabilir.",
      peers: [],
      runtime: "web",
      csp: [],
    });
    await context.close();
  });

  it("inside the shell, native answers, scripted failures and events cross the bridge intact", async () => {
    const logs = new LogCollector();
    const runner = new NativeRunner(logs);
    runner.scriptFailure("discover_primary_service", {
      code: "lan_primary_not_found",
      detail: "Yerel ağda aktif Ana Kasa bulunamadı. Lütfen Ana Kasanın açık olduğundan emin olun.",
    });
    // A page that did not open must not leave its native side running: that process would keep this file from ending.
    const { context, page } = await openPage(browser, { runner, logs }).catch(async (e) => (await runner.close(), Promise.reject(e)));
    try {
      const answers = await page.evaluate(async () => {
        const bridge = window.__spine.services.bridge;
        const failure = await bridge.discoverPrimary().then(
          () => null,
          (e) => ({ name: e.name, code: e.code, message: e.message }),
        );
        return { runtime: window.__spine.services.runtime, platform: await bridge.getPlatform(), failure };
      });
      assert.deepEqual(answers, {
        runtime: "shell",
        platform: "windows",
        failure: {
          name: "InfraError",
          code: "primary_not_found",
          message: "Yerel ağda aktif Ana Kasa bulunamadı. Lütfen Ana Kasanın açık olduğundan emin olun.",
        },
      });

      await page.evaluate(() => {
        window.__heard = [];
        const bridge = window.__spine.services.bridge;
        bridge.onAccountHandoffReturn((p) => window.__heard.push(["kept", p]));
        const early = bridge.onAccountHandoffReturn((p) => window.__heard.push(["early", p]));
        early(); // before the shell's listen has answered
      });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      await deliver(page, "account-handoff-return", { code: "abc" });
      assert.deepEqual(await page.evaluate(() => window.__heard), [["kept", { code: "abc" }]]);
      assert.equal(runner.calls[0]?.name, "dev_console_enabled");
    } finally {
      await context.close();
      await runner.close();
    }
  });

  it("the terminal secret reaches no log of the page, the harness or the native side", async () => {
    const logs = new LogCollector();
    const runner = new NativeRunner(logs);
    // A page that did not open must not leave its native side running: that process would keep this file from ending.
    const { context, page } = await openPage(browser, { runner, logs }).catch(async (e) => (await runner.close(), Promise.reject(e)));
    try {
      const secret = await page.evaluate(async () => {
        const secret = await window.__spine.services.bridge.getTerminalSecret();
        const log = window.__spineLog;
        log.info("Ana kasaya bağlanılıyor", { url: "http://127.0.0.1:5984/", headers: { "X-Pairing-Key": secret } });
        log.warn("Eşleşme", { pairingKey: secret, terminalSecret: secret, token: secret });
        return secret;
      });
      assert.equal(typeof secret, "string");
      assert.ok(secret.length >= 16, "a real terminal secret");
      assert.ok(logs.lines.some((l) => l.includes("[pos] Ana kasaya bağlanılıyor")), "the page's log lines were collected");
      logs.assertNoSecret([secret]);
    } finally {
      await context.close();
      await runner.close();
    }
  });
});

if (missing) console.log(`[e2e] bridge atlandı: ${missing}`);
