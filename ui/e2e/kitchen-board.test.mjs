// The kitchen board end to end: tezgaro-hubd with its workers turns POS orders into slips on a test printer and
// tickets; Chromium in the LAN peer's namespace shows them on a paired display, reports status changes, keeps the
// last list while the hub is away and goes back to pairing when the till removes the display. The page's clock
// is Playwright's, so a poll period is a step of virtual time.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { missingPrerequisite, REPO_ROOT } from "./harness.mjs";
import { HUBD, hubdMissing } from "./hubd.mjs";
import { launchDisplay, openDisplay, screenshot } from "./kitchen-display.mjs";

const PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const PEER = process.env.LANPEER_NS;
const missing =
  missingPrerequisite() ??
  hubdMissing() ??
  (existsSync(PRINTER) ? null : `${PRINTER} yok`) ??
  (PEER ? null : "LANPEER_NS yok (lanpeer.sh altında çalıştırın)");

/** A child that is ready once a line of its output matches; resolves with the match. */
function startChild(command, args, ready) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"] });
  const matched = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (process.env.TEZGARO_E2E_VERBOSE) console.error(`[${command.split("/").pop()}] ${line}`);
      const m = ready.exec(line);
      if (m) resolve(m);
    });
    child.once("exit", (code) => reject(new Error(`${command} ended with ${code}`)));
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await new Promise((resolve) => child.once("exit", resolve));
    }
  };
  return { child, matched, stop };
}

/** The hub in a data folder that outlives a stop, so the same hub comes back on the same port. */
function hubIn(data) {
  let running = null;
  const hub = {
    port: 0,
    secret: "",
    async start() {
      running = startChild(
        HUBD,
        ["--data", data, "--bind", "0.0.0.0", "--port", String(hub.port), "--tenant", "T1", "--workers"],
        /hazır http:\/\/[^:]+:(\d+)/,
      );
      hub.port = Number((await running.matched)[1]);
      hub.secret = readFileSync(join(data, "hub-secret"), "utf8").trim();
    },
    stop: () => running?.stop(),
    till: (path, init = {}) =>
      fetch(`http://127.0.0.1:${hub.port}${path}`, {
        ...init,
        headers: { "X-Pairing-Key": hub.secret, "Content-Type": "application/json", ...(init.headers ?? {}) },
      }),
  };
  return hub;
}

