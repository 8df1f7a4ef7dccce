// A restaurant's first week on a register set up from its own screens: the real window under Xvfb, from an empty
// data folder, enrolled with a code from the test platform, its first manager made on its form; the printers are
// added on the printer page in the order "Mutfak" (order printer) then "Adisyon" (bill printer), print automation
// left as the setup leaves it (off). Staff click by the texts they read, type payments on the keypad by its keys'
// places on the screen, and leave order entry through the navigation bar. Checked: the first order's lines print
// once each on Mutfak after the way the send's note names, every receipt and the Z report print on Adisyon, cash
// is recorded as tapped, no unsent line is lost. A screenshot of each step goes to $TEZGARO_SHOTS.
// Skipped with a message without Xvfb, WebKitWebDriver or the namespaces.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { LogCollector, missingPrerequisite } from "./harness.mjs";
import { printedJobs } from "./site/observer.mjs";
import { BIN, HUB_PORT, PRIMARY_ADDRESS, TENANT, siteMissing } from "./site/peers.mjs";
import { plain } from "./site/slips.mjs";
import { Driver, FIND, hands, ipc, until, viewOf } from "./site/window-driver.mjs";

// A new restaurant's cloud holds no history: read before the platform's module is.
process.env.TEZGARO_SITE_HISTORY_DAYS ??= "0";
const { ORGANIZATION, startSitePlatform } = await import("./site/platform.mjs");

const needed = ["tezgaro-pos", "tzg-fake-printer"].map((b) => join(BIN, b)).find((f) => !existsSync(f));
const missing =
  missingPrerequisite() ??
  (needed ? `${needed} yok (önce derleyin)` : null) ??
  (spawnSync("sh", ["-c", "command -v WebKitWebDriver"]).status === 0 ? null : "WebKitWebDriver yok") ??
  siteMissing({ peers: 1 });
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-first-week-shots-"));
const MANAGER = { name: "Ayşe", pin: "4829" };
const CODE = "KOD-7001";
const DRAWER_PULSE = String.fromCharCode(27, 112, 0, 25, 250);

/** A capture printer on loopback: its port and the folder its jobs land in. */
async function capturePrinter(name) {
  const dir = mkdtempSync(join(tmpdir(), `tezgaro-first-week-${name}-`));
  const child = spawn(join(BIN, "tzg-fake-printer"), ["--mode", "capture", "--host", "127.0.0.1", "--port", "0", "--dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => line.startsWith("listening ") && resolve(Number(line.split(" ")[1])));
    child.once("exit", (code) => reject(new Error(`tzg-fake-printer ended with ${code}`)));
  });
  const exited = new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  const all = () => printedJobs(dir).map(plain);
  // The drawer's pulse goes to the bill printer with each cash payment: apart from the paper printed.
  const papers = () => all().filter((j) => j !== DRAWER_PULSE);
  return { name, port, dir, jobs: papers, pulses: () => all().length - papers().length, stop: async () => (child.kill("SIGTERM"), await exited, rmSync(dir, { recursive: true, force: true })) };
}

