// The register's frame in Chromium: the built app opens on `auth` in both runtimes; the root on a page of its
// own shows the loading texts, the frame and its footer, prints on listening test printers through the real
// native side, asks a manager's PIN for a cashier, and offers a satellite no day's end. Screenshots go to
// $TEZGARO_SHOTS (a temporary folder by default).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { launch, LogCollector, missingPrerequisite, NativeRunner, ORIGIN, REPO_ROOT, shellContentSecurityPolicy, shellUserScript, UI_ROOT } from "./harness.mjs";

const FAKE_PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const missing = missingPrerequisite() ?? hubdMissing() ?? (existsSync(FAKE_PRINTER) ? null : `${FAKE_PRINTER} yok`);
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

function startPrinter(mode) {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-frame-printer-"));
  const child = spawn(FAKE_PRINTER, ["--mode", mode, "--host", "127.0.0.1", "--port", "0", "--dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
  const jobs = [];
  const port = new Promise((resolve) =>
    createInterface({ input: child.stdout }).on("line", (line) => {
      const [word, a] = line.split(" ");
      if (word === "listening") resolve(Number(a));
      if (word === "job") for (const w of jobs.splice(0)) w();
    }),
  );
  const exited = new Promise((r) => child.once("exit", r));
  const stop = async () => {
    child.kill("SIGTERM");
    await exited;
    rmSync(dir, { recursive: true, force: true });
  };
  return { dir, port, nextJob: () => new Promise((r) => jobs.push(r)), stop };
}

describe("frame", { skip: missing ?? false }, () => {
  let browser;
  let outDir;
  let frameScript;
  const cleanups = [];
  before(async () => {
    const { build } = await import("vite");
    outDir = mkdtempSync(join(tmpdir(), "tezgaro-frame-dist-"));
    await build({ root: UI_ROOT, configFile: join(UI_ROOT, "vite.config.ts"), logLevel: "silent", build: { outDir, emptyOutDir: true } });
    frameScript = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "frame", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[frame] screenshots in ${SHOTS}`);
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
    if (frameScript) rmSync(dirname(frameScript), { recursive: true, force: true });
  });

  async function open({ shell, fixture }) {
    const logs = new LogCollector();
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1200, height: 700 } });
    const page = await context.newPage();
    const seen = { problems: [], requested: [] };
    page.on("pageerror", (e) => seen.problems.push(String(e)));
    page.on("console", (m) => m.type() === "error" && seen.problems.push(m.text()));
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    let runner = null;
    if (shell) {
      runner = new NativeRunner(logs);
      cleanups.push(() => runner.close());
      await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
      await page.addInitScript(`window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`);
    }
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      seen.requested.push(url.href);
      if (url.origin !== ORIGIN) return route.continue();
      const headers = { "Content-Security-Policy": shellContentSecurityPolicy() };
      if (fixture) {
        if (url.pathname === "/") return route.fulfill({ contentType: "text/html", headers, body: '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>' });
        if (url.pathname === "/frame.js") return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(frameScript) });
        return route.fulfill({ status: 404, body: "" });
      }
      const file = normalize(join(outDir, url.pathname === "/" ? "index.html" : url.pathname));
      if (!file.startsWith(outDir) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({ contentType: TYPES[extname(file)] ?? "application/octet-stream", headers, body: readFileSync(file) });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    cleanups.push(() => context.close());
    return { page, seen, runner, logs };
  }
  const shot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });

  for (const shell of [false, true]) {
    it(`the built app opens on auth in the ${shell ? "shell" : "web"} runtime, without status bars, footer or CSP report`, async () => {
      const { page, seen } = await open({ shell, fixture: false });
      assert.equal(await page.getAttribute(".app-root", "data-view"), "auth");
      assert.equal(await page.locator("[data-status-bars], .app-footer, nav").count(), 0);
      assert.equal(await page.getAttribute("#app", "id"), "app");
      await shot(page, `auth-${shell ? "shell" : "web"}`);
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
      assert.deepEqual(seen.problems, []);
      assert.deepEqual(seen.requested.filter((u) => /^https?:\/\//.test(u) && !u.startsWith(`${ORIGIN}/`)), []);
    });
  }

  it("a primary session on the real hub shows the loading texts, then on home the frame and its footer", async () => {
    const hub = await startHubd();
    cleanups.push(() => hub.close());
    const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: "store-e2e" };
    const allRights = { components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true }, cancelCheck: true, cancelProduct: true, discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true };
    const staff = [
      { _id: "g1", db_name: "users_group", type: "user_group", name: "Yönetici", description: "", auth: allRights, status: 1, timestamp: 1, ...meta },
      { _id: "u1", db_name: "users", type: "user", name: "Ali", role: "Yönetici", role_id: "g1", pincode: "1357", status: 1, timestamp: 1, ...meta },
    ];
    assert.equal((await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: staff }) })).status, 201);
    const { page, logs } = await open({ shell: true, fixture: true });
    await page.evaluate((secret) => {
      const { composition, shellUi } = window.__frame;
      composition.services.legacy.setTenantId("store-e2e");
      shellUi.shell.establishSession({ role: "primary", nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: secret });
    }, hub.secret);
    await page.waitForSelector("[data-screen=loading] >> text=Veriler Senkronize Ediliyor..");
    await shot(page, "loading");
    // The first sync settles (quiet for 1.5 s), then the staff login's own screen takes the main area.
    await page.waitForSelector("[data-screen=staff-login]", { timeout: 60_000 });
    // Whether the staff had arrived by the entry check depends on the replication's pace; the first sync
    // completes either way, and the staff caches follow the hub's documents.
    await page.waitForFunction(() => window.__frame.shellUi.ui.lifecycle.initialSyncCompleted, null, { timeout: 60_000 });
    await page.waitForFunction(() => window.__frame.shellUi.ui.usersSettingsUi.accounts.get().length === 1, null, { timeout: 60_000 });
    const state = await page.evaluate(() => {
      const { lifecycle, usersSettingsUi } = window.__frame.shellUi.ui;
      return { attached: lifecycle.legacyStatus.get().attached, accounts: usersSettingsUi.accounts.get().map((a) => [a.name, a.role]) };
    });
    assert.deepEqual(state, { attached: true, accounts: [["Ali", "Yönetici"]] });
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await page.waitForSelector("nav >> text=Gün Sonu");
    assert.equal(await page.textContent(".app-footer"), "Tezgaro POS v0.1.19");
    assert.equal(await page.getAttribute(".app-footer", "title"), "Tezgaro POS sürümü");
    await shot(page, "home-primary");
    logs.assertNoSecret([hub.secret]);
  });

  it("prints a test page on the listening printer, and shows a stalled one's failure", async () => {
    const good = startPrinter("capture");
    const stalled = startPrinter("stall");
    cleanups.push(good.stop, stalled.stop);
    const { page } = await open({ shell: true, fixture: true });
    const [gp, sp] = [await good.port, await stalled.port];
    const job = good.nextJob();
    await page.evaluate(async ([gp, sp]) => {
      const f = window.__frame;
      f.attachGateway();
      f.shellUi.shell.session.set({ role: "primary", nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: null });
      f.shellUi.shell.setViewState("home");
      const admin = f.composition.services.printerAdmin;
      await admin.save({ name: "Mutfak", type: "LAN", note: "", device_port: `127.0.0.1:${gp}`, mission: "" });
      await admin.save({ name: "Bar", type: "LAN", note: "", device_port: `127.0.0.1:${sp}`, mission: "" });
      const [mutfak] = await admin.listSaved();
      await f.composition.services.receiptPrinting.printTest(mutfak);
    }, [gp, sp]);
    await job;
    const [file] = readdirSync(good.dir);
    assert.match(readFileSync(join(good.dir, file), "utf8"), /---SINAMA YAZDIRMA---\s+TEST[\s\S]*Mutfak/);
    await page.waitForSelector('nav [title="Yazıcı: son basım başarılı"]');
    await shot(page, "printer-ok");
    const failed = await page.evaluate(async () => {
      const s = window.__frame.composition.services;
      const bar = (await s.printerAdmin.listSaved())[1];
      // More than the stalled printer's small receive buffer holds: the write times out.
      return s.receiptPrinting.send(bar, new Uint8Array(512 * 1024).fill(0x41)).then(() => null, (e) => String(e.message ?? e));
    });
    assert.notEqual(failed, null);
    await page.waitForSelector('nav [title^="Yazıcı: son basım başarısız — "]');
    await shot(page, "printer-stalled");
  });

  it("an order whose Bar printer refuses reports 1 of 2", async () => {
    const kitchen = startPrinter("capture");
    const bar = startPrinter("refused");
    cleanups.push(kitchen.stop, bar.stop);
    const { page } = await open({ shell: true, fixture: true });
    const [kp, bp] = [await kitchen.port, await bar.port];
    const result = await page.evaluate(async ([kp, bp]) => {
      const f = window.__frame;
      f.attachGateway();
      const s = f.composition.services;
      await s.printerAdmin.save({ name: "Mutfak", type: "LAN", note: "", device_port: `127.0.0.1:${kp}`, mission: "" });
      await s.printerAdmin.save({ name: "Bar", type: "LAN", note: "", device_port: `127.0.0.1:${bp}`, mission: "" });
      const lines = [{ cat_id: "yemek", name: "Adana Kebap", priceKurus: 25000 }, { cat_id: "icecek", name: "Ayran", priceKurus: 3000 }];
      return s.receiptPrinting.printOrder("Masa 1", lines, "Ayşe", [{ _id: "yemek", printer: "Mutfak" }, { _id: "icecek", printer: "Bar" }]);
    }, [kp, bp]);
    assert.equal(result, "Sipariş fişi: 1/2 yazıcıya gönderildi.");
  });

  it("a cashier's payment opens the PIN pad and a manager's PIN runs it; a satellite has no day's end", async () => {
    const { page } = await open({ shell: false, fixture: true });
    const gated = page.evaluate(async () => {
      const f = window.__frame;
      f.attachGateway();
      const s = f.composition.services;
      const rights = (all) => ({
        access: { store: true, cashbox: all, endoftheday: all, reports: all, settings: all },
        perms: Object.fromEntries(["cancelCheck", "cancelProduct", "discount", "payment", "end", "moveTable", "moveProduct", "giveFree", "undoPayment", "acceptOrder", "reopenCheck"].map((k) => [k, all])),
      });
      const cashier = await s.userGroups.add({ name: "Kasiyer", description: "", ...rights(false) });
      const manager = await s.userGroups.add({ name: "Yönetici", description: "", ...rights(true) });
      await s.userAccounts.add({ name: "Can", role: "Kasiyer", role_id: cashier, pincode: "2468" });
      await s.userAccounts.add({ name: "Müdür", role: "Yönetici", role_id: manager, pincode: "1357" });
      await s.authorization.signIn("2468");
      f.shellUi.shell.session.set({ role: "primary", nodeInfo: null, upstream: null, baseUrl: "http://127.0.0.1:5984", pairingKey: null });
      f.shellUi.shell.setViewState("home");
      let by = null;
      const r = await f.shellUi.ui.pinGateUi.requirePerm("payment", (actor) => (by = actor?.name));
      return { r, by, signedIn: s.staffSession.activeUser.get()?.name };
    });
    await page.waitForSelector("text=Personel Kimliği");
    await shot(page, "pin-pad");
    for (const d of "1357") await page.click(`.pin-key:text-is('${d}')`);
    assert.deepEqual(await gated, { r: { executed: true }, by: "Müdür", signedIn: "Can" });
    await page.evaluate(() => {
      const { shell } = window.__frame.shellUi;
      shell.session.set({ role: "secondary", nodeInfo: null, upstream: null, baseUrl: "http://198.18.0.1:5984", pairingKey: "k" });
      shell.setViewState("reports");
    });
    await page.waitForSelector("nav >> text=Satış");
    assert.equal(await page.getAttribute(".app-root", "data-view"), "home");
    assert.equal(await page.locator("nav >> text=Gün Sonu").count(), 0);
    assert.equal(await page.locator("nav >> text=Raporlar").count(), 0);
    await shot(page, "satellite-home");
  });
});

if (missing) console.log(`[e2e] frame atlandı: ${missing}`);
