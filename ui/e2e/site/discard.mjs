// The records of the night that never reach the new primary: the waiters' registers asleep and off the LAN, and
// the restaurant's internet down (so the till's cloud link cannot carry them either), while the cashier takes the
// last orders and an expense at the till and shuts it; the old till, started again after the takeover, lists
// exactly those records in its discard panel, prints the list on the receipt printer and, with a manager's PIN,
// discards them and continues as a satellite of the new primary.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { bridgePort } from "./peers.mjs";
import { printedJobs } from "./observer.mjs";
import { appFolder } from "./seed.mjs";
import { plain } from "./slips.mjs";
import { cashKeys } from "./registers.mjs";
import { STAFF, tableName } from "./store.mjs";
import { addCashboxExpense, until } from "./window-driver.mjs";

/** Kuruş as the register's screens and slips write an amount: "1.234,50 TL". */
export const money = (k) => `${Math.floor(k / 100).toLocaleString("tr-TR")},${String(k % 100).padStart(2, "0")} TL`;
const kurusOf = (text) => Number(text.replace(/[^\d]/g, ""));
/** The tables the last orders take: after the night's first checks, before the evening's others. */
export const LAST_TABLES = { paid: tableName(5), open: tableName(6) };

/**
 * Each satellite's register asleep: its processes stopped (SIGSTOP to every process in its namespace, all started
 * by this run) and its port taken off the LAN's bridge, so that nothing the primary sends meanwhile reaches it, not
 * even its kernel's socket buffers. Its own link keeps its carrier: once woken it sees its network up. The
 * platform is out of reach meanwhile. wake() brings both back.
 */
