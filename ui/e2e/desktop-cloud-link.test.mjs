// The desktop primary's cloud link: the page starts the primary in the shell stand-in, configures its Cloud worker
// (tzg-fake-cloud over https with a CA this test makes stands in for the platform and the cloud database), follows
// `primary-cloud-state` to `active`, and a document written on the primary reaches the cloud database, whose
// check then finds nothing the cloud lacks. A refused
// device token then reaches the page as an `unauthorizedProblem` and runs the rejection step: its own `me`, 3 s
// later on the page's clock, is refused again, so the device is rejected and the link revoked.
// The page's platform calls are routed here (its browser does not trust the test CA): `me` answers as the platform
// would from the same refusal file the fake cloud reads, anything else goes on to the fake cloud itself.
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
const DEVICE = { id: "pd-1", locationId: "L1", organizationId: "org-1", kind: "main", name: "Kasa" };
const PROBLEMS = "https://platform.tezgaro.example/problems/";
const CONFIRM_DELAY_MS = 3000;
// What the page does while the test watches: the waits it arms and its `me` calls, each with the page's time.
const WATCH = `window.__watching = false; window.__armed = []; window.__meSentAt = [];
{ const arm = window.setTimeout; window.setTimeout = function (fn, ms, ...rest) { if (window.__watching) window.__armed.push({ ms, at: Date.now() }); return arm.call(this, fn, ms, ...rest); }; }
{ const send = window.fetch; window.fetch = function (input, init) { if (window.__watching && String(input).endsWith("/devices/me")) window.__meSentAt.push(Date.now()); return send.call(this, input, init); }; }`;

