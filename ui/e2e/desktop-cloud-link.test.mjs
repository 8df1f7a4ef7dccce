// The desktop primary's cloud link: the page starts the primary in the shell stand-in, configures its Cloud worker
// (tzg-fake-cloud over https with a CA this test makes stands in for the platform and the cloud database), follows
// `primary-cloud-state` to `active`, and a document written on the primary reaches the cloud database. A refused
// device token then reaches the page as an `unauthorizedProblem` and runs the rejection step.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { deliver, launch, LogCollector, missingPrerequisite, NativeRunner, ORIGIN, REPO_ROOT, shellUserScript, UI_ROOT } from "./harness.mjs";

const FAKE_CLOUD = join(REPO_ROOT, "build", "bin", "tzg-fake-cloud");
const MAKE_CERTS = join(REPO_ROOT, "src", "testing", "fake_https", "make_certs.sh");
const missing = missingPrerequisite() ?? (existsSync(FAKE_CLOUD) ? null : `${FAKE_CLOUD} yok`);
const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/cloud.js"></script>';
const DEVICE_TOKEN = "DEVtokDesk71c2";
const READER = "READERdesk5e1";

function startFakeCloud(work) {
  assert.equal(spawnSync("sh", [MAKE_CERTS, join(work, "tls"), "localhost"]).status, 0);
  writeFileSync(join(work, "device-token"), `${DEVICE_TOKEN}\n`);
  writeFileSync(join(work, "reader-token"), `${READER}\n`);
  const child = spawn(FAKE_CLOUD, [
    "--tls-cert", join(work, "tls", "server.pem"), "--tls-key", join(work, "tls", "server.key"), "--data", join(work, "cloud"), "--port", "0",
    "--token-file", join(work, "reader-token"), "--platform-device-token-file", join(work, "device-token"),
    "--platform-refuse-file", join(work, "refuse"),
  ], { stdio: ["ignore", "pipe", "pipe"] });
  const seen = {};
  const ready = new Promise((resolve, reject) => {
    const onLine = (line) => {
      const plain = /listening on (http:\S+)/.exec(line);
      if (plain) seen.plain = plain[1].replace(/\/$/, "");
      const https = /https port (\d+)/.exec(line);
      if (https) seen.httpsPort = Number(https[1]);
      if (seen.plain && seen.httpsPort) resolve(seen);
    };
    createInterface({ input: child.stdout }).on("line", onLine);
    createInterface({ input: child.stderr }).on("line", onLine);
    child.once("exit", (code) => reject(new Error(`tzg-fake-cloud ended with ${code}`)));
  });
  const exited = new Promise((r) => child.once("exit", r));
  return { ready, stop: async () => (child.kill("SIGTERM"), await exited) };
}

describe("desktop-cloud-link", { skip: missing ?? false }, () => {
  let work;
  let cloud;
  let where;
  let browser;
  let script;
  let runner;
  const logs = new LogCollector();
  before(async () => {
    work = mkdtempSync(join(tmpdir(), "tezgaro-desktop-cloud-"));
    cloud = startFakeCloud(work);
    where = await cloud.ready;
    // The native side trusts the test CA for the platform and the cloud database.
    process.env.TEZGARO_CA_FILE = join(work, "tls", "ca.pem");
    runner = new NativeRunner(logs);
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "cloud-link-entry.ts"), "cloud", { svelte: true });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await runner?.close();
    await cloud?.stop();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("configure_primary_cloud is accepted, the link follows the worker to active, a primary's document reaches the cloud", async () => {
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul" });
    const page = await context.newPage();
    page.on("console", (m) => logs.add("page", m.text()));
    page.on("pageerror", (e) => logs.add("page-error", String(e)));
    await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
    await page.addInitScript(`window.__platformBase = "https://localhost:${where.httpsPort}/api";\nwindow.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
    runner.onEvent((event, payload) => void deliver(page, event, payload).catch(() => undefined));
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: PAGE });
      if (path === "/cloud.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    const secret = await page.evaluate(async ({ token }) => {
      const { composition } = window.__cloud;
      const s = composition.services;
      await s.bridge.startPrimary({ exposeLan: false, tenantId: "L1", organizationId: "org-1", generation: 1, deviceId: s.deviceId });
      await composition.secure.write("platform_device_token", token);
      await composition.secure.write("platform_device", JSON.stringify({ device: { id: "pd-1", locationId: "L1", organizationId: "org-1", kind: "main", name: "Kasa" } }));
      window.__states = [];
      s.cloudSync.onStateChange((st) => window.__states.push(st));
      s.cloudSync.start();
      return s.bridge.getTerminalSecret();
    }, { token: DEVICE_TOKEN });
    await page.waitForFunction(() => window.__states.includes("active"), null, { timeout: 60_000 });
    const configured = runner.calls.find((c) => c.name === "configure_primary_cloud");
    assert.deepEqual(
      { ...configured.args.config, deviceToken: configured.args.config.deviceToken === DEVICE_TOKEN },
      { baseUrl: `https://localhost:${where.httpsPort}/api`, deviceToken: true, locationId: "L1", appVersion: "0.1.19", canSync: true },
    );

    const put = await fetch("http://127.0.0.1:5984/alldata/desk-cloud-1", { method: "PUT", headers: { "X-Pairing-Key": secret, "Content-Type": "application/json" }, body: JSON.stringify({ kind: "probe" }) });
    assert.ok(put.ok, `the primary refused the document: ${put.status}`);
    let inCloud = false;
    for (let i = 0; i < 600 && !inCloud; i++) {
      inCloud = (await fetch(`${where.plain}/alldata/desk-cloud-1`, { headers: { Authorization: `Bearer ${READER}` } })).status === 200;
      if (!inCloud) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(inCloud, "the primary's document never reached the cloud database");

    // The platform refuses the device: the worker reports the problem, the page runs the rejection step. The
    // page's own confirmation cannot reach the platform here (its CA is the native side's), so the device stays.
    writeFileSync(join(work, "refuse"), "401 device-token-invalid\n");
    await page.evaluate(() => window.__cloud.composition.services.cloudSync.checkNow());
    const kept = "Cihaz reddi doğrulanamadı; cihaz korunuyor";
    for (let i = 0; i < 600 && !logs.lines.some((l) => l.includes(kept)); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(logs.lines.some((l) => l.includes(kept)), "the rejection step did not run");
    await page.waitForFunction(() => window.__cloud.composition.services.cloudSync.state === "offline");
    assert.equal((await page.evaluate(() => window.__cloud.composition.services.deviceEnrollment.storedState())).kind, "active");
    logs.assertNoSecret([DEVICE_TOKEN, secret]);
    await page.evaluate(() => window.__cloud.composition.services.cloudSync.stop());
    assert.deepEqual(runner.calls.filter((c) => c.name === "configure_primary_cloud").at(-1).args, { config: null });
    await context.close();
  });
});

if (missing) console.log(`[e2e] desktop-cloud-link atlandı: ${missing}`);