export function sleepSatellites(site) {
  site.log.stamp("asleep", { satellites: site.peers.satellite.length });
  site.platform.fake.setReachable(false);
  const asleep = site.peers.satellite.map((sat) => {
    const port = bridgePort(sat.row.ns);
    const pids = execFileSync("ip", ["netns", "pids", sat.row.ns], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
    for (const pid of pids) process.kill(pid, "SIGSTOP");
    execFileSync("ip", ["link", "set", port, "nomaster"]);
    return { port, pids };
  });
  return {
    wake() {
      for (const { port, pids } of asleep) {
        execFileSync("ip", ["link", "set", port, "master", "tzbr"]);
        for (const pid of pids) {
          try {
            process.kill(pid, "SIGCONT");
          } catch {
            // A process that ended while stopped has nothing to wake.
          }
        }
      }
      asleep.length = 0;
      site.platform.fake.setReachable(true);
    },
  };
}

/**
 * With the satellites asleep, the cashier at the window takes an order and its cash payment on one table, an order
 * left open on another, and a cashbox expense. Gives the records the new primary will lack: per check its table,
 * events and payments, and the expense.
 */
export async function lastOrdersAtTheTill(site, { paidLines = ["p-kofte", "p-cay"], openLines = ["p-adana"] } = {}) {
  const cashboxOnHub = async () => (await site.prefixed("")).filter((d) => d.db_name === "cashbox").map((d) => d._id);
  const before = new Set([...(await site.prefixed("check-event:")).map((e) => e._id), ...(await cashboxOnHub())]);
  const till = site.registers[0];
  const { textOf } = site.primary.hands;
  site.log.stamp("till", { table: LAST_TABLES.paid, state: "ordering" });
  const { total } = await till.sendOrder(LAST_TABLES.paid, paidLines, { beforeSend: () => site.log.stamp("till", { table: LAST_TABLES.paid, state: "cart full" }) });
  await till.payCash(LAST_TABLES.paid, cashKeys(total));
  site.log.stamp("till", { table: LAST_TABLES.paid, state: "paid" });
  await till.sendOrder(LAST_TABLES.open, openLines);
  await textOf(`.table-card[data-table="${LAST_TABLES.open}"]:not(.table-card--free)`);
  site.log.stamp("till", { table: LAST_TABLES.open, state: "sent" });
  await addCashboxExpense(site.primary.hands, { description: "Buz", amount: "8,00" });
  site.log.stamp("till", { cashbox: "Buz" });
  // All of it is on the till's hub once the open check has its ticket, the paid one its close, and the expense is there.
  const events = await until("the last orders on the till's hub", async () => {
    const fresh = (await site.prefixed("check-event:")).filter((e) => !before.has(e._id));
    const types = new Set(fresh.map((e) => e.eventType));
    const expense = (await cashboxOnHub()).some((id) => !before.has(id));
    return expense && types.has("ticket_closed") && fresh.filter((e) => e.eventType === "ticket_opened").length === 2 ? fresh : null;
  }, 30000);
  const byCheck = {};
  for (const e of events) (byCheck[e.aggregateId] ??= []).push(e);
  const checks = [];
  for (const group of Object.values(byCheck)) {
    const opened = group.find((e) => e.eventType === "ticket_opened");
    const table = await (await site.primary.hub(`/alldata/${encodeURIComponent(opened.payload.tableId)}`)).json();
    const paid = group.filter((e) => e.eventType === "payment_recorded").reduce((s, e) => s + e.payload.amount, 0);
    checks.push({ label: table.name, eventCount: group.length, paymentKurus: paid });
  }
  assert.deepEqual(checks.map((c) => c.label).sort(), [LAST_TABLES.paid, LAST_TABLES.open].sort());
  assert.equal(checks.find((c) => c.label === LAST_TABLES.paid).paymentKurus, kurusOf(total), "the paid check's payment against its total");
  const expenses = (await cashboxOnHub()).filter((id) => !before.has(id));
  return { checks, cashbox: expenses.length, events: events.map((e) => e._id) };
}

/** The rows the discard panel must show for those records, in its order. */
export function expectedDiscardRows(unsent) {
  const checks = [...unsent.checks].sort((a, b) => a.label.localeCompare(b.label, "tr"));
  const payment = checks.reduce((s, c) => s + c.paymentKurus, 0);
  return [
    ...checks.map((c) => [c.label, `(${c.eventCount} işlem)${c.paymentKurus > 0 ? ` ödeme ${money(c.paymentKurus)}` : ""}`]),
    ...(unsent.cashbox > 0 ? [["Kasa hareketi", String(unsent.cashbox)]] : []),
    ...(payment > 0 ? [["Toplam ödeme", money(payment)]] : []),
  ];
}

/**
 * The old till, started again: it finds the newer hub and, before its local data is wiped, shows the discard
 * panel with exactly the records `unsent`; the list goes to the receipt printer; the manager's PIN discards them.
 * Resolves once the confirmation was given (the page starts again as a satellite).
 */
export async function discardOnTheOldTill(site, old, unsent) {
  const { click, textOf, type } = old.hands;
  await until("the discard panel on the old till", async () => (await old.driver.script("return document.querySelector('.discard-panel table.unsent') !== null").catch(() => false)) === true, 120000);
  const rows = await old.driver.script("return [...document.querySelectorAll('.discard-panel table.unsent tr')].map((tr) => [...tr.cells].map((c) => c.textContent.trim()))");
  assert.deepEqual(rows, expectedDiscardRows(unsent), "the discard panel's rows");
  const shown = String(await old.driver.script("return document.body.innerText"));
  for (const text of ["Yerel Veriyi Silmeden Önce Onaylayın", "yeni ana kasaya ulaşmamış işlemler var"]) assert.ok(shown.includes(text), `the old till shows no "${text}": ${shown.slice(0, 600)}`);
  await site.windowShot("roles-old-primary-discard-panel");
  // "Dökümü yazdır": the list on the receipt printer, under its title, one line per row.
  const adisyon = site.peers.printer.find((p) => p.name === "Adisyon");
  const printedBefore = printedJobs(adisyon.dir).length;
  await click(".discard-panel button", "Dökümü yazdır");
  const job = await until("the list on the receipt printer", async () => printedJobs(adisyon.dir).slice(printedBefore).find((j) => j.includes("YENI KASAYA ULASMAMIS KAYITLAR")) ?? null, 30000);
  for (const [label, value] of rows) assert.ok(job.includes(plain(label)) && job.includes(plain(value)), `the printed list has no row ${label} ${value}:\n${job}`);
  // A wrong PIN keeps everything; the manager's discards the records and the till goes on as a satellite.
  await type(".discard-panel .discard-pin", "0000");
  await click(".discard-panel button", "Kayıtları sil ve devam et");
  await textOf(".discard-panel .alert-danger");
  assert.equal(await old.driver.script("return document.querySelector('.discard-panel table.unsent') !== null"), true);
  await type(".discard-panel .discard-pin", STAFF.manager.pin);
  await click(".discard-panel button", "Kayıtları sil ve devam et");
  console.log(`[${site.name}] the old till's discard panel listed ${rows.map((r) => r.join(" ")).join("; ")}; the list printed on Adisyon (${job.length} bytes)`);
  return { rows, printed: job };
}

/**
 * On the old till, now a register of the new primary: the discarded records are not there (the tables they stood
 * on are free), and its old store is kept aside in its folder rather than deleted.
 */
export async function checkDiscardedAbsent(site, hands) {
  await hands.textOf(`.table-card[data-table="${LAST_TABLES.open}"].table-card--free`);
  await hands.textOf(`.table-card[data-table="${LAST_TABLES.paid}"].table-card--free`);
  const quarantine = join(appFolder(site.rows.find((r) => r.role === "primary").data), "role-quarantine");
  const kept = existsSync(quarantine) ? readdirSync(quarantine).filter((f) => f.endsWith(".tlvd")) : [];
  assert.equal(kept.length, 1, `the old till's store is not kept aside: ${kept.join(", ")}`);
}
