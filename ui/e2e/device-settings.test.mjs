// The device settings pages in Chromium on a primary register attached to tezgaro-hubd, inside the run's network
// namespace: a real `printer_discover` offers a printer in the peer namespace (198.18.0.10) and one announced over
// mDNS at 127.0.0.5, both bare on 9100; a saved printer renamed leaves one entry and the native allow-list is set
// again; a test print lands at a `tzg-fake-printer`; "QR Menü Otomatik Onay" alone is written and the primary's
// orders worker then approves the next QR order by itself; the terminal page
// keeps the stored password on an empty field, is read-only on a satellite, and its revoke cuts the satellite's
// next request; a LAN kitchen code expires on the page without a reload. A screenshot of each page.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { missingPrerequisite, REPO_ROOT } from "./harness.mjs";
import { meta, registerSetup, TENANT, until } from "./register-page.mjs";

const FAKE_PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const MDNS_PEER = join(REPO_ROOT, "src", "printer", "tests", "printer_mdns_peer.py");
const missing = missingPrerequisite() ?? hubdMissing() ?? (existsSync(FAKE_PRINTER) ? null : `${FAKE_PRINTER} yok`);
const NS = process.env.LANPEER_NS;
const zeroconf = spawnSync("/usr/bin/python3", ["-c", "import zeroconf"]).status === 0;


/** A process that is ready once it prints `word`; `ns` runs it in the peer namespace. */
function helper(args, word, { ns = false } = {}) {
  const [cmd, ...rest] = ns ? ["ip", "netns", "exec", NS, ...args] : args;
  const child = spawn(cmd, rest, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      if (line.includes(word)) resolve(line);
    });
    child.once("exit", (code) => reject(new Error(`${args[0]} ended with ${code}`)));
  });
  const exited = new Promise((r) => child.once("exit", r));
  return { ready, lines, stop: async () => (child.exitCode === null && child.kill("SIGTERM"), await exited) };
}

