// The update prompt over the shell stand-in's updater and a loopback feed signed by a test key: the banner offers
// the newer version, "Güncelle" downloads it with its percent and restarts; a manifest signed by another key is
// refused at install with "Güncelleme kurulamadı: …". Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { arch, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";

const here = dirname(new URL(import.meta.url).pathname);
const REPO = join(here, "..", "..");
const BIN = join(REPO, "build", "bin");
const FEED = join(BIN, "tzg-fake-update-feed");
const SIGN = join(BIN, "tzg-sign-update");
const CMD = join(BIN, "tezgaro-cmd");
const MAKE_CA = join(REPO, "src", "lib", "updater", "tests", "make_test_ca.sh");
const MACHINE = { x64: "x86_64", arm64: "aarch64" }[arch()] ?? arch();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>';
const tools = [FEED, SIGN, CMD].find((t) => !existsSync(t));

// The stand-in runs with the updater's settings; which feed it reads is a file the test switches between runs.
const work = mkdtempSync(join(tmpdir(), "tezgaro-update-e2e-"));
let harness = null;
if (!tools) {
  spawnSync(MAKE_CA, [join(work, "tls")], { stdio: "inherit" });
  const keygen = (dir) => (mkdirSync(dir, { recursive: true }), spawnSync(SIGN, ["keygen", dir], { encoding: "utf8" }).stdout.trim());
  const trusted = keygen(join(work, "trusted"));
  keygen(join(work, "other"));
  const artifact = join(work, "artifact");
  writeFileSync(artifact, randomBytes(2_000_000));
  const manifest = (keyDir) => spawnSync(SIGN, ["manifest", keyDir, artifact, "0.1.20", "{{origin}}/artifact"], { encoding: "utf8" }).stdout;
  writeFileSync(join(work, "scenario.json"), JSON.stringify({
    routes: {
      [`/good/latest-linux-${MACHINE}.json`]: { body: manifest(join(work, "trusted")) },
      [`/other-key/latest-linux-${MACHINE}.json`]: { body: manifest(join(work, "other")) },
      "/artifact": { bodyFile: artifact },
    },
  }));
  const root = join(work, "root");
  mkdirSync(join(root, "versions", "0.1.19"), { recursive: true });
  writeFileSync(join(root, "versions", "0.1.19", "tezgaro-pos"), "program 0.1.19");
  symlinkSync("versions/0.1.19", join(root, "current"));
  writeFileSync(join(work, "feed-path"), "good");
  const wrapper = join(work, "tezgaro-cmd");
  writeFileSync(wrapper, `#!/bin/sh\nexec ${CMD} --update-feed "https://127.0.0.1:$(cat ${join(work, "port")})/$(cat ${join(work, "feed-path")})/latest-{{target}}-{{arch}}.json" --cainfo ${join(work, "tls", "ca.pem")} --update-pubkey ${trusted} --install-root ${root} "$@"\n`);
  chmodSync(wrapper, 0o755);
  process.env.TEZGARO_CMD = wrapper;
  harness = await import("./harness.mjs");
}
const missing = tools ? `${tools} yok` : harness.missingPrerequisite();

describe("update", { skip: missing ?? false }, () => {
  let feed;
  let browser;
  let script;
  // Each page's context and stand-in, closed even when its test fails (a stand-in left running keeps the run open).
  const opened = [];
  before(async () => {
    feed = spawn(FEED, ["--cert", join(work, "tls", "server.pem"), "--key", join(work, "tls", "server.key"), "--scenario", join(work, "scenario.json"), "--log", join(work, "requests.jsonl")], { stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve) => createInterface({ input: feed.stdout }).once("line", (l) => resolve(l.trim())));
    writeFileSync(join(work, "port"), port);
    script = await bundle(join(harness.UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "frame", { svelte: true });
    browser = await harness.launch();
    mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    for (const close of opened.splice(0)) await close();
    await browser?.close();
    feed?.kill("SIGTERM");
    if (script) rmSync(dirname(script), { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  async function open(feedPath) {
    writeFileSync(join(work, "feed-path"), feedPath);
    const logs = new harness.LogCollector();
    const runner = new harness.NativeRunner(logs);
    // The window restarts the program after an install; the stand-in only says it did.
    runner.scriptValue("process.restart", null);
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1200, height: 500 } });
    const page = await context.newPage();
    await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
    await page.addInitScript(`window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${harness.shellUserScript()}`);
    runner.onEvent((event, payload) => void harness.deliver(page, event, payload).catch(() => undefined));
    await page.route(`${harness.ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: PAGE });
      if (path === "/frame.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${harness.ORIGIN}/`);
    await page.waitForSelector(".app-root");
    await page.evaluate(() => {
      window.__percents = [];
      window.__errors = [];
      window.__frame.shellUi.ui.updateUi.progressPercent.subscribe((p) => window.__percents.push(p));
      window.__frame.shellUi.shell.errorBanner.subscribe((t) => t !== "" && window.__errors.push(t));
      return window.__frame.shellUi.ui.updateUi.checkForUpdate(true);
    });
    opened.push(async () => (await context.close(), await runner.close()));
    return { page, runner };
  }

  it("the banner offers the newer version, the download shows its percent, then the program restarts", async () => {
    const { page, runner } = await open("good");
    await page.waitForSelector("[data-update-banner] >> text=Yeni sürüm mevcut: v0.1.20");
    assert.equal(await page.locator("[data-update-banner] button", { hasText: "Sonra" }).count(), 1);
    await page.screenshot({ path: join(SHOTS, "update-offer.png") });
    await page.click("[data-update-banner] button >> text=Güncelle");
    await page.waitForFunction(() => window.__frame.shellUi.ui.updateUi.downloading.get() === false && window.__percents.length > 2);
    const percents = await page.evaluate(() => window.__percents.filter((p) => p !== null));
    assert.ok(percents.length > 0 && percents.at(-1) === 100, `percents: ${percents}`);
    assert.deepEqual([...percents].sort((a, b) => a - b), percents);
    assert.ok(runner.calls.some((c) => c.name === "process.restart"));
  });

  it("a manifest signed by another key is refused in the updater's own words", async () => {
    const { page, runner } = await open("other-key");
    await page.waitForSelector("[data-update-banner] >> text=Yeni sürüm mevcut: v0.1.20");
    await page.click("[data-update-banner] button >> text=Güncelle");
    await page.waitForSelector("[role=alert] >> text=/Güncelleme kurulamadı: .+/");
    assert.deepEqual(await page.evaluate(() => window.__errors), ["Güncelleme kurulamadı: Güncelleme bu uygulamanın anahtarıyla imzalanmamış"]);
    await page.screenshot({ path: join(SHOTS, "update-refused.png") });
    assert.equal(runner.calls.some((c) => c.name === "process.restart"), false);
  });
});

if (missing) console.log(`[e2e] update atlandı: ${missing}`);
