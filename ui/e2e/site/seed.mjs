// The primary's folder, seeded before its window opens: a year of generated history (the bench's generator,
// written once into a store file kept beside the bench's stores and copied per run), then, through tezgaro-hubd on the
// same folder, the restaurant's staff, tables, menu and printers. The window then opens what the hub left.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { HUBD } from "../hubd.mjs";
import { BIN, TENANT } from "./peers.mjs";
import { TABLES, tableName } from "./store.mjs";

/**
 * Days of history under the evening (TEZGARO_SITE_HISTORY_DAYS; 0 for none, 7 for a week). A year by default, as a
 * till holds after a year of business: its store takes its writer one to three minutes (once per generator version,
 * kept outside the tree) and is half a gigabyte to copy per run.
 */
export const HISTORY_DAYS = Number(process.env.TEZGARO_SITE_HISTORY_DAYS ?? 365);
const HISTORY_CHECKS = 60;
// TEZGARO_HISTORY_STORE: the writer of another build tree (the bench's release tree).
const WRITER = process.env.TEZGARO_HISTORY_STORE ?? join(BIN, "tzg-history-store");
/**
 * Kept stores, under the bench's cache (TEZGARO_SITE_HISTORY_CACHE to move it): outside the build tree, so a fresh
 * tree or a relinked writer does not write the year again; only a new generator version does.
 */
const CACHE = process.env.TEZGARO_SITE_HISTORY_CACHE ?? join(process.env.XDG_CACHE_HOME ?? join(homedir(), ".cache"), "tezgaro-bench", "site_history");
/** The window's own folder under its XDG_DATA_HOME. */
export const appFolder = (data) => join(data, "com.tezgaro.pos");

/** The history store of so many days ({ file, writtenMs }, see historyStore), or null without history; made once a run. */
const histories = new Map();
export function seededHistory(days = HISTORY_DAYS) {
  if (days <= 0) return null;
  if (!histories.has(days)) histories.set(days, historyStore(days));
  return histories.get(days);
}

/**
 * The history's store file, written by the generator when no file of this shape and this generator version is kept.
 * Gives the file and how long writing took.
 */
function historyStore(days) {
  const version = execFileSync(WRITER, ["--generator-version"], { encoding: "utf8" }).trim();
  assert.match(version, /^\d+$/, `${WRITER} --generator-version`);
  const name = `history-${TENANT}-${days}d-${HISTORY_CHECKS}c-v${version}.tlvd`;
  const file = join(CACHE, name);
  if (existsSync(file)) return { file, writtenMs: null };
  mkdirSync(CACHE, { recursive: true });
  // The evening and the night after start at once: one writes the store, the other waits for its file.
  const lock = join(CACHE, `writing-${name}.lock`);
  for (;;) {
    try {
      mkdirSync(lock);
      writeFileSync(join(lock, "pid"), String(process.pid));
      break;
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
    }
    if (writerGone(lock)) rmSync(lock, { recursive: true, force: true });
    else Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 500);
    if (existsSync(file)) return { file, writtenMs: null };
  }
  try {
    return existsSync(file) ? { file, writtenMs: null } : writeHistory(days, name, file);
  } finally {
    rmSync(lock, { recursive: true, force: true });
  }
}

/** A lock whose writer has ended without taking it away (a run stopped halfway); one just made has no pid yet. */
function writerGone(lock) {
  let pid;
  try {
    pid = Number(readFileSync(join(lock, "pid"), "utf8"));
  } catch {
    try {
      return Date.now() - statSync(lock).mtimeMs > 10_000;
    } catch {
      return false;
    }
  }
  try {
    process.kill(pid, 0);
    return false;
  } catch (e) {
    return e.code === "ESRCH";
  }
}

function writeHistory(days, name, file) {
  // Files of an earlier generator are of no more use.
  for (const old of readdirSync(CACHE).filter((f) => f.startsWith(`history-${TENANT}-${days}d-`) && f !== name)) rmSync(join(CACHE, old), { force: true });
  // Written beside its place and moved in whole, so a run stopped halfway or a second run at once never reads half a year.
  const partial = mkdtempSync(join(CACHE, "writing-"));
  const started = Date.now();
  try {
    const said = execFileSync(WRITER, [join(partial, "alldata.tlvd"), "--days", String(days), "--checks", String(HISTORY_CHECKS), "--tenant", TENANT], { encoding: "utf8" });
    console.log(`[site] history: ${said.trim()}`);
    renameSync(join(partial, "alldata.tlvd"), file);
  } finally {
    rmSync(partial, { recursive: true, force: true });
  }
  return { file, writtenMs: Date.now() - started };
}