function capturePrinter(host, port, { ns = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-device-printer-"));
  const h = helper([FAKE_PRINTER, "--mode", "capture", "--host", host, "--port", String(port), "--dir", dir], "listening", { ns });
  const jobs = () => readdirSync(dir).filter((f) => /^job-\d+\.bin$/.test(f)).sort().map((f) => readFileSync(join(dir, f), "latin1"));
  return { ...h, port: h.ready.then((line) => Number(line.split(" ")[1])), jobs, stop: async () => (await h.stop(), rmSync(dir, { recursive: true, force: true })) };
}

describe("device settings", { skip: missing ?? false }, () => {
  let setup;
  let hub;
  let reg;
  const helpers = [];
  before(async () => {
    setup = await registerSetup("device-settings");
    // On every interface of the namespace: the satellite reaches it at 198.18.0.1.
    // With the primary's workers: the orders worker reads the automation switch the page writes.
    hub = await startHubd({ bind: "0.0.0.0", args: ["--workers"] });
    reg = await setup.open(hub);
  });
  after(async () => {
    for (const h of helpers.reverse()) await h.stop();
    await setup?.close();
    await hub?.close();
  });

  it("a real scan offers the peer's printer and the mDNS one bare on 9100", { skip: NS ? false : "no peer namespace" }, async () => {
    spawnSync("ip", ["addr", "add", "198.18.0.3/24", "dev", "tzveth-a"]);
    spawnSync("ip", ["netns", "exec", NS, "ip", "addr", "add", "198.18.0.10/24", "dev", "tzveth-b"]);
    const peerPrinter = capturePrinter("198.18.0.10", 9100, { ns: true });
    helpers.push(peerPrinter);
    await peerPrinter.port;
    if (zeroconf) {
      const loop = capturePrinter("127.0.0.5", 9100);
      helpers.push(loop);
      await loop.port;
      const announce = helper(["/usr/bin/python3", MDNS_PEER, "_ipp._tcp.local.,Mutfak,127.0.0.5,ty=TM-T20,mfg=Tezgaro"], "announced", { ns: true });
      helpers.push(announce);
      await announce.ready;
    }
    const { page } = reg;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="7"]').click();
    await page.locator("[data-scan]").click();
    await page.locator("[data-found]").waitFor({ timeout: 60_000 });
    assert.equal(await page.locator('[data-scanned="198.18.0.10"]').count(), 1);
    if (zeroconf) assert.equal(await page.locator('[data-scanned="127.0.0.5"]').count(), 1);
    else console.log("# python3-zeroconf missing: the mDNS printer was not announced");
    await setup.shot(page, "settings-printers-scan");
  });

  it("a rename leaves one entry and sets the allow-list again; a test print lands at the printer", async () => {
    const { page, runner } = reg;
    const printer = capturePrinter("127.0.0.1", 0);
    helpers.push(printer);
    const port = await printer.port;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="7"]').click();
    await page.locator("[data-add]").click();
    await page.locator("[data-type-lan]").click();
    await page.locator('[data-field="name"]').fill("Mutfak");
    await page.locator('[data-field="ip"]').fill("   ");
    assert.equal(await page.locator("[data-save]").isDisabled(), true);
    await page.locator('[data-field="ip"]').fill(`127.0.0.1:${port}`);
    await page.locator("[data-save]").click();
    await page.locator('[data-printer="Mutfak"]').waitFor();
    const before = runner.calls.filter((c) => c.name === "printer_allowlist_set").length;
    await page.locator('[data-printer="Mutfak"]').click();
    await page.locator('[data-field="edit-name"]').fill("Mutfak 2");
    await page.locator("[data-edit-save]").click();
    await page.locator('[data-printer="Mutfak 2"]').waitFor();
    assert.equal(await page.locator("[data-printer]").count(), 1);
    const sets = runner.calls.filter((c) => c.name === "printer_allowlist_set");
    assert.ok(sets.length > before, "no printer_allowlist_set after the rename");
    assert.deepEqual(JSON.stringify(sets.at(-1).args).includes(`127.0.0.1:${port}`), true, JSON.stringify(sets.at(-1).args));
    await page.locator('[data-printer="Mutfak 2"] [data-test-print]').click();
    const job = await until("the test print", () => printer.jobs().find((j) => j.includes("Mutfak 2")));
    assert.ok(job.length > 0);
    await setup.shot(page, "settings-printers");
  });

  it("QR-menu auto approval alone is written, and the orders worker approves the next QR order", async () => {
    const { page } = reg;
    await page.locator('[data-tile="9"]').click();
    await page.locator(".subnav button", { hasText: "Program" }).click();
    await page.locator('[data-automation="autoApproveQrOrders"]').selectOption("true");
    const stored = await until("OrderAutomation on the hub", async () => {
      const r = await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: "settings", key: "OrderAutomation" } }) });
      const doc = (await r.json()).docs?.[0];
      return doc?.value?.autoApproveQrOrders === true ? doc : null;
    });
    assert.equal(stored.value.autoApproveMarketplaceOrders, false);
    await setup.shot(page, "settings-general-program");

    // A guest's order on an open check of the open day: nobody at the till approves it.
    const day = "business-day-event:dayqr0001";
    const now = new Date().toISOString();
    const seed = [
      { _id: day, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "dayqr0001", eventType: "business_day_opened",
        terminalId: "T1", actorId: "ali", occurredAt: now, payload: { label: "bugün" }, tenantId: TENANT },
      { _id: "p-qr-ayran", db_name: "products", cat_id: "cat-1", type: 1, description: "", name: "Ayran", priceKurus: 2500, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta },
      { _id: "check-event:qrauto001-open", type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: "qrauto001-open", eventType: "ticket_opened",
        aggregateId: "check-qr-auto", businessDayId: day, terminalId: "qr-menu", actorId: "qr-menu", occurredAt: now,
        payload: { tableId: "tbl-qr", ownerId: "qr-menu", checkNo: "QR-7", channel: "table" }, channel: "table", tenantId: TENANT, locationId: TENANT, currency: "TRY" },
      { _id: "order-auto-1", db_name: "orders", type: "order", checkId: "check-qr-auto", participantId: "p-7", user: { id: "u7", name: "Deniz" }, status: "WAITING",
        orderType: "table", timestamp: Date.now(), ...meta, createdAt: now, updatedAt: now, items: [{ lineId: "qa-1", productId: "p-qr-ayran", name: "Ayran", priceKurus: 2500, quantity: 2, note: "", extras: [], specName: "" }] },
    ];
    const seeded = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: seed }) });
    const rows = await seeded.json();
    assert.ok(seeded.status === 201 && rows.every((r) => r.ok), JSON.stringify(rows));
    const approved = await until("the worker's approval", async () => {
      const r = await hub.request("/alldata/order-auto-1");
      const o = await r.json();
      return o.status === "APPROVED" ? o : null;
    });
    assert.equal(approved.items.length, 1);
    const lines = await (await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: "check_events", aggregateId: "check-qr-auto", eventType: "ticket_line_added" } }) })).json();
    assert.deepEqual(lines.docs.map((e) => [e.payload.lineId, e.payload.quantity, e.payload.unitPrice, e.actorId]), [["qa-1", 2, 2500, "p-7"]]);
    assert.deepEqual(reg.problems, []);
  });

  it("terminal credentials: the password goes to secure storage only, and an empty field keeps it", async () => {
    const { page } = reg;
    await page.locator('[data-tile="10"]').click();
    await page.locator("[data-save-credentials]").waitFor();
    await until("the stored settings", () => page.evaluate(() => window.__frame.shellUi.ui.paymentTerminalSettingsUi.terminalSettings.get() !== null));
    await page.locator('[data-field="url"]').fill("https://127.0.0.1:9");
    await page.locator('[data-field="vkn"]').fill("1234567890");
    assert.equal(await page.locator("[data-save-credentials]").isDisabled(), true, "Kaydet without an e-mail");
    await page.locator('[data-field="email"]').fill("kasa@ornek.com.tr");
    await page.locator('[data-field="password"]').fill("gizli-parola-1");
    await page.locator("[data-save-credentials]").click();
    await until("the stored password's placeholder", async () => (await page.locator('[data-field="password"]').getAttribute("placeholder")) === "•••••••• (değiştirmek için doldurun)");
    assert.equal(await page.locator('[data-field="password"]').inputValue(), "");
    await page.locator('[data-field="vkn"]').fill("1111111111");
    await page.locator("[data-save-credentials]").click();
    const read = () => page.evaluate(() => window.__frame.composition.secure.read("inpos_password"));
    await until("the second save", async () => {
      const r = await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: "settings", key: "PaymentTerminal" } }) });
      return (await r.json()).docs?.[0]?.value?.vkn === "1111111111";
    });
    assert.equal(await read(), "gizli-parola-1");
    const r = await hub.request(`/alldata/_find`, { method: "POST", body: JSON.stringify({ selector: { db_name: "settings", key: "PaymentTerminal" } }) });
    assert.ok(!JSON.stringify(await r.json()).includes("gizli-parola-1"), "the password reached a document");
    assert.equal(await page.locator("[data-lan-card]").count(), 1);
    await setup.shot(page, "settings-terminals");
  });

  it("the satellite's terminal page is read-only without the satellite card; the primary's revoke cuts its next request", { skip: NS ? false : "no peer namespace" }, async () => {
    const token = "sat-token-0002";
    const sat = await setup.openSatellite(hub, { terminalId: "device-sat-2", token, tokenHash: createHash("sha256").update(token).digest("hex") });
    await sat.page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await sat.page.locator('[data-tile="10"]').click();
    await sat.page.locator("[data-satellite-notice]").waitFor();
    assert.equal(await sat.page.locator("[data-lan-card]").count(), 0);
    assert.equal(await sat.page.locator("[data-save-credentials]").isDisabled(), true);
    assert.equal(await sat.page.locator('[data-field="url"]').isDisabled(), true);
    await setup.shot(sat.page, "satellite-terminals");
    const handshake = () => sat.page.evaluate(async () => {
      const key = window.__frame.shellUi.shell.session.get().pairingKey;
      return (await fetch("http://198.18.0.1:5984/_tezgaro/sync-status", { headers: { "X-Pairing-Key": key } })).status;
    });
    assert.equal(await handshake(), 200);
    const { page } = reg;
    await page.locator('[data-tile="10"]').click();
    await page.evaluate(() => window.__frame.shellUi.ui.paymentTerminalSettingsUi.refresh());
    const row = page.locator('[data-lan-terminal="device-sat-2"]');
    await row.waitFor({ timeout: 30_000 });
    await setup.shot(page, "settings-terminals-lan");
    await row.locator("button", { hasText: "Terminali Düşür" }).click();
    await row.waitFor({ state: "detached", timeout: 30_000 });
    assert.equal(await handshake(), 401);
  });

  it("a LAN kitchen code counts down and expires without a reload", async () => {
    const { page } = reg;
    // The page's time from here on is the test's: the card's once-a-second tick runs on it.
    await page.clock.install();
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="13"]').click();
    await page.locator("[data-lan-code]").click();
    const code = await page.locator("[data-code]").textContent({ timeout: 30_000 });
    assert.match(code, /\S/);
    await page.clock.fastForward(2_000);
    assert.match(await page.locator("[data-remaining]").textContent(), /^\d+:\d\d$/);
    await setup.shot(page, "settings-kitchen-code");
    await page.clock.fastForward("10:01");
    await page.locator("[data-code-expired]").waitFor();
    assert.equal(await page.locator("[data-code-expired]").textContent(), "Kodun süresi doldu. Yeni bir kod üretin.");
    await setup.shot(page, "settings-kitchen-expired");
  });
});
