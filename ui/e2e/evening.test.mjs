// A restaurant evening on one machine: the primary's window under Xvfb (driven through WebKitWebDriver), two
// satellites in Chromium in their own network namespaces, the printers, and an observer that stamps every change
// of the primary and every printed job into one log. The evening is a list of named steps, each with its check;
// the figures printed at the end are all read from the observer's log. Skipped with a message without Xvfb,
// WebKitWebDriver or the namespaces (npm run e2e asks lanpeer.sh for three peers and runs it under xvfb-run).
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, statSync } from "node:fs";
import { execFileSync, spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { missingPrerequisite } from "./harness.mjs";
import { percentile, printedJobs } from "./site/observer.mjs";
import { BIN, bridgePort, siteMissing } from "./site/peers.mjs";
import { reachStaffLogin, reloadDuringStart, usage } from "./site/primary.mjs";
import { cashKeys } from "./site/registers.mjs";
import { checkCloseAtPlatform } from "./site/platform-checks.mjs";
import { createSite } from "./site/site.mjs";
import { expectedSlipItems, slipItems } from "./site/slips.mjs";
import { inposMissing } from "./site/inpos.mjs";
import { MENU, QR_TABLE, qrOrderDocs, SPECIAL_TABLES, SPECS, SPLIT_CARD_KURUS, SPLIT_LINES, STAFF, tableName } from "./site/store.mjs";
import { addCashboxExpense, until } from "./site/window-driver.mjs";

// The goals each printed figure is read beside.
const GOAL = { slip: "≤ 2000 ms", lag: "< 1000 ms", board: "≤ 4000 ms", B1: "≤ 1500 ms", B4: "≤ 100 ms", B5: "≤ 50 ms", program: "≤ 20%" };
/** The machine's CPU time by kind (user, nice, system, idle, iowait, irq, softirq, steal), in ticks. */
const machineTimes = () => readFileSync("/proc/stat", "utf8").split("\n")[0].trim().split(/\s+/).slice(1, 9).map(Number);

const needed = ["tezgaro-pos", "tzg-fake-printer", "dorvikdb"].map((b) => join(BIN, b)).find((f) => !existsSync(f));
const missing =
  missingPrerequisite() ??
  (needed ? `${needed} yok (önce derleyin)` : null) ??
  (spawnSync("sh", ["-c", "command -v WebKitWebDriver"]).status === 0 ? null : "WebKitWebDriver yok") ??
  (inposMissing() ? `${inposMissing()} yok (önce derleyin)` : null) ??
  siteMissing({ peers: 3 });
// 60 checks over the three registers, on 60 tables.
const CHECKS_PER_REGISTER = Number(process.env.TEZGARO_EVENING_CHECKS ?? 20);
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-evening-shots-"));

/**
 * The lines of the n-th check of the evening: 3 to 8, over both printers; the şiş always in a portion, and every
 * third check's first grill with extras and a ready note, the next one's drink with a typed note.
 */
function linesOf(n) {
  const grill = MENU[0].products.map(([id]) => id);
  const drink = MENU[1].products.map(([id]) => id);
  const count = 3 + (n % 6);
  return Array.from({ length: count }, (_, i) => {
    const id = i % 2 === 0 ? grill[(n + i) % grill.length] : drink[(n + i) % drink.length];
    const line = { id };
    if (SPECS[id]) line.spec = SPECS[id][(n + i) % 2].spec_name;
    if (i === 0 && n % 3 === 0) Object.assign(line, { extras: n % 2 ? ["Acili", "Lavas"] : ["Lavas"], readyNote: "Soğansız" });
    if (i === 1 && n % 3 === 1) line.note = "buz ayrı";
    return line;
  });
}

const tableId = (name) => `tbl-${name.replace(/\D/g, "").padStart(3, "0")}`;
const idOf = (line) => (typeof line === "string" ? line : line.id);
const grills = (lines) => lines.some((l) => MENU[0].products.some(([p]) => p === idOf(l)));

describe("evening", { skip: missing ?? false }, () => {
  const site = createSite("evening", { shots: SHOTS, card: { kurus: SPLIT_CARD_KURUS } });
  const checks = [];
  const figures = {};
  const { rows, prefixed, windowShot } = site;
  // The window running now (a new one once it is started again) and the registers' hands.
  let primary;
  let registers;

  before(() => site.prepare());
  after(() => site.finish());

  /** Waits for a ticket of the table on the board: a check paid before its ticket showed would leave it unseen. */
  const onBoard = (table) => until(`${table} on the board`, () => site.peers.kitchen[0].showed(table), 60000);
  /** A cook on the board takes the first kitchen ticket it shows to "Hazırlanıyor", then "Sipariş Hazır". */
  async function cook() {
    const { page } = site.peers.kitchen[0];
    const card = page.locator(".cards.pending [data-ticket-id]").first();
    await card.waitFor({ timeout: 60_000 });
    const id = await card.getAttribute("data-ticket-id");
    await page.locator(`[data-ticket-id="${id}"] button`).click();
    await page.getByRole("dialog").getByRole("button", { name: "Hazırlanıyor" }).click();
    await page.locator(`[data-ticket-id="${id}"].preparing`).waitFor();
    await page.locator(`[data-ticket-id="${id}"] button`).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sipariş Hazır" }).click();
    await page.locator(`.cards.done [data-ticket-id="${id}"]`).waitFor();
    figures.cooked = id;
  }
  const steps = [
    ["the site starts in order: printers, the primary's window with its store, the observer, the satellites, the board", async () => {
      await site.startAll();
      ({ primary, registers } = site);
    }],
    ["the manager signs in on the primary and opens the day", async () => {
      await reachStaffLogin(primary.driver, "ready");
      await registers[0].signIn(STAFF.manager.pin);
      const { clicks, textOf } = primary.hands;
      await clicks([".navbar-tz .nav-link", "Gün Sonu"], [".view-end-day button", "Gün Başı"]);
      await textOf(".view-end-day [data-day-status=open]");
      site.log.stamp("step", { name: "day-open" });
    }],
    ["the waiters sign in on the satellites by PIN", async () => {
      for (const [i, reg] of registers.slice(1).entries()) await reg.signIn(STAFF.waiters[i].pin);
      await primary.hands.click(".navbar-tz .nav-link", "Satış");
    }],
    [`service: ${CHECKS_PER_REGISTER} checks from each register, every line to its printer, each paid in cash with change`, async () => {
      const { program, web } = primary.processes();
      const before = { at: Date.now(), program: usage(program), web: web ? usage(web) : null, machine: machineTimes() };
      const board = site.peers.kitchen[0];
      // The cook takes the first ticket to show while every first check is still open (a closed check leaves the
      // board): each register's first payment waits for the cook.
      const cooked = cook();
      // Awaited where a payment waits for it, and at the end.
      cooked.catch(() => undefined);
      // The registers take their orders side by side, as a busy room does, each at its own pace: a waiter takes
      // the next table's order while the last one's ticket goes to the kitchen, and a table pays once the kitchen
      // has its order on the board.
      await Promise.all(registers.map(async (reg, i) => {
        const settle = async (c, k) => {
          await onBoard(c.table);
          if (k === 0) await cooked;
          if (k === 1 && reg === registers[0]) {
            // Mid-service: the window's dashboard with its tables open, and the board.
            await windowShot("evening-primary-dashboard");
            await board.page.screenshot({ path: join(SHOTS, "evening-board.png") });
          }
          await reg.payCash(c.table, cashKeys(c.total));
          // Each register's close prints its receipt on the Adisyon beside it.
          c.receiptsOn = [reg.name];
          c.paid = true;
        };
        let waiting = null;
        for (let k = 0; k < CHECKS_PER_REGISTER; k++) {
          const number = k * registers.length + i + 1;
          const table = tableName(number);
          const lines = linesOf(number);
          const beforeSend = k === 0 && reg !== registers[0] ? () => reg.page.screenshot({ path: join(SHOTS, `evening-${reg.name.replace(" ", "-")}-order-entry.png`), fullPage: true }) : undefined;
          const { total, sentAt } = await reg.sendOrder(table, lines, { beforeSend });
          site.log.stamp("order-sent", { register: reg.name, table, lines, clickedAt: sentAt });
          const c = { register: reg.name, table, lines, total, sentAt };
          checks.push(c);
          if (waiting) await settle(...waiting);
          waiting = [c, k];
        }
        if (waiting) await settle(...waiting);
      }));
      await cooked;
      const end = { at: Date.now(), program: usage(program), web: web ? usage(web) : null };
      const wall = end.at - before.at;
      figures.primaryCpu = { program: (end.program.cpuMs - before.program.cpuMs) / wall, web: web ? (end.web.cpuMs - before.web.cpuMs) / wall : null };
      figures.primaryPeakKiB = { program: end.program.peakKiB, web: end.web?.peakKiB ?? null };
      figures.serviceMs = wall;
      // A virtual machine's host may take its cores away for a while (steal): the tails of the steps show it.
      const spent = machineTimes().map((t, i) => t - before.machine[i]);
      figures.stealShare = spent[7] / Math.max(1, spent.reduce((a, b) => a + b, 0));
    }],
    ["a check moved to another table: it stands on its new table, and the kitchen's next slip names that table", async () => {
      const reg = registers[1];
      const { moveFrom: from, moveTo: to } = SPECIAL_TABLES;
      const mutfak = site.peers.printer.find((p) => p.name === "Mutfak");
      const first = [{ id: "p-adana" }, { id: "p-cay" }, { id: "p-kofte" }];
      const later = [{ id: "p-sis", spec: "Tam" }, { id: "p-ayran" }];
      const { sentAt } = await reg.sendOrder(from, first);
      const slipOf = (table) => printedJobs(mutfak.dir).filter((j) => new RegExp(`MASA NO: ${table}\\n`).test(j));
      await until("the first slip", () => slipOf(from).length > 0, 60000);
      await onBoard(from);
      await reg.moveCheck(from, to);
      const { total } = await reg.sendOrder(to, later);
      await until("the slip of the moved check", () => slipOf(to).length > 0, 60000);
      await onBoard(to);
      // Sent slips stay as printed; what is sent after the move goes out under the new table.
      assert.deepEqual([slipItems(slipOf(from)), slipItems(slipOf(to))], [expectedSlipItems(first, "Mutfak"), expectedSlipItems(later, "Mutfak")]);
      const moved = (await prefixed("check-event:")).filter((e) => e.eventType === "ticket_transferred");
      assert.deepEqual(moved.map((e) => [e.payload.fromTableId, e.payload.toTableId]), [["tbl-062", "tbl-063"]]);
      // The window sees it on its new table too.
      await primary.hands.clicks([".navbar-tz .nav-link", "Satış"]);
      await primary.hands.textOf(`.table-card[data-table="${to}"]:not(.table-card--free)`);
      await primary.hands.textOf(`.table-card[data-table="${from}"].table-card--free`);
      await reg.payCash(to, cashKeys(total));
      checks.push({ register: reg.name, table: to, opened: from, lines: [...first, ...later], sends: [first, later], total, sentAt, moved: true, paid: true, receiptsOn: [reg.name] });
    }],
    ["a sent line voided and a 10 % discount, each under the manager's PIN (the waiter's own refused); cash with change", async () => {
      const reg = registers[2];
      const table = SPECIAL_TABLES.discount;
      const lines = [{ id: "p-adana" }, { id: "p-ayran" }, { id: "p-kofte" }, { id: "p-cay" }];
      const { total, sentAt } = await reg.sendOrder(table, lines);
      await onBoard(table);
      await reg.voidLine(table, "Cay", "Zayi", [STAFF.waiters[1].pin, STAFF.manager.pin]);
      // 120,50 − 10,00 = 110,50 TL; 10 % off is 11,05 → 99,45 due; 100 TL handed over.
      const { change } = await reg.payDiscountedCash(table, 10, "100", [STAFF.manager.pin]);
      assert.match(change, /^0,55/);
      const mine = await until("the void and the payment on the primary", async () => {
        const all = await prefixed("check-event:");
        const voided = all.find((e) => e.eventType === "ticket_line_voided" && e.payload.reason === "Zayi");
        const paid = voided && all.find((e) => e.eventType === "payment_recorded" && e.aggregateId === voided.aggregateId);
        return paid ? { all, voided, paid } : null;
      });
      const target = mine.all.find((e) => e._id === mine.voided.payload.targetLineEventId);
      assert.deepEqual([target.payload.productNameSnapshot, mine.voided.payload.quantity], ["Cay", 1]);
      assert.deepEqual([mine.paid.payload.method, mine.paid.payload.amount, mine.paid.payload.discount], ["cash", 9945, 1105]);
      checks.push({ register: reg.name, table, lines, total, sentAt, paid: true, receiptsOn: [reg.name] });
    }],
    ["a check given as a gift (\"İkram\") under the manager's PIN", async () => {
      const reg = registers[1];
      const table = SPECIAL_TABLES.gift;
      const lines = [{ id: "p-kofte" }, { id: "p-cay" }];
      const { total, sentAt } = await reg.sendOrder(table, lines);
      await onBoard(table);
      await reg.payGift(table, [STAFF.manager.pin]);
      const paid = await until("the gift on the primary", async () => (await prefixed("check-event:")).find((e) => e.eventType === "payment_recorded" && e.payload.method === "gift"));
      assert.deepEqual([paid.payload.amount, paid.payload.discount], [4800, 0]);
      checks.push({ register: reg.name, table, lines, total, sentAt, paid: true, receiptsOn: [reg.name] });
    }],
    ["a check split in two at the window: the first share in cash, the second on the card terminal", async () => {
      const reg = registers[0];
      const table = SPECIAL_TABLES.split;
      const { total, sentAt } = await reg.sendOrder(table, SPLIT_LINES);
      assert.equal(Number(total.replace(/\D/g, "")), 2 * SPLIT_CARD_KURUS, total);
      await onBoard(table);
      await reg.paySplitCashCard(table);
      const paid = await until("both shares on the primary", async () => {
        const all = (await prefixed("check-event:")).filter((e) => e.eventType === "payment_recorded" && e.payload.method === "card");
        return all.length ? (await prefixed("check-event:")).filter((e) => e.eventType === "payment_recorded" && e.aggregateId === all[0].aggregateId) : null;
      });
      assert.deepEqual(paid.map((e) => [e.payload.method, e.payload.amount]).sort(), [["card", SPLIT_CARD_KURUS], ["cash", SPLIT_CARD_KURUS]]);
      const sent = site.inpos.requests().filter((r) => r.target.startsWith("/api/"));
      assert.deepEqual(sent.slice(0, 3).map((r) => `${r.method} ${r.target.split("?")[0]}`), ["POST /api/login", "POST /api/addOrder", "GET /api/getOrderById"]);
      const order = JSON.parse(sent[1].body);
      assert.deepEqual([order.name, order.totalAmount], [`Masa: ${table}`, SPLIT_CARD_KURUS / 100]);
      // Through the window's proxy went the platform's host and the terminal service's, nothing else.
      assert.deepEqual([...new Set(site.platform.tunnel.asked)].sort(), ["api.inpos.example:443", "platform.tezgaro.example:443"]);
      checks.push({ register: reg.name, table, lines: SPLIT_LINES, total, sentAt, paid: true, receiptsOn: [reg.name], payments: 2 });
    }],
    ["a satellite's closed check reopened from the window's reports (\"Raporlar\" → \"Hesaplar\") and closed again", async () => {
      const c = checks.find((x) => x.register === registers[1].name && !x.moved);
      const opened = (await prefixed("check-event:")).find((e) => e.eventType === "ticket_opened" && e.payload.tableId === tableId(c.table));
      await registers[0].reopenFromReports(opened.aggregateId, "Yanlış kapandı");
      const reopened = await until("the reopen on the primary", async () => (await prefixed("check-event:")).find((e) => e.eventType === "ticket_reopened" && e.aggregateId === opened.aggregateId));
      assert.equal(reopened.payload.reason, "Yanlış kapandı");
      await registers[0].closePaid(c.table);
      // Closed again at the window, it prints its receipt there too.
      Object.assign(c, { receiptsOn: [...c.receiptsOn, registers[0].name], closes: 2, reopens: 1 });
    }],
    ["every order line reaches its printer exactly once, with its portion, extras and note; each receipt Adisyon once", async () => {
      const printers = Object.fromEntries(site.peers.printer.filter((p) => !p.ns).map((p) => [p.name, p]));
      // The receipt printer beside each register; a close prints on the one beside the register that closed.
      const adisyons = site.peers.printer.filter((p) => p.name === "Adisyon");
      const receiptsBy = (c, p) => (c.receiptsOn ?? []).filter((r) => r === p.of).length;
      const onTable = (text, table) => new RegExp(`${table}(?!\\d)`).test(text);
      const receipt = (j) => /^-+ ODEME FISI -+$/m.test(j);
      // A moved check's slips name either table: its own step reads them.
      const plain = checks.filter((c) => !c.moved);
      const slipsOf = (printer, c) => printedJobs(printers[printer].dir).filter((j) => onTable(j, c.table));
      const printedAll = (c) => ["Mutfak", "Bar"].every((name) => {
        const want = Object.values(expectedSlipItems(c.lines, name)).reduce((a, b) => a + b, 0);
        return Object.values(slipItems(slipsOf(name, c))).reduce((a, b) => a + b, 0) >= want;
      }) && adisyons.every((p) => printedJobs(p.dir).filter((j) => onTable(j, c.table) && receipt(j)).length >= receiptsBy(c, p));
      await until("every slip", () => plain.every(printedAll), 120000);
      for (const c of plain) {
        for (const name of ["Mutfak", "Bar"]) {
          assert.deepEqual(slipItems(slipsOf(name, c)), expectedSlipItems(c.lines, name), `${c.table} (${c.register}) on ${name}`);
        }
        for (const p of adisyons) {
          const receipts = printedJobs(p.dir).filter((j) => onTable(j, c.table) && receipt(j));
          assert.equal(receipts.length, receiptsBy(c, p), `${c.table} (${c.register}): receipts on ${p.of}'s Adisyon`);
        }
      }
      // The evening's extras, portions and notes were on paper, not only in the checks.
      const mutfak = slipItems(printedJobs(printers.Mutfak.dir));
      assert.ok(Object.keys(mutfak).some((k) => /^Kuzu Sis (Yarim|Tam) \| Acili, Lavas \| Sogansiz$/.test(k) || /^Adana Kebap \| Acili, Lavas \| Sogansiz$/.test(k)), Object.keys(mutfak).join("; "));
      assert.ok(Object.keys(slipItems(printedJobs(printers.Bar.dir))).some((k) => / \| {2}\| buz ayri$/.test(k)));
    }],
    ["every kitchen ticket showed on the board; the cook's statuses are stored with the display's id", async () => {
      const board = site.peers.kitchen[0];
      const kitchen = (await prefixed("kitchen-ticket:")).filter((t) => t._id.endsWith("@Mutfak"));
      // One Mutfak ticket per send with a grill in it (a moved check had two sends).
      assert.equal(kitchen.length, checks.flatMap((c) => c.sends ?? [c.lines]).filter(grills).length);
      await until("every ticket on the board", async () => {
        const seen = await board.seen();
        return kitchen.every((t) => seen[t._id] !== undefined);
      }, 60000).catch(async (e) => {
        await board.page.screenshot({ path: join(SHOTS, "evening-board-failed.png") });
        throw new Error(`${e.message}: the board shows ${(await board.page.innerHTML("main")).slice(0, 1200)}; seen ${JSON.stringify(await board.seen())}`);
      });
      // The cook's two reports, each under the display's id (the primary's own dispatch reports sit beside them).
      const events = await until("the cook's statuses on the primary", async () => {
        const mine = (await prefixed("kitchen-event:")).filter((e) => e.ticketId === figures.cooked && ["PREPARING", "READY"].includes(e.status));
        return mine.length >= 2 ? mine : null;
      });
      assert.deepEqual(events.map((e) => [e.status, e.kitchenDeviceId]).sort(), [["PREPARING", board.deviceId], ["READY", board.deviceId]]);
      assert.deepEqual(await board.violations(), []);
    }],
    ["a QR-menu order is approved by the orders worker, reaches Mutfak, and is paid at the window", async () => {
      const day = (await prefixed("business-day-event:")).filter((e) => e.eventType === "business_day_opened").sort((a, b) => a.occurredAt.localeCompare(b.occurredAt)).at(-1)._id;
      const { check, docs } = qrOrderDocs(day);
      const saved = await (await primary.hub("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) })).json();
      assert.ok(saved.every((r) => r.ok), JSON.stringify(saved));
      const approved = await until("the worker's approval", async () => {
        const order = await (await primary.hub("/alldata/order-evening-qr-1")).json();
        return order.status !== "WAITING" ? order : null;
      }, 60000);
      assert.equal(approved.status, "APPROVED");
      const mutfak = site.peers.printer.find((p) => p.name === "Mutfak");
      await until("the QR order's slip", () => printedJobs(mutfak.dir).some((j) => /Masa 61(?!\d)/.test(j) && /1x Adana Kebap\n/.test(j)), 60000);
      await registers[0].payCash(QR_TABLE.name, "50");
      checks.push({ register: "QR", table: QR_TABLE.name, lines: ["p-adana"], aggregateId: check, paid: true });
    }],
    ["every check event of every register is on the primary once, and no satellite's write was denied", async () => {
      const events = await until("every close on the primary", async () => {
        const all = await prefixed("check-event:");
        return all.filter((e) => e.eventType === "ticket_closed").length === checks.reduce((n, c) => n + (c.closes ?? 1), 0) ? all : null;
      }, 120000);
      const byCheck = new Map();
      for (const e of events) byCheck.set(e.aggregateId, [...(byCheck.get(e.aggregateId) ?? []), e]);
      assert.equal(byCheck.size, checks.length);
      for (const c of checks) {
        c.aggregateId ??= events.find((e) => e.eventType === "ticket_opened" && e.payload?.tableId === tableId(c.opened ?? c.table))?.aggregateId;
        const kinds = (byCheck.get(c.aggregateId) ?? []).map((e) => e.eventType);
        const count = (k) => kinds.filter((x) => x === k).length;
        assert.deepEqual([count("ticket_opened"), count("payment_recorded"), count("ticket_closed"), count("ticket_reopened")], [1, c.payments ?? 1, c.closes ?? 1, c.reopens ?? 0], `${c.table}: ${kinds.join(",")}`);
      }
      assert.equal(events.filter((e) => e.eventType === "ticket_line_added").length, checks.reduce((s, c) => s + c.lines.length, 0));
      // The observer saw each of them once, and no other register's write was refused by the hub.
      await until("the observer's changes", () => events.every((e) => site.log.of("change", (c) => c.id === e._id).length >= 1), 60000);
      assert.deepEqual(site.log.of("observer-refused"), []);
      // The sync's refusals as each satellite's warning bar counts them.
      for (const sat of site.peers.satellite) assert.equal(await sat.docsDenied(), 0, sat.row.name);
      for (const c of checks) c.attempt = events.find((e) => e.eventType === "ticket_opened" && e.aggregateId === c.aggregateId)?.operationId.replace(/-open$/, "");
      // Per method, the payments not reversed: what the Z report must hold.
      const reversed = new Set(events.filter((e) => e.eventType === "payment_reversed").map((e) => e.payload.targetPaymentEventId));
      figures.byMethod = { cash: 0, card: 0, coupon: 0, gift: 0 };
      figures.discounts = 0;
      for (const e of events.filter((x) => x.eventType === "payment_recorded" && !reversed.has(x._id))) {
        figures.byMethod[e.payload.method] += e.payload.amount;
        figures.discounts += e.payload.discount;
      }
      assert.ok(figures.byMethod.card > 0 && figures.byMethod.gift > 0 && figures.discounts > 0, JSON.stringify(figures.byMethod));
    }],
    ["one satellite's link is down for 20 s: it locks, a sample operation recorded meanwhile reaches the primary once the link is back", async () => {
      const sat = site.peers.satellite[0];
      const lockOf = () => sat.lockState();
      // The satellite's port on the first namespace's bridge (lanpeer.sh names them by peer).
      const port = bridgePort(sat.row.ns);
      const link = (state) => execFileSync("ip", ["link", "set", port, state]);
      // A manager at the register has its Tanı page open when the cable comes out.
      await sat.openDiagnostics(STAFF.manager.pin);
      const down = site.log.stamp("link", { register: sat.row.name, state: "down" });
      link("down");
      try {
        // Written while its cable is out, before the lock covers the page.
        figures.sampleOperation = await sat.recordSample();
        const locked = await until("the lock", async () => ((await lockOf()).kind === "locked" ? lockOf() : null), 60000);
        // Its own cable is out: the register sees no network of its own, not just an unreachable primary.
        assert.deepEqual(locked, { kind: "locked", reason: "no-network" });
        site.log.stamp("lock", { register: sat.row.name, afterMs: Date.now() - down.t });
        await new Promise((r) => setTimeout(r, Math.max(0, 20_000 - (Date.now() - down.t))));
      } finally {
        link("up");
      }
      const up = site.log.stamp("link", { register: sat.row.name, state: "up" });
      await until("the unlock", async () => (await lockOf()).kind === "linked", 60000);
      site.log.stamp("unlock", { register: sat.row.name, afterMs: Date.now() - up.t });
      const stored = await until("the sample operation on the primary", async () => {
        const r = await primary.hub(`/alldata/${encodeURIComponent(`operation:${figures.sampleOperation}`)}`);
        return r.status === 200 ? r.json() : null;
      }, 60000);
      assert.match(stored._rev, /^1-/);
      await until("the outbox sent", async () => {
        const ops = await sat.outbox();
        return ops.some((o) => o.operationId === figures.sampleOperation) && ops.every((o) => o.outbox?.status === "sent");
      }, 60000);
      await sat.signOutTo(STAFF.waiters[0].pin);
    }],
    ["every outbox operation of each satellite is sent and on the primary once", async () => {
      let all = 0;
      for (const sat of site.peers.satellite) {
        const ops = await sat.outbox();
        all += ops.length;
        assert.deepEqual(ops.filter((o) => o.outbox?.status !== "sent").map((o) => [o.operationId, o.outbox?.status]), [], sat.row.name);
        if (ops.length === 0) continue;
        const { rows: stored } = await (await primary.hub("/alldata/_all_docs?include_docs=true&conflicts=true", { method: "POST", body: JSON.stringify({ keys: ops.map((o) => o._id) }) })).json();
        assert.deepEqual(stored.filter((r) => !r.doc || r.doc._conflicts || r.doc.operationId !== r.key.slice("operation:".length)).map((r) => r.key), [], `${sat.row.name}: not on the primary once`);
      }
      assert.ok(all > 0, "no operation in any outbox");
    }],
    ["a cashbox expense on the primary, shown in the till's totals", async () => {
      const { textOf } = primary.hands;
      await addCashboxExpense(primary.hands, { description: "Ekmek", amount: "12,50" });
      await until("the expense in the totals", async () => /Gider: 12,50 TL/.test(await textOf(".view-cashbox .totals")));
    }],
    ["the primary closes the day: the Z report holds, per method, every payment not reversed; the cash box is cleared", async () => {
      const { clicks, textOf } = primary.hands;
      await clicks([".navbar-tz .nav-link", "Gün Sonu"]);
      await textOf(".view-end-day [data-day-status=open]");
      const day = (await prefixed("business-day-event:")).filter((e) => e.eventType === "business_day_opened").sort((a, b) => a.occurredAt.localeCompare(b.occurredAt)).at(-1)._id;
      const started = Date.now();
      await clicks([".view-end-day button", "Gün Sonu Yap"], ["[role=alertdialog] button", "Devam Et"]);
      assert.match(await textOf(".banner span", "İş günü kapatıldı ve arşivlendi"), /^İş günü kapatıldı ve arşivlendi/);
      figures.closeMs = Date.now() - started;
      const { cash, card, coupon, gift } = figures.byMethod;
      const money = (k) => `${Math.floor(k / 100).toLocaleString("tr-TR")},${String(k % 100).padStart(2, "0")} TL`;
      const z = await textOf(".view-end-day tr[data-endday]");
      for (const part of [money(cash + card + coupon), `Kart: ${money(card)} | Nakit: ${money(cash)}`, `${checks.length} Adet`]) assert.ok(z.includes(part), `Z row ${z}: no ${part}`);
      const endday = await (await primary.hub(`/alldata/${encodeURIComponent(`endday:${day}`)}`)).json();
      assert.deepEqual(
        [endday.cash_total_kurus, endday.card_total_kurus, endday.coupon_total_kurus, endday.free_total_kurus, endday.discount_total_kurus, endday.total_income_kurus, endday.check_count, endday.outcomes_kurus],
        [cash, card, coupon, gift, figures.discounts, cash + card + coupon, checks.length, 1250],
      );
      await windowShot("evening-primary-z-report");
      // The day's archive at the platform holds the same figures per method.
      await checkCloseAtPlatform(site, { byMethod: figures.byMethod });
      // The new day's till starts empty: the evening's expense went with the day.
      await clicks([".navbar-tz .nav-link", "Kasa"]);
      await until("the cleared till", async () => /Gider: 0,00 TL/.test(await textOf(".view-cashbox .totals")));
      assert.equal(await primary.driver.script("return document.querySelectorAll('.view-cashbox tr.cashbox-expense-row').length"), 0);
    }],
    ["both satellites roll over to the new day", async () => {
      const opened = (await prefixed("business-day-event:")).filter((e) => e.eventType === "business_day_opened").sort((a, b) => a.occurredAt.localeCompare(b.occurredAt)).at(-1);
      for (const sat of site.peers.satellite) {
        const started = Date.now();
        // The register holds the primary's new opening, the last one it holds.
        await until(`${sat.row.name} holding the new day`, async () => {
          const held = (await sat.siteDocs("business-day-event:")).filter((e) => e.eventType === "business_day_opened").sort((a, b) => a.occurredAt.localeCompare(b.occurredAt));
          return held.at(-1)?._id === opened._id;
        }, 90000);
        site.log.stamp("rollover", { register: sat.row.name, day: opened._id, waitedMs: Date.now() - started });
        // A manager reads the day on the register's Tanı page: open since that opening.
        await sat.openDiagnostics(STAFF.manager.pin);
        const expected = await sat.page.evaluate((iso) => {
          const t = new Date(iso);
          const today = t.toDateString() === new Date().toDateString();
          return `Açık — ${t.toLocaleString("tr-TR", today ? { hour: "2-digit", minute: "2-digit" } : { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" })}'den beri`;
        }, opened.occurredAt);
        await until(`${sat.row.name} showing the new day`, async () => (await sat.businessDay()) === expected, 60000);
        // Everything it wrote had reached the primary: no discarded-records banner.
        assert.equal(await sat.page.locator(".banner", { hasText: "Kasada gün kapandı" }).count(), 0);
      }
    }],
    ["no log holds a secret", async () => {
      // The window's own output (the program's and its driver's) is among the logs read.
      assert.ok(site.logs.lines.some((l) => l.startsWith("[window] ")), "no line of the window's output collected");
      site.logs.assertNoSecret([...site.secrets.terminals, site.secrets.primaryDeviceToken, ...Object.values(site.secrets.devices), ...site.secrets.pairingKeys, ...site.secrets.deviceTokens, site.inpos?.password]);
      // PINs are four digits: a log line with "pin" beside one is the leak to look for.
      const pins = [STAFF.manager.pin, ...STAFF.waiters.map((w) => w.pin)];
      const leak = site.logs.lines.find((l) => pins.some((p) => new RegExp(`(pin|PIN)[^\\n]{0,20}\\b${p}\\b`).test(l)));
      assert.equal(leak, undefined, leak);
    }],
    ["after SIGTERM to the window its store verifies", async () => {
      await primary.stop();
      site.primary = null;
      const stores = [];
      const walk = (d) => { for (const f of readdirSync(d)) { const p = join(d, f); if (statSync(p).isDirectory()) walk(p); else if (/alldata/.test(f)) stores.push(p); } };
      walk(rows.find((r) => r.role === "primary").data);
      assert.ok(stores.length > 0, "no alldata store in the window's folder");
      for (const store of stores) {
        const r = spawnSync(join(BIN, "dorvikdb"), ["verify", store], { encoding: "utf8" });
        assert.equal(r.status, 0, `${store}: ${r.stdout}${r.stderr}`);
      }
    }],
    ["the window, started again on its folder, opens on the staff login and lists the evening's Z report", async () => {
      primary = await site.restartPrimary();
      await reachStaffLogin(primary.driver, "ready", { reload: false });
      // An update or the onboarding reloads the page, maybe while its start of the hub runs.
      const underWay = await reloadDuringStart(site, primary.driver);
      console.log(`[evening] the window reloaded ${underWay ? "while" : "after"} its start of the hub ran; the hub answers`);
      await site.registers[0].signIn(STAFF.manager.pin);
      await primary.hands.clicks([".navbar-tz .nav-link", "Gün Sonu"]);
      const z = await primary.hands.textOf(".view-end-day tr[data-endday]");
      assert.ok(z.includes(`${checks.length} Adet`), z);
      await windowShot("evening-primary-restarted-z-report");
    }],
  ];

  site.run(it, steps);

  it("prints the evening's figures", async () => {
    // The screens' own measures on each satellite (performance marks), into the log with everything else.
    for (const sat of site.peers?.satellite ?? []) {
      const measures = await sat.page.evaluate(() => performance.getEntriesByType("measure").filter((e) => e.name.startsWith("tezgaro.ui.")).map((e) => ({ name: e.name.slice(11, 13), ms: e.duration })));
      for (const m of measures) site.log.stamp("measure", { register: sat.row.name, step: m.name, ms: m.ms });
    }
    const registerNames = registers?.map((r) => r.name) ?? [];
    const slipLatency = (c) => {
      const slips = site.log.of("slip", (s) => s.t >= c.sentAt);
      const mine = slips.filter((s) => {
        if (s.printer === "Adisyon") return false;
        const p = site.peers.printer.find((x) => x.name === s.printer);
        return new RegExp(`${c.table}(?!\\d)`).test(printedJobs(p.dir)[s.job - 1] ?? "");
      });
      return mine.length ? Math.max(...mine.map((s) => s.t)) - c.sentAt : null;
    };
    const lines = [];
    for (const name of registerNames) {
      // A moved check's last slip follows its second send, after the move: not one order's road.
      const lat = checks.filter((c) => c.register === name && !c.moved).map(slipLatency).filter((v) => v !== null);
      lines.push(`order → last slip ${name}: p50 ${percentile(lat, 50)} ms, p99 ${percentile(lat, 99)} ms [${GOAL.slip}] (n ${lat.length})`);
    }
    const board = site.log.of("board").map((b) => {
      const c = checks.find((x) => b.id.includes(x.attempt ?? "\0"));
      return c ? b.t - c.sentAt : null;
    }).filter((v) => v !== null);
    const ticketTimes = site.log.of("board");
    lines.push(`order → ticket on the board: p99 ${percentile(board, 99)} ms [${GOAL.board}] (n ${board.length}, tickets seen ${ticketTimes.length})`);
    const satellites = new Set((site.peers?.satellite ?? []).map((s) => s.deviceId));
    const lag = site.log.of("change", (c) => c.type === "check_event" && satellites.has(c.terminalId) && c.occurredAt).map((c) => c.t - Date.parse(c.occurredAt));
    for (const sat of site.peers?.satellite ?? []) {
      const of = (step) => site.log.of("measure", (m) => m.register === sat.row.name && m.step === step).map((m) => Math.round(m.ms));
      lines.push(`${sat.row.name}: ${["B1", "B4", "B5"].map((b) => `${b} p50 ${percentile(of(b), 50)} ms max ${percentile(of(b), 100)} ms [${GOAL[b]}] (n ${of(b).length})`).join(", ")}`);
    }
    lines.push(`satellite → primary (observer) p99 ${percentile(lag, 99)} ms [${GOAL.lag}] (n ${lag.length})`);
    if (figures.primaryCpu) lines.push(`primary CPU during service: program ${(figures.primaryCpu.program * 100).toFixed(1)}% of a core [${GOAL.program}], web process ${figures.primaryCpu.web === null ? "?" : (figures.primaryCpu.web * 100).toFixed(1)}%; peak memory program ${figures.primaryPeakKiB.program} KiB, web ${figures.primaryPeakKiB.web} KiB; service ${figures.serviceMs} ms`);
    if (figures.closeMs !== undefined) lines.push(`day close ${figures.closeMs} ms`);
    for (const r of site.log.of("rollover")) lines.push(`${r.register} rolled over to the new day ${r.waitedMs} ms after the close`);
    for (const k of ["lock", "unlock"]) for (const r of site.log.of(k)) lines.push(`${r.register} ${k === "lock" ? "locked" : "unlocked"} ${r.afterMs} ms after its link went ${k === "lock" ? "down" : "up"}`);
    if (site.seeding) lines.push(`store seeded: ${site.seeding.days} days of history (${site.seeding.historyWrittenMs === null ? "kept from an earlier run" : `written in ${site.seeding.historyWrittenMs} ms`}, copied in ${site.seeding.copyMs ?? 0} ms), the restaurant through the hub in ${site.seeding.hubMs} ms, ${site.seeding.documents} documents`);
    for (const d of site.log.of("discovery")) lines.push(`${d.register} found the primary ${d.found ? `by mDNS at ${d.url}` : `nowhere; the site's address ${d.url}`} in ${d.ms} ms`);
    lines.push(`load ${execFileSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).trim()}${figures.stealShare === undefined ? "" : `; the host's steal ${(figures.stealShare * 100).toFixed(1)}% of the cores' time during service`}`);
    for (const l of lines) console.log(`[evening] ${l}`);
    assert.ok(checks.length > 0);
  });
});

if (missing) console.log(`[e2e] evening atlandı: ${missing}`);