async function until(what, probe, tries = 300) {
  for (let i = 0; i < tries; i++) {
    const value = await probe();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// Whole seconds, as the till writes its times.
const now = () => `${new Date().toISOString().slice(0, 19)}.000Z`;

function checkEvent(id, check, type, payload) {
  return {
    _id: `check-event:${id}`,
    actorId: "staff-1",
    aggregateId: check,
    businessDayId: "business-day-event:day-0001",
    db_name: "check_events",
    eventType: type,
    occurredAt: now(),
    operationId: id,
    payload,
    schemaVersion: 2,
    tenantId: "T1",
    terminalId: "till-1",
    type: "check_event",
  };
}

describe("the kitchen board on the LAN", { skip: missing ?? false }, () => {
  const work = mkdtempSync(join(tmpdir(), "tezgaro-kitchen-board-"));
  const hub = hubIn(join(work, "data"));
  let printer;
  let browser;
  let display;
  let app;

  const post = async (docs) => {
    const reply = await (await hub.till("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) })).json();
    assert.ok(reply.every((r) => !r.error), JSON.stringify(reply));
  };
  const ticketsOf = async () =>
    (await (await hub.till(`/alldata/_all_docs?include_docs=true&startkey=%22kitchen-ticket:%22&endkey=%22kitchen-ticket:%EF%BF%B0%22`)).json()).rows.map(
      (r) => r.doc,
    );
  let orders = 0;
  /** A POS order of one line on its own check; resolves with its ticket once the Kitchen worker made it. */
  async function order(table, product, quantity, extra = {}) {
    orders += 1;
    const check = `check-${orders}`;
    await post([
      checkEvent(`o${orders}-open`, check, "ticket_opened", { tableId: table }),
      // The till names a line after the event that added it; the Kitchen worker keys its ticket by that.
      checkEvent(`o${orders}-line-1`, check, "ticket_line_added", {
        lineId: `line-o${orders}-line-1`,
        productNameSnapshot: product,
        quantity,
        ...extra,
      }),
    ]);
    return until(`the ticket of ${check}`, async () => (await ticketsOf()).find((t) => t.checkId === check));
  }

  before(async () => {
    mkdirSync(join(work, "data"));
    mkdirSync(join(work, "jobs"));
    printer = startChild(PRINTER, ["--port", "0", "--dir", join(work, "jobs")], /^listening (\d+)/);
    const printerPort = (await printer.matched)[1];
    await hub.start();
    app = `http://198.18.0.1:${hub.port}/kitchen/`;
    await post([
      { _id: "business-day-event:day-0001", db_name: "business_day_events", eventType: "business_day_opened", occurredAt: now(), tenantId: "T1" },
      { _id: "t12", db_name: "tables", name: "Masa 12" },
      { _id: "t14", db_name: "tables", name: "Masa 14" },
      { _id: "t15", db_name: "tables", name: "Masa 15" },
      {
        _id: "settings-Printers",
        db_name: "settings",
        key: "Printers",
        value: [
          { name: "Mutfak", device_port: `127.0.0.1:${printerPort}` },
          { name: "Bar", device_port: `127.0.0.1:${printerPort}` },
        ],
        updatedAt: now(),
      },
      {
        _id: "settings-PrintAutomation",
        db_name: "settings",
        key: "PrintAutomation",
        value: { autoPrintOrders: true, autoPrintPayments: false },
        updatedAt: now(),
      },
    ]);
    browser = await launchDisplay(PEER);
    display = await openDisplay(browser);
  });
  after(async () => {
    await display?.context.close();
    await browser?.close();
    await hub.stop();
    await printer?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it("shows orders, answers taps at once, reverts a refused change, and asks for the station once", async () => {
    const { page } = display;
    const first = await order("t12", "Adana Kebap", 2);
    const feed = [];
    page.on("request", (r) => {
      if (r.url().includes("/_tezgaro/kitchen/tickets") && r.method() === "GET") feed.push(new URL(r.url()).search);
    });
    // A spy on the chime: every oscillator started is counted.
    await page.addInitScript(() => {
      window.__tones = 0;
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        createOscillator() {
          const osc = super.createOscillator();
          const start = osc.start.bind(osc);
          osc.start = (...a) => {
            window.__tones += 1;
            return start(...a);
          };
          return osc;
        }
      };
    });
    await page.clock.install();
    const { code } = await (await hub.till("/_tezgaro/kitchen/pairing-codes", { method: "POST" })).json();
    await page.goto(`${app}#kod=${code}`);

    // Two printers saved: the question comes by itself; the chosen printer reaches the feed's query.
    const question = page.getByRole("dialog").filter({ hasText: "Bu ekran hangi yazıcının siparişlerini göstersin?" });
    await question.waitFor();
    await question.getByLabel(first.printer).check();
    await question.getByRole("button", { name: "Kaydet" }).click();
    await page.getByRole("button", { name: `İstasyon: ${first.printer}` }).waitFor();
    await until("the filtered poll", () => feed.includes(`?printers=${encodeURIComponent(first.printer)}`));
    await page.locator(`[data-ticket-id="${first._id}"]`).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("tezgaro.kitchen.station")), JSON.stringify([first.printer]));
    assert.equal(await page.evaluate(() => window.__tones), 0, "the first list never chimes");

    // The first tap unlocks the sound; a later order appears after one poll period, pulsing, and chimes.
    await page.locator(".board-head .count").click();
    const second = await order("t14", "Mercimek Çorbası", 1, { note: '<img src=x onerror="window.__xss=1">az tuzlu' });
    await page.clock.runFor(3_000);
    const card = page.locator(`[data-ticket-id="${second._id}"]`);
    await card.waitFor();
    assert.match(await card.getAttribute("class"), /\bfresh\b/);
    await until("the chime", () => page.evaluate(() => window.__tones === 3));
    assert.equal(await card.getByText("Not: <img src=x onerror=\"window.__xss=1\">az tuzlu").count(), 1, "markup shown as text");
    assert.equal(await card.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.locator(".station-dialog, dialog").count(), 0, "the question is not asked again");

    // PREPARING and READY show at once and reach the hub with the display's id.
    const deviceId = JSON.parse(await page.evaluate(() => localStorage.getItem("tezgaro.kitchen.session"))).deviceId;
    await page.locator(`[data-ticket-id="${first._id}"] button`).click();
    await page.getByRole("dialog").getByRole("button", { name: "Hazırlanıyor" }).click();
    await page.locator(`[data-ticket-id="${first._id}"].preparing`).waitFor();
    await page.locator(`[data-ticket-id="${first._id}"] button`).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sipariş Hazır" }).click();
    await page.locator(`.cards.done [data-ticket-id="${first._id}"]`).waitFor();
    assert.equal(await page.getByRole("heading", { name: "Hazır / İptal" }).count(), 1);
    for (const status of ["PREPARING", "READY"]) {
      const event = await until(`the ${status} event`, async () => {
        const r = await hub.till(`/alldata/${encodeURIComponent(`kitchen-event:${first._id}:${status}`)}`);
        return r.status === 200 && r.json();
      });
      assert.equal(event.kitchenDeviceId, deviceId);
    }

    // A third order for the screenshot of pending and ready cards.
    await order("t15", "Künefe", 1);
    await page.clock.runFor(3_000);
    await page.locator(".cards.pending .card").nth(1).waitFor();
    await screenshot(page, "kitchen-board-pending-ready");

    // A ticket deleted meanwhile: the tap reverts with the refusal, shown for 8 s.
    const doc = (await ticketsOf()).find((t) => t._id === second._id);
    const del = await hub.till(`/alldata/${encodeURIComponent(doc._id)}?rev=${doc._rev}`, { method: "DELETE" });
    assert.equal(del.status, 200);
    await page.locator(`[data-ticket-id="${second._id}"] button`).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sipariş Hazır" }).click();
    const refusal = page.getByRole("alert").filter({ hasText: "Bu sipariş artık listede değil." });
    await refusal.waitFor();
    await page.clock.runFor(7_000);
    assert.equal(await refusal.count(), 1);
    await page.clock.runFor(1_100);
    await refusal.waitFor({ state: "detached" });
  });

  it("keeps the last list while the hub is away and returns to pairing when the till removes the display", async () => {
    const { page } = display;
    const cards = await page.locator(".card").count();
    await hub.stop();
    await page.clock.runFor(3_500);
    await page.getByText("Bağlantı yok — son alınan liste gösteriliyor, yeniden deneniyor…").waitFor();
    assert.equal(await page.locator(".card").count(), cards, "the last list is kept");
    await hub.start();
    await until("Bağlı again", async () => {
      await page.clock.runFor(3_000);
      return (await page.locator(".connection.online").count()) === 1;
    });
    assert.equal(await page.getByText("Bağlantı yok — son alınan liste gösteriliyor, yeniden deneniyor…").count(), 0);

    const deviceId = JSON.parse(await page.evaluate(() => localStorage.getItem("tezgaro.kitchen.session"))).deviceId;
    const removed = await hub.till(`/_tezgaro/kitchen/devices/${encodeURIComponent(deviceId)}`, { method: "DELETE" });
    assert.ok(removed.ok, `removing the display: ${removed.status}`);
    await page.clock.runFor(3_000);
    await page.getByText("Bağlantı yetkisi kaldırıldı. Devam etmek için cihazı yeniden eşleştirin.").waitFor();
    await page.getByRole("button", { name: "Eşleştir" }).waitFor();
  });
});

if (missing) console.log(`[e2e] kitchen-board atlandı: ${missing}`);