/** tezgaro-hubd on the folder, on a free loopback port, ready when it says so. */
async function startSeedHub(folder, logs) {
  const secretDir = mkdtempSync(join(tmpdir(), "tezgaro-site-seed-"));
  const secret = createHash("sha256").update(`${Date.now()} ${Math.random()}`).digest("hex");
  writeFileSync(join(secretDir, "secret"), secret, { mode: 0o600 });
  const child = spawn(HUBD, ["--data", folder, "--bind", "127.0.0.1", "--port", "0", "--tenant", TENANT, "--secret-file", join(secretDir, "secret")], { stdio: ["ignore", "pipe", "pipe"] });
  createInterface({ input: child.stderr }).on("line", (l) => logs.add("seed-hub", l));
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      logs.add("seed-hub", line);
      const m = /hazır http:\/\/[^:]+:(\d+)/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.once("exit", (code) => reject(new Error(`tezgaro-hubd ended with ${code} before it was ready`)));
  });
  const exited = new Promise((r) => (child.exitCode !== null ? r(child.exitCode) : child.once("exit", (code) => r(code))));
  return {
    secret,
    request: (path, init = {}) => fetch(`http://127.0.0.1:${port}${path}`, { ...init, headers: { "X-Pairing-Key": secret, "Content-Type": "application/json", ...(init.headers ?? {}) } }),
    async stop() {
      child.kill("SIGTERM");
      const code = await exited;
      rmSync(secretDir, { recursive: true, force: true });
      assert.equal(code, 0, `the seeding hub ended with ${code}`);
    },
  };
}

/**
 * Seeds the primary row's folder: the history copied in (with the tenant's marker, so the window takes the folder
 * as its own), then the restaurant's documents through the hub. Gives the timings and the store's sequence after the seeding:
 * what the evening writes comes after it.
 */
export async function seedPrimaryFolder(row, { docs, logs, secrets, days = HISTORY_DAYS }) {
  const folder = appFolder(row.data);
  mkdirSync(folder, { recursive: true });
  const timings = { days };
  if (seededHistory(days)) {
    const { file, writtenMs } = seededHistory(days);
    timings.historyWrittenMs = writtenMs;
    const copied = Date.now();
    copyFileSync(file, join(folder, "alldata.tlvd"));
    timings.copyMs = Date.now() - copied;
  }
  writeFileSync(join(folder, "tenant.marker"), TENANT);
  const started = Date.now();
  const hub = await startSeedHub(folder, logs);
  secrets.push(hub.secret);
  try {
    timings.hubReadyMs = Date.now() - started;
    const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    const answer = await saved.text();
    assert.equal(saved.status, 201, answer);
    const refused = JSON.parse(answer).filter((r) => !r.ok);
    assert.deepEqual(refused, [], "the hub refused part of the restaurant");
    const info = await (await hub.request("/alldata")).json();
    timings.documents = info.doc_count;
    timings.seq = info.update_seq;
  } finally {
    await hub.stop();
  }
  timings.hubMs = Date.now() - started;
  return timings;
}

/** With staff signed in on the window: its dashboard lists the seeded floor whole; the shot shows its last table. */
export async function showSeededFloor(site) {
  const { driver } = site.primary;
  const last = tableName(TABLES);
  await site.primary.hands.textOf(`.table-card[data-table="${last}"]`);
  const cards = await driver.script("return document.querySelectorAll('.table-card').length");
  assert.equal(cards, TABLES, "the dashboard's table cards");
  await driver.script(`document.querySelector('.table-card[data-table="${last}"]').scrollIntoView({ block: 'end' })`);
  // The page as the web view renders it: a shot of the X screen can catch a scroll half painted on a busy machine.
  await driver.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  const shot = `${site.name}-primary-dashboard-${TABLES}-tables`;
  const png = await driver.send("GET", `${driver.session}/screenshot`).catch(() => null);
  if (typeof png === "string" && png.length > 0) writeFileSync(join(site.shots, `${shot}.png`), Buffer.from(png, "base64"));
  else await site.windowShot(shot);
  await driver.script("window.scrollTo(0, 0); document.querySelector('.table-card')?.scrollIntoView({ block: 'end' })");
}
