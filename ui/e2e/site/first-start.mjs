#!/usr/bin/env node
// By hand: the primary window's first start on a folder seeded with so many days of history, as the evening seeds
// it: how long until the staff login's pad is ready, until the manager has opened the day, and until order entry
// opens a table; a shot of that order entry per size. Several builds of the window may be compared in one run.
//   src/testing/lanpeer.sh xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node ui/e2e/site/first-start.mjs 7 30 365
//   TEZGARO_FIRST_START_PROGRAMS   label=path,... of the windows to compare (default: this build's tezgaro-pos)
//   TEZGARO_SHOTS                  the shots' folder (default: a new one under the temporary folder)
//   TEZGARO_FIRST_START_VERBOSE    1: every process's lines on the output as they come
//   TEZGARO_FIRST_START_SYNC_MS    how long to wait, after order entry, for the page's sync to go idle (default 120000)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { LogCollector } from "../harness.mjs";
import { startPrimary, untilWindowSynced } from "./primary.mjs";
import { BIN } from "./peers.mjs";
import { windowRegister } from "./registers.mjs";
import { Driver } from "./window-driver.mjs";
import { deviceToken } from "./satellite.mjs";
import { seedPrimaryFolder } from "./seed.mjs";
import { STAFF, storeDocs, tableName } from "./store.mjs";

const sizes = process.argv.slice(2).map(Number).filter((n) => Number.isInteger(n) && n >= 0);
const programs = (process.env.TEZGARO_FIRST_START_PROGRAMS ?? `this build=${join(BIN, "tezgaro-pos")}`).split(",").map((p) => {
  const [label, path] = p.split("=");
  return { label, path };
});
const shots = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-first-start-"));
mkdirSync(shots, { recursive: true });
// No slip is printed on the way to order entry: the printers' settings only need an address.
const printers = ["Adisyon", "Mutfak", "Bar"].map((name) => ({ name, port: 9 }));

async function firstStart(days, { label, path }) {
  const row = { role: "primary", name: "Kasa 1", data: mkdtempSync(join(tmpdir(), "tezgaro-first-start-primary-")), program: path };
  const stamps = {};
  const logs = new LogCollector();
  let watch = null;
  const start = Driver.start;
  if (process.env.TEZGARO_FIRST_START_VERBOSE) {
    const add = logs.add.bind(logs);
    logs.add = (from, line) => (console.log(`[${from}] ${line}`), add(from, line));
    // What the page shows every 10 s, while the window starts.
    Driver.start = async (...args) => {
      const driver = await start.apply(Driver, args);
      watch = setInterval(() => void driver.script("return (document.querySelector('.app-root')?.dataset.view ?? '') + ' | ' + document.body.innerText.slice(0, 300)")
        .then((t) => console.log(`[page] ${String(t).replaceAll("\n", " / ")}`), () => undefined), 10_000);
      return driver;
    };
  }
  const site = { logs, secrets: { primaryDeviceToken: deviceToken(), terminals: [] }, log: { stamp: (name, v) => void (stamps[name] = v) } };
  let primary = null;
  // What was reached, kept for a start that fails on the way.
  const r = { days, build: label };
  try {
    const seeding = await seedPrimaryFolder(row, { docs: storeDocs(printers), logs: site.logs, secrets: site.secrets.terminals, days });
    r.documents = seeding.documents;
    const started = Date.now();
    primary = await startPrimary(row, site);
    const loginMs = (r.loginMs = Date.now() - started);
    const register = windowRegister(row.name, primary);
    await register.signIn(STAFF.manager.pin);
    const { clicks, textOf } = primary.hands;
    await clicks([".navbar-tz .nav-link", "Gün Sonu"], [".view-end-day button", "Gün Başı"]);
    await textOf(".view-end-day [data-day-status=open]");
    const dayOpenMs = (r.dayOpenMs = Date.now() - started);
    const clicked = Date.now();
    await clicks([".navbar-tz .nav-link", "Satış"], `.table-card[data-table="${tableName(1)}"]`);
    await textOf(".order-entry");
    const tableMs = Date.now() - clicked;
    const shot = join(shots, `first-start-${days}d-${label.replace(/\W+/g, "-")}-order-entry.png`);
    const png = await primary.driver.send("GET", `${primary.driver.session}/screenshot`).catch(() => null);
    if (typeof png === "string" && png.length > 0) writeFileSync(shot, Buffer.from(png, "base64"));
    const syncedMs = (await untilWindowSynced(primary.driver, Number(process.env.TEZGARO_FIRST_START_SYNC_MS ?? 120_000)).catch(() => null)) === null ? null : Date.now() - started;
    return Object.assign(r, { loginMs, dayOpenMs, tableMs, toTableMs: dayOpenMs + tableMs, syncedMs, shot });
  } catch (e) {
    throw Object.assign(e, { reached: r });
  } finally {
    if (watch) clearInterval(watch);
    Driver.start = start;
    await primary?.stop().catch((e) => console.error(`[first-start] the window did not stop: ${e.message}`));
    rmSync(row.data, { recursive: true, force: true });
  }
}

const results = [];
for (const program of programs) {
  for (const days of sizes) {
    // A start that fails is reported with the rest, not the end of the run.
    const r = await firstStart(days, program).catch((e) => ({ ...(e.reached ?? { days, build: program.label }), error: e.message.split("\n")[0] }));
    console.log(JSON.stringify(r));
    results.push(r);
  }
}
console.log("days\tbuild\tdocuments\tlogin ms\tday open ms\ttable ms\tsynced ms");
for (const r of results) console.log([r.days, r.build, r.documents, r.loginMs, r.dayOpenMs, r.tableMs, r.syncedMs ?? r.error ?? "—"].join("\t"));
