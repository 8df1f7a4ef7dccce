// A satellite's lock against the real hub: the satellite's Chromium runs in the peer namespace and pairs with
// tezgaro-hubd; the hub stopped locks it, the hub back unlocks it, and the pairing removed on the primary shows
// the revoked lock. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { CHROMIUM, missingPrerequisite, ORIGIN, UI_ROOT } from "./harness.mjs";
import { HUBD, hubdMissing } from "./hubd.mjs";

const PEER = process.env.LANPEER_NS;
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const skip = missingPrerequisite() ?? hubdMissing() ?? (PEER ? null : "no peer namespace");

/** The hub on all interfaces of this namespace, in a data folder that outlives a restart. */
function runHub(data) {
  const child = spawn(HUBD, ["--data", data, "--bind", "0.0.0.0", "--port", "5984"], { stdio: ["ignore", "pipe", "inherit"] });
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => /hazır http/.test(line) && resolve());
    child.once("exit", (code) => reject(new Error(`tezgaro-hubd ended with ${code}`)));
  });
  const exited = new Promise((r) => child.once("exit", r));
  return { ready, stop: async () => (child.kill("SIGTERM"), await exited) };
}

describe("frame-lock", { skip: skip ?? false }, () => {
  let data;
  let hub;
  let browser;
  let script;
  let wrapperDir;
  before(async () => {
    data = mkdtempSync(join(tmpdir(), "tezgaro-lock-hub-"));
    hub = runHub(data);
    await hub.ready;
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "frame", { svelte: true });
    // The satellite's browser runs in the peer namespace: 198.18.0.1 is the primary across the veth pair.
    wrapperDir = mkdtempSync(join(tmpdir(), "tezgaro-peer-chromium-"));
    const wrapper = join(wrapperDir, "chromium");
    writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${PEER} ${CHROMIUM} "$@"\n`);
    chmodSync(wrapper, 0o755);
    const { chromium } = await import("playwright-core");
    browser = await chromium.launch({
      executablePath: wrapper,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-features=LocalNetworkAccessChecks"],
    });
    mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await hub?.stop();
    for (const d of [data, wrapperDir, script && dirname(script)]) if (d) rmSync(d, { recursive: true, force: true });
  });

  it("the hub stopped locks the satellite, the hub back unlocks it, the pairing removed shows it revoked", async () => {
    // The hub's terminal secret, read at each request: a restarted hub may write a new one.
    const asPrimary = (path, init = {}) => {
      const secret = readFileSync(join(data, "hub-secret"), "utf8").trim();
      return fetch(`http://127.0.0.1:5984${path}`, { ...init, headers: { "X-Pairing-Key": secret, "Content-Type": "application/json" } });
    };
    const token = "sat-lock-token-0001";
    const tokenHash = createHash("sha256").update(token).digest("hex");
    const registered = await asPrimary("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "sat-lock-1", name: "Bar", tokenHash }]) });
    assert.ok(registered.ok, `registered-satellites ${registered.status}`);

    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1200, height: 700 } });
    const page = await context.newPage();
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: '<!doctype html><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>' });
      if (path === "/frame.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    const paired = await page.evaluate(async (token) => {
      const r = await fetch("http://198.18.0.1:5984/_tezgaro/pair", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ terminalId: "device-sat-lock", name: "Bar", deviceToken: token, appVersion: "0.1.19" }),
      });
      const body = await r.json().catch(() => null);
      const key = body?.pairingKey ?? null;
      if (key) {
        const { shell } = window.__frame.shellUi;
        shell.session.set({ role: "secondary", nodeInfo: null, upstream: null, baseUrl: "http://198.18.0.1:5984", pairingKey: key });
        shell.setViewState("home");
      }
      return { status: r.status, key: key !== null };
    }, token);
    assert.equal(paired.key, true, `pairing answered ${paired.status}`);
    await page.waitForSelector("nav >> text=Satış");

    await hub.stop();
    await page.waitForSelector("[data-lock]", { timeout: 30_000 });
    await page.screenshot({ path: join(SHOTS, "satellite-locked.png") });
    assert.match(await page.getAttribute("[data-lock]", "data-lock"), /^(primary-unreachable|no-network)$/);

    hub = runHub(data);
    await hub.ready;
    await page.waitForSelector("[data-lock]", { state: "detached", timeout: 30_000 });

    const removed = await asPrimary("/_tezgaro/terminals/device-sat-lock", { method: "DELETE" });
    assert.ok(removed.ok, `DELETE answered ${removed.status}`);
    await page.waitForSelector("[data-lock=revoked] >> text=Terminal eşleşmesi kaldırıldı", { timeout: 30_000 });
    await page.screenshot({ path: join(SHOTS, "satellite-revoked.png") });
    await context.close();
  });
});

if (skip) console.log(`[e2e] frame-lock atlandı: ${skip}`);