/** Waits for `fn` to hold in the page, asking it again and again (the page's own timers may be stopped). */
async function until(page, fn, arg, what) {
  for (let i = 0; i < 1200; i++) {
    if (await page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`never: ${what}`);
}

/**
 * The page's calls to the platform at `base`: `GET /devices/me` answered as the platform would, refused while the
 * refusal file ("STATUS CODE", the one the fake cloud reads for its own two calls) exists; the rest forwarded to
 * the fake cloud's plain front. Each `me` is recorded with its answer and the device's stored state when it came.
 */
async function routePlatform(page, { base, plain, refuseFile }) {
  const meCalls = [];
  const cors = { "access-control-allow-origin": ORIGIN };
  await page.route(`${base}/**`, async (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname;
    if (path !== "/api/devices/me") {
      const reply = await fetch(`${plain}${path}`, { method: request.method(), headers: request.headers(), body: request.postDataBuffer() ?? undefined });
      return route.fulfill({ status: reply.status, headers: { ...Object.fromEntries(reply.headers), ...cors }, body: Buffer.from(await reply.arrayBuffer()) });
    }
    const stored = await page.evaluate(async () => (await window.__cloud.composition.services.deviceEnrollment.storedState()).kind);
    let [status, body] = [200, DEVICE];
    if (request.headers().authorization !== `Device ${DEVICE_TOKEN}`) [status, body] = [401, { type: `${PROBLEMS}device-token-invalid` }];
    else if (existsSync(refuseFile)) {
      const [code, slug] = readFileSync(refuseFile, "utf8").trim().split(/\s+/);
      [status, body] = [Number(code), { type: PROBLEMS + slug }];
    }
    meCalls.push({ stored, status });
    return route.fulfill({ status, headers: cors, contentType: "application/json", body: JSON.stringify(body) });
  });
  return meCalls;
}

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
    // The page's clock: it flows as usual until the refusal, then only the test moves it.
    await page.clock.install();
    const base = `https://localhost:${where.httpsPort}/api`;
    const meCalls = await routePlatform(page, { base, plain: where.plain, refuseFile: join(work, "refuse") });
    page.on("console", (m) => logs.add("page", m.text()));
    page.on("pageerror", (e) => logs.add("page-error", String(e)));
    await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
    await page.addInitScript(`${WATCH}\nwindow.__platformBase = "${base}";\nwindow.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
    runner.onEvent((event, payload) => void deliver(page, event, payload).catch(() => undefined));
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: PAGE });
      if (path === "/cloud.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    const secret = await page.evaluate(async ({ token, device }) => {
      const { composition } = window.__cloud;
      const s = composition.services;
      await s.bridge.startPrimary({ exposeLan: false, tenantId: "L1", organizationId: "org-1", generation: 1, deviceId: s.deviceId });
      await composition.secure.write("platform_device_token", token);
      await composition.secure.write("platform_device", JSON.stringify({ device }));
      window.__states = [];
      s.cloudSync.onStateChange((st) => window.__states.push(st));
      s.cloudSync.start();
      return s.bridge.getTerminalSecret();
    }, { token: DEVICE_TOKEN, device: DEVICE });
    await page.waitForFunction(() => window.__states.includes("active"), null, { timeout: 60_000 });
    const configured = runner.calls.find((c) => c.name === "configure_primary_cloud");
    assert.deepEqual(
      { ...configured.args.config, deviceToken: configured.args.config.deviceToken === DEVICE_TOKEN },
      { baseUrl: base, deviceToken: true, locationId: "L1", appVersion: "0.1.19", canSync: true },
    );

    const put = await fetch("http://127.0.0.1:5984/alldata/desk-cloud-1", { method: "PUT", headers: { "X-Pairing-Key": secret, "Content-Type": "application/json" }, body: JSON.stringify({ kind: "probe" }) });
    assert.ok(put.ok, `the primary refused the document: ${put.status}`);
    let inCloud = false;
    for (let i = 0; i < 600 && !inCloud; i++) {
      inCloud = (await fetch(`${where.plain}/alldata/desk-cloud-1`, { headers: { Authorization: `Bearer ${READER}` } })).status === 200;
      if (!inCloud) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(inCloud, "the primary's document never reached the cloud database");
    // What a local reset asks first: the hub compares its whole store with the cloud database over the link.
    const checked = await fetch("http://127.0.0.1:5984/_tezgaro/cloud-check", { method: "POST", headers: { "X-Pairing-Key": secret, "Content-Type": "application/json" }, body: "{}" });
    assert.equal(checked.status, 200, await checked.clone().text());
    const completeness = await checked.json();
    assert.ok(completeness.documents >= 1, JSON.stringify(completeness));
    assert.deepEqual([completeness.missing, completeness.missingIds], [0, []]);

    // The platform refuses the device: the worker's 401 reaches the page as an `unauthorizedProblem`, and the
    // rejection step arms its wait. The page's clock stops first, so that wait starts at one known time.
    // On a loaded machine the page's clock can pass the chosen time before the pause reaches it: choose again.
    let stoppedAt;
    for (let paused = false; !paused; ) {
      stoppedAt = (await page.evaluate(() => Date.now())) + 1;
      paused = await page.clock.pauseAt(stoppedAt).then(() => true, (e) => {
        if (!/fast-forward to the past/.test(String(e))) throw e;
        return false;
      });
    }
    await page.evaluate(() => {
      window.__refusedAt = [];
      window.__TEZGARO_IPC__.listen("primary-cloud-state", (e) => void (e.payload?.unauthorizedProblem && window.__refusedAt.push(Date.now())));
      window.__watching = true;
    });
    const earlierMe = meCalls.length;
    writeFileSync(join(work, "refuse"), "401 device-token-invalid\n");
    await page.evaluate(() => void window.__cloud.composition.services.cloudSync.checkNow());
    await until(page, (ms) => window.__refusedAt.length > 0 && window.__armed.some((a) => a.ms === ms), CONFIRM_DELAY_MS, "the refusal reached the page and the step armed its 3 s wait");
    assert.deepEqual(await page.evaluate(() => window.__refusedAt), [stoppedAt]);
    await page.clock.runFor(CONFIRM_DELAY_MS - 1);
    assert.deepEqual(await page.evaluate(() => window.__meSentAt), [], "the step asked again before 3 s had passed");
    await page.clock.runFor(1);
    await until(page, () => window.__cloud.composition.services.cloudSync.state === "revoked", null, "the link revoked");
    assert.deepEqual(await page.evaluate(() => window.__meSentAt), [stoppedAt + CONFIRM_DELAY_MS]);
    assert.deepEqual(meCalls.slice(earlierMe), [{ stored: "active", status: 401 }], "the device was dropped on the first refusal");

    const after = await page.evaluate(async () => {
      const s = window.__cloud.composition.services;
      return { state: await s.deviceEnrollment.storedState(), credentials: await s.deviceEnrollment.credentialsPort().current() };
    });
    assert.deepEqual(after, {
      state: { kind: "rejected", device: DEVICE, problem: "device-token-invalid", message: "Bu cihazın kaydı platformda bulunamadı. Portaldan yeni bir kayıt kodu alıp cihazı yeniden kaydedin." },
      credentials: null,
    });
    // Revoked, the link stopped the native worker itself.
    assert.deepEqual(runner.calls.filter((c) => c.name === "configure_primary_cloud").at(-1).args, { config: null });
    assert.equal(logs.lines.some((l) => l.includes("Cihaz reddi doğrulanamadı")), false);
    logs.assertNoSecret([DEVICE_TOKEN, secret]);
    const configures = runner.calls.filter((c) => c.name === "configure_primary_cloud").length;
    await page.evaluate(() => window.__cloud.composition.services.cloudSync.stop());
    const stops = runner.calls.filter((c) => c.name === "configure_primary_cloud").slice(configures);
    assert.deepEqual(stops.map((c) => c.args), [{ config: null }]);
    await context.close();
  });
});

if (missing) console.log(`[e2e] desktop-cloud-link atlandı: ${missing}`);