// The menu a manager would type in: one category left on the default printer, two products, three tables.
const meta = { schemaVersion: 1, createdAt: "2026-12-20T08:00:00.000Z", updatedAt: "2026-12-20T08:00:00.000Z", deviceId: "device-menu", tenantId: TENANT };
const MENU_DOCS = [
  { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0, conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
  ...[1, 2, 3].map((n) => ({ _id: `tbl-${n}`, db_name: "tables", type: "table", name: `Masa ${n}`, floor_id: "floor-salon", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta })),
  { _id: "cat-ana", db_name: "categories", type: "category", name: "Ana Yemek", description: "", status: 1, printer: "", order: 1, tags: "", ...meta },
  { _id: "p-adana", db_name: "products", cat_id: "cat-ana", type: 1, description: "", name: "Adana Kebap", priceKurus: 15000, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta },
  { _id: "p-ayran", db_name: "products", cat_id: "cat-ana", type: 1, description: "", name: "Ayran", priceKurus: 2500, status: 1, tax_value: 10, barcode: 0, notes: "", ...meta },
];

describe("first-week", { skip: missing ?? false }, () => {
  const logs = new LogCollector();
  const site = { secrets: { terminals: [] }, logs };
  const printers = {};
  const shots = [];
  let platformData;
  let platform;
  let data;
  let runtime;
  let driver;
  let h;
  let hub;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[first-week] screenshots in ${SHOTS}`);
    for (const name of ["Mutfak", "Adisyon"]) printers[name] = await capturePrinter(name);
    platformData = mkdtempSync(join(tmpdir(), "tezgaro-first-week-platform-"));
    platform = await startSitePlatform({ data: platformData, address: PRIMARY_ADDRESS }, site);
    platform.fake.addCode(CODE, { kind: "main", locationId: TENANT, organizationId: ORGANIZATION });
    data = mkdtempSync(join(tmpdir(), "tezgaro-first-week-data-"));
    runtime = mkdtempSync(join(tmpdir(), "tezgaro-first-week-run-"));
    const env = { ...process.env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime, TEZGARO_BAND_DISABLE: "1", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(runtime, "no-bus")}`, ...platform.windowEnv };
    driver = await Driver.start(join(BIN, "tezgaro-pos"), ["--automation"], env, platform.browserOptions, { output: (line) => logs.add("window", line) });
    await driver.send("POST", `${driver.session}/timeouts`, { script: 120000 });
    // The staff's screen.
    await driver.send("POST", `${driver.session}/window/rect`, { width: 1366, height: 768 });
    h = hands(driver);
  });
  after(async () => {
    // How the window was left: the shot and the notices of a step that failed.
    if (driver) await shot("last").catch(() => undefined);
    if (driver) console.log(`[first-week] last notices: ${await driver.script("return [...document.querySelectorAll('.notices *')].map((e) => e.textContent).join(' | ')").catch(() => "")}`);
    await driver?.stop().catch((e) => console.error(`[first-week] the window did not stop: ${e.message}`));
    await platform?.stop();
    for (const p of Object.values(printers)) await p.stop();
    for (const d of [data, runtime, platformData]) if (d) rmSync(d, { recursive: true, force: true });
    console.log(`[first-week] screenshots:\n${shots.join("\n")}`);
  });

  const shot = async (name) => {
    const png = await driver.send("GET", `${driver.session}/screenshot`);
    const file = join(SHOTS, `first-week-${String(shots.length + 1).padStart(2, "0")}-${name}.png`);
    writeFileSync(file, Buffer.from(png, "base64"));
    shots.push(file);
  };
  /** The first element shown whose text is `text` (or holds it): its centre on the screen, waited for. */
  const placeOf = async (sel, text) => {
    const r = await driver.run(`${FIND} const e = await shown(${JSON.stringify(sel)}, ${JSON.stringify(text ?? null)}); e.scrollIntoView({ block: "nearest" });
      const b = e.getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`);
    assert.equal(r.ok, true, `${sel} ${text ?? ""}: ${r.e}`);
    return r.v;
  };
  /** A mouse click at a place on the screen, as a finger lands there whatever moved. */
  const tapAt = async ({ x, y }) => {
    const r = await driver.send("POST", `${driver.session}/actions`, {
      actions: [{ type: "pointer", id: "finger", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, origin: "viewport", x, y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
    assert.equal(r ?? null, null, JSON.stringify(r));
  };
  const tap = async (sel, text) => tapAt(await placeOf(sel, text));
  const pageText = async () => String(await driver.script("return document.body.innerText"));
  const untilText = (what, re, limitMs = 60000) => until(what, async () => re.test(await pageText().catch(() => "")), limitMs);
  const note = async () => String(await driver.script("return document.querySelector('.notices [role=status] span')?.textContent ?? ''"));
  const checkEvents = async () => {
    const r = await hub(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"check-event:"')}&endkey=${encodeURIComponent('"check-event:\uffff"')}`);
    return (await r.json()).rows.map((x) => x.doc);
  };
  const openTable = async (name) => {
    await tap(".navbar-tz .nav-link", "Satış");
    await tap(".table-card", name);
    await until(`order entry of ${name}`, async () => (await viewOf(driver)) === "order-entry");
  };
  const addProducts = async (names) => {
    if (!(await pageText()).includes(names[0])) await tap(".oe-category", "Ana Yemek");
    for (const n of names) await tap(".oe-product", n);
  };
  /** Types an amount on the payment keypad, each key tapped where it was before the first tap. */
  const typeOnPad = async (digits) => {
    // A recorded payment empties the display once it is through: the next amount starts there.
    await until("an empty received amount", async () => (await driver.script("return document.querySelector('[data-amount=received]')?.textContent ?? ''")) === "0,00 TL");
    const keys = {};
    for (const k of new Set(digits)) keys[k] = await placeOf(".pay-keypad button", k);
    for (const k of digits) await tapAt(keys[k]);
    for (const k of new Set(digits)) assert.deepEqual(await placeOf(".pay-keypad button", k), keys[k], `the key ${k} moved while the amount was typed`);
  };

  it("sets the register up from its own screens as the primary", async () => {
    await h.textOf(".view-signin");
    await shot("signin");
    await tap("button, a", "Kayıt kodu gir");
    await h.type(".view-signin input.code", CODE.toLowerCase());
    await h.type(".view-signin input.name", "Kasa 1");
    await tap("button", "Cihazı Kaydet");
    await h.textOf(".view-role-select");
    await shot("role");
    await tap("button", "Ana Terminal Olarak Başlat");
    await h.textOf(".view-manager-setup", null);
    await h.type(".view-manager-setup .manager-name", MANAGER.name);
    await h.type(".view-manager-setup .manager-pin", MANAGER.pin);
    await h.type(".view-manager-setup .manager-pin-repeat", MANAGER.pin);
    await shot("manager");
    await tap("button", "Kurulumu Tamamla");
    await untilText("the manager's welcome", new RegExp(`Hoşgeldiniz ${MANAGER.name}`), 90000);
    const secret = (await driver.run(`${ipc} return await ipc.invoke('get_terminal_secret');`)).v;
    assert.match(secret ?? "", /.{16,}/);
    hub = (path, init = {}) => fetch(`http://127.0.0.1:${HUB_PORT}${path}`, { ...init, headers: { "X-Pairing-Key": secret, "Content-Type": "application/json", ...(init.headers ?? {}) } });
    // The menu the manager keeps: written to the register's own hub, from where its page takes it.
    const r = await hub("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: MENU_DOCS }) });
    assert.equal(r.status, 201);
    await shot("dashboard");
  });

  it("adds the printers Mutfak (orders) then Adisyon (bills); the page says orders do not print until the switch is on", async () => {
    await tap(".navbar-tz .nav-link", "Ayarlar");
    await tap(".tile", "Yazıcılar");
    for (const [name, mission] of [["Mutfak", "Sipariş"], ["Adisyon", "Adisyon"]]) {
      await tap("button", "Yazıcı Ekle");
      await tap("button", "LAN (Ethernet/IP)");
      await h.type("input[placeholder='Örn: Bahçe Bar, Mutfak 2']", name);
      await h.type("input[placeholder='192.168.0.150 veya 192.168.0.150:515']", `127.0.0.1:${printers[name].port}`);
      const chosen = await driver.run(`${FIND} const s = [...document.querySelectorAll("select")].find((x) => [...x.options].some((o) => o.value === "Sipariş"));
        s.value = ${JSON.stringify(mission)}; s.dispatchEvent(new Event("change", { bubbles: true })); return s.value;`);
      assert.deepEqual(chosen, { ok: true, v: mission });
      await shot(`printer-${name}`);
      await tap("button", "Kaydet");
      await untilText(`the printer ${name} saved`, new RegExp(`"${name}" yazıcısı kaydedildi`));
    }
    await untilText("the printing notice", /Sipariş fişleri otomatik yazdırılmıyor/);
    await shot("printers");
  });

  it("opens the day", async () => {
    await tap(".navbar-tz .nav-link", "Gün Sonu");
    await tap(".view-end-day button", "Gün Başı");
    await h.textOf(".view-end-day [data-day-status=open]");
    await shot("day-open");
  });

  it("the first order: the note says it was not printed and how; \"Yazdır\" prints each line once on Mutfak", async () => {
    await openTable("Masa 1");
    await addProducts(["Adana Kebap", "Adana Kebap", "Ayran"]);
    await shot("order-1-cart");
    await tap(".oe-actions button", "Gönder");
    await until("the send's note", async () => /Masa 1 masasına sipariş girildi/.test(await note()));
    const sent = await note();
    assert.match(sent, /sipariş fişi yazdırılmadı/);
    assert.match(sent, /"Yazdır"/);
    await shot("order-1-sent");
    // Nothing printed by itself.
    assert.deepEqual([printers.Mutfak.jobs().length, printers.Adisyon.jobs().length], [0, 0]);
    // The way the note names.
    await openTable("Masa 1");
    await tap(".oe-actions button", "Yazdır");
    await until("the slip on Mutfak", () => printers.Mutfak.jobs().length === 1);
    const slip = printers.Mutfak.jobs()[0];
    assert.match(slip, /2x Adana Kebap/);
    assert.match(slip, /1x Ayran/);
    await shot("order-1-slip-printed");
    // Pressed again: the slip is not printed twice; the bill goes to Adisyon.
    await tap(".oe-actions button", "Yazdır");
    await until("the bill on Adisyon", () => printers.Adisyon.jobs().length === 1);
    assert.equal(printers.Mutfak.jobs().length, 1);
    assert.match(printers.Adisyon.jobs()[0], /Masa 1/);
    await shot("order-1-bill");
  });

  it("takes 300 then 25 TL in cash typed on the pad by position, and closes the check", async () => {
    await tap(".oe-cart-foot button", "Ödeme Al");
    await until("the payment screen", async () => (await viewOf(driver)) === "payment");
    await typeOnPad(["3", "0", "0"]);
    await shot("payment-300-typed");
    await tap("button", "Nakit");
    await until("the cash payment of 300", async () => (await checkEvents()).some((e) => e.eventType === "payment_recorded" && e.payload.amount === 30000));
    await shot("payment-300-recorded");
    await typeOnPad(["2", "5"]);
    await tap("button", "Nakit");
    await until("the cash payment of 25", async () => (await checkEvents()).some((e) => e.eventType === "payment_recorded" && e.payload.amount === 2500));
    // Right after the payment's note: the close is where it was.
    await tap("button", "Hesabı Kapat");
    await until("the check closed", async () => (await checkEvents()).some((e) => e.eventType === "ticket_closed"));
    await until("the tables after the close", async () => (await viewOf(driver)) === "dashboard");
    const paid = (await checkEvents()).filter((e) => e.eventType === "payment_recorded").map((e) => [e.payload.method, e.payload.amount]);
    assert.deepEqual(paid.sort(), [["cash", 2500], ["cash", 30000]]);
    // Each cash payment opened the drawer on the bill printer (the pulse sent twice), never on Mutfak.
    await until("the drawer's pulses", () => printers.Adisyon.pulses() === 4);
    assert.equal(printers.Mutfak.pulses(), 0);
    await shot("check-closed");
  });

  it("leaving order entry through the navigation bar asks first; the lines kept are sent, and the note names their table", async () => {
    await openTable("Masa 2");
    await addProducts(["Ayran", "Ayran"]);
    await tap(".navbar-tz .nav-link", "Kasa");
    await untilText("the question", /Sepette 2 ürün var ama henüz "Gönder"e basılmadı/);
    await shot("order-2-leave-question");
    await tap("button", "Vazgeç");
    assert.equal(await viewOf(driver), "order-entry");
    await tap(".oe-actions button", "Gönder");
    await until("the second send's note", async () => /Masa 2 masasına sipariş girildi/.test(await note()));
    await shot("order-2-sent");
    const lines = (await checkEvents()).filter((e) => e.eventType === "ticket_line_added").map((e) => e.payload.productNameSnapshot);
    assert.deepEqual(lines.sort(), ["Adana Kebap", "Adana Kebap", "Ayran", "Ayran", "Ayran"]);
    // And once more for the bill, paid in cash.
    await openTable("Masa 2");
    await tap(".oe-actions button", "Yazdır");
    await until("the second slip on Mutfak", () => printers.Mutfak.jobs().length === 2);
    assert.match(printers.Mutfak.jobs()[1], /2x Ayran/);
    await shot("order-2-slip-printed");
    await tap(".oe-actions button", "Yazdır");

    await until("the second bill on Adisyon", () => printers.Adisyon.jobs().length === 2);
    await tap(".oe-cart-foot button", "Ödeme Al");
    await until("the payment screen", async () => (await viewOf(driver)) === "payment");
    await typeOnPad(["5", "0"]);
    await tap("button", "Nakit");
    await tap("button", "Hesabı Kapat");
    await until("both checks closed", async () => (await checkEvents()).filter((e) => e.eventType === "ticket_closed").length === 2);
    // A close returns to the tables once it is through.
    await until("the tables after the close", async () => (await viewOf(driver)) === "dashboard");
  });

  it("closes the day; the Z report names the manager and prints on Adisyon", async () => {
    await tap(".navbar-tz .nav-link", "Gün Sonu");
    await tap(".view-end-day button", "Gün Sonu Yap");
    await untilText("the close's question", /İş günü kapatılsın mı\?/);
    await shot("day-close-question");
    await tap("button", "Devam Et");
    await untilText("the day's report", /Z-Raporu|Detayları görmek için/, 90000);
    await shot("day-closed");
    await tap(".view-end-day .z-row", null);
    await untilText("the report's detail", /Raporu Kapatan:/);
    const text = await pageText();
    assert.match(text, new RegExp(`Raporu Kapatan:\\s*${MANAGER.name}`));
    await shot("z-report");
    const before = printers.Adisyon.jobs().length;
    await tap("button", "Raporu Yazdır");
    await until("the Z report on Adisyon", () => printers.Adisyon.jobs().length === before + 1);
    assert.match(printers.Adisyon.jobs().at(-1), /Z-RAPORU \(GUN SONU\)/);
    // Nothing but order slips ever went to Mutfak.
    assert.equal(printers.Mutfak.jobs().length, 2);
    for (const job of printers.Mutfak.jobs()) assert.doesNotMatch(job, /TOPLAM|Z-?RAPOR/i);
    await shot("z-printed");
  });
});

if (missing) console.log(`[e2e] first-week atlandı: ${missing}`);
