// The order road against the real primary with its workers: a five-line order over two categories prints every
// line on its slip although PouchDB pushes it two documents at a time; the cash payment and the close pass the
// hub's guard; the cash payment kicks the drawer twice at the first printer.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { connect } from "node:net";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { REPO_ROOT, UI_ROOT } from "./harness.mjs";

const FAKE_PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const missing = hubdMissing() ?? (existsSync(FAKE_PRINTER) ? null : `${FAKE_PRINTER} yok`);
const TENANT = "T1";
const DAY = "business-day-event:day-0001";

function printer() {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-checks-printer-"));
  const child = spawn(FAKE_PRINTER, ["--mode", "capture", "--host", "127.0.0.1", "--port", "0", "--dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
  const port = new Promise((resolve) =>
    createInterface({ input: child.stdout }).on("line", (line) => {
      const [word, a] = line.split(" ");
      if (word === "listening") resolve(Number(a));
    }),
  );
  const jobs = () => readdirSync(dir).filter((f) => /^job-\d+\.bin$/.test(f)).sort().map((f) => readFileSync(join(dir, f), "latin1"));
  const exited = new Promise((r) => child.once("exit", r));
  return { port, jobs, stop: async () => (child.kill("SIGTERM"), await exited, rmSync(dir, { recursive: true, force: true })) };
}

/** Bytes to a printer's TCP port, as the native printer command sends them. */
function sendRaw(ip, port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: ip, port }, () => socket.end(Buffer.from(bytes)));
    socket.once("close", (failed) => (failed ? reject(new Error("gönderilemedi")) : resolve()));
    socket.once("error", reject);
  });
}

async function until(what, check) {
  for (let i = 0; i < 300; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

describe("checks on the server", { skip: missing ?? false }, () => {
  let hub;
  let entry;
  const printers = [];
  before(async () => {
    entry = await bundle(join(UI_ROOT, "e2e", "fixtures", "checks-server-entry.ts"), "checks-server", { target: "node" });
    hub = await startHubd({ port: 0, args: ["--tenant", TENANT, "--workers"] });
  });
  after(async () => {
    await hub?.close();
    for (const p of printers) await p.stop();
    if (entry) rmSync(dirname(entry), { recursive: true, force: true });
  });

  it("prints every line of a five-line order pushed in parts, and the payment and close pass the guard", async () => {
    const mutfak = printer();
    const bar = printer();
    printers.push(mutfak, bar);
    const [mp, bp] = [await mutfak.port, await bar.port];
    const setting = (key, value) => ({ _id: `settings-${key}`, db_name: "settings", key, value, updatedAt: "2026-12-17T10:00:00.000Z" });
    // The day, the table, the categories with their printers, and the printer settings, saved through the hub.
    const docs = [
      { _id: DAY, db_name: "business_day_events", type: "business_day_event", schemaVersion: 1, operationId: "day-0001", eventType: "business_day_opened",
        terminalId: "till-1", actorId: "ali", occurredAt: new Date().toISOString(), payload: { label: "bugün" }, tenantId: TENANT },
      { _id: "t12", db_name: "tables", name: "Masa 12" },
      { _id: "cat-grill", db_name: "categories", printer: "Mutfak" },
      { _id: "cat-drink", db_name: "categories", printer: "Bar" },
      { _id: "p-food", db_name: "products", cat_id: "cat-grill" },
      { _id: "p-drink", db_name: "products", cat_id: "cat-drink" },
      setting("Printers", [{ name: "Mutfak", device_port: `127.0.0.1:${mp}` }, { name: "Bar", device_port: `127.0.0.1:${bp}` }]),
      setting("PrintAutomation", { autoPrintOrders: true, autoPrintPayments: false }),
    ];
    const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    assert.equal(saved.status, 201, await saved.text());

    const { register } = await import(pathToFileURL(entry).href);
    const till = register({ hubUrl: hub.url, key: hub.secret, tenant: TENANT, dayId: DAY, drawerPrinter: `127.0.0.1:${mp}`, sendRaw });
    const names = ["Adana Kebap", "Mercimek Corbasi", "Lahmacun", "Ayran", "Salgam"];
    const items = till.items([["p-food", names[0], 25000], ["p-food", names[1], 9000], ["p-food", names[2], 12000], ["p-drink", names[3], 3000], ["p-drink", names[4], 3500]]);
    const order = await till.orderEntry.confirmOrder({ _id: "t12", name: "Masa 12" }, null, items, "Ali", "e2eorder01");
    assert.equal(order.ok, true, order.message);
    // The opening and the first line reach the hub first; a later one-line order printing shows the worker has
    // passed over them, and it must not have printed a part of the order.
    const first = await till.push(["check-event:e2eorder01-open", "check-event:e2eorder01-line-0"]);
    assert.equal(first.failures, 0, JSON.stringify(first.errors));
    const marker = await till.orderEntry.confirmOrder({ _id: "t12", name: "Masa 12" }, null, till.items([["p-food", "Pide", 15000]]), "Ali", "e2emarker1");
    assert.equal(marker.ok, true, marker.message);
    assert.equal((await till.push(["check-event:e2emarker1-open", "check-event:e2emarker1-line-0"])).failures, 0);
    await until("the later order's slip", () => mutfak.jobs().some((j) => j.includes("Pide")));
    assert.equal(mutfak.jobs().filter((j) => j.includes(names[0])).length, 0, "a part of the order was printed");
    const pushed = await till.push();
    assert.equal(pushed.failures, 0, JSON.stringify(pushed.errors));
    await until("both slips", () => mutfak.jobs().some((j) => j.includes(names[0])) && bar.jobs().length >= 1);
    await until("every line", () => names.every((n) => [...mutfak.jobs(), ...bar.jobs()].join("").includes(n)));
    const paid = await till.checkout.recordCheckPayment({ _id: "t12", name: "Masa 12" }, await till.fold(order.checkId), "cash", 52500, 0, "Ali", "e2epay0001");
    assert.deepEqual(paid, { ok: true, message: "525,00 TL nakit olarak kaydedildi." });
    const printed = [...mutfak.jobs(), ...bar.jobs()].join("");
    for (const name of names) assert.equal(printed.split(name).length - 1, 1, `${name} in ${printed}`);
    const closed = await till.checkout.closeCheck({ _id: "t12", name: "Masa 12" }, await till.fold(order.checkId), "Ali", "e2eclose01");
    assert.equal(closed.ok, true, closed.message);
    const second = await till.push();
    assert.equal(second.failures, 0, JSON.stringify(second.errors));
    const r = await hub.request(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"check-event:"')}&endkey=${encodeURIComponent('"check-event:\uffff"')}`);
    const onHub = (await r.json()).rows.map((row) => row.doc.eventType);
    assert.equal(onHub.filter((t) => t === "payment_recorded").length, 1);
    assert.equal(onHub.filter((t) => t === "ticket_closed").length, 1);
    // The drawer kick is sent twice, on the first printer only.
    const kicks = (jobs) => jobs.filter((j) => j === "\x1bp\x00\x19\xfa" || j.startsWith("\x1bp")).length;
    await until("two drawer kicks", () => kicks(mutfak.jobs()) === 2);
    assert.equal(kicks(bar.jobs()), 0);
  });
});

if (missing) console.log(`[e2e] checks-on-server atlandı: ${missing}`);
