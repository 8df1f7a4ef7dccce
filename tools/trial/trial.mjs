#!/usr/bin/env node
// scripts/run --trial: the register on a folder of its own (./data/trial/), beside local stand-ins of what it
// needs from outside, so that a newcomer sees it work without a platform account:
// - the cloud platform (tools/fake-platform/) over https on loopback, under a certificate for the build's platform
//   host made by a CA made for the folder, holding one enrolment code; its cloud database a `dorvikdb serve` in the
//   folder, holding the restaurant (staff with PINs, tables, menu, printers);
// - two capture printers on loopback, "Mutfak" and "Adisyon", each slip also written as text to
//   printers/<name>.txt;
// - the desktop window as scripts/run starts it (XDG_DATA_HOME the folder), which reaches the platform through a
//   proxy that tunnels only the platform's host, its web view taking the folder's certificate for that host and
//   its native side trusting the folder's CA (TEZGARO_CA_FILE), never the system's store;
// - or, with --headless, tezgaro-hubd --workers on the folder's store, seeded with the same restaurant, its cloud
//   link to the same platform; its key (DIR/hub-secret) is printed for curl.
// Every trial starts on an empty folder, and everything it started ends with it: Ctrl-C, or the window closed.
// Nothing it starts listens beyond loopback.
import { spawn, spawnSync } from "node:child_process";
import { randomBytes, randomInt } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startFakePlatform } from "../fake-platform/fake-platform.mjs";
import { printedJobs } from "../../ui/e2e/site/observer.mjs";
import { storeDocs } from "../../ui/e2e/site/store.mjs";
import { Driver, hostTunnel, lockHolders, processFamily, processState, until, untilEnded } from "../../ui/e2e/site/window-driver.mjs";

const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const BIN = join(REPO, "build", "bin");
const TRIAL_FOLDER = join(REPO, "data", "trial");
const MAKE_CERTS = join(REPO, "src", "testing", "fake_https", "make_certs.sh");
const PACKAGE = JSON.parse(readFileSync(join(REPO, "ui", "package.json"), "utf8"));
const PLATFORM_BASE = PACKAGE.config.platformBase;
const PLATFORM_HOST = new URL(PLATFORM_BASE).hostname;
const APP_VERSION = PACKAGE.version;
/** The page's origin in the window (the shell's own scheme). */
const WINDOW_ORIGIN = "tezgaro://localhost";
const HUB_PORT = 5984;
const PRINTERS = ["Mutfak", "Adisyon"];
/** The trial's business on the platform: the enrolment code's location, the store's tenant. */
const LOCATION = "loc-trial";
const ORGANIZATION = "org-trial";
/** The file the window's WebDriver session is named in, for a test that drives the same window. */
const WINDOW_SESSION_FILE = "window-session.json";

const say = (line) => console.log(`[trial] ${line}`);
const shown = (path) => `./${relative(process.cwd(), path)}`;

/** A code as the portal gives them, "XXXX-XXXX", from letters and digits that cannot be misread. */
function enrolmentCode() {
  const letters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const pick = () => Array.from({ length: 4 }, () => letters[randomInt(letters.length)]).join("");
  return `${pick()}-${pick()}`;
}

/** Written whole or not at all: a reader never sees half a file. */
function writeWhole(file, text, mode = 0o644) {
  const partial = `${file}.partial`;
  writeFileSync(partial, text, { mode });
  renameSync(partial, file);
}

/** Every program the trial started and that still runs, so that a start failing half way leaves none behind. */
const running = new Set();

/** A program of the build, its output read line by line; resolves once `ready` matches a line (its match). */
function startProgram(name, args, { env = process.env, ready, onLine = () => undefined, log }) {
  const child = spawn(join(BIN, name), args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
  };
  running.add(stop);
  exited.then(() => running.delete(stop));
  // The last lines it said, for the reason when it ends before it is ready (a port taken, say).
  const last = [];
  const started = new Promise((resolve, reject) => {
    let seen = false;
    const read = (line) => {
      log?.(line);
      onLine(line);
      last.push(line);
      if (last.length > 5) last.shift();
      const m = seen ? null : ready.exec(line);
      if (m) (seen = true), resolve(m);
    };
    createInterface({ input: child.stdout }).on("line", read);
    createInterface({ input: child.stderr }).on("line", read);
    exited.then((how) => reject(new Error(`${name} ended (${how}) before it was ready:\n  ${last.join("\n  ")}`)));
  });
  return { child, started, exited, stop };
}

/** A capture printer on loopback; each finished slip rewrites `<name>.txt` with every slip so far, as text. */
async function startPrinter(name, folder, logLine) {
  const jobs = join(folder, name);
  mkdirSync(jobs, { recursive: true });
  const text = join(folder, `${name}.txt`);
  writeWhole(text, "");
  const rewrite = () => writeWhole(text, printedJobs(jobs).map((job, i) => `===== ${name} · fiş ${i + 1} =====\n${job}\n`).join("\n"));
  const printer = startProgram("tzg-fake-printer", ["--mode", "capture", "--host", "127.0.0.1", "--port", "0", "--dir", jobs], {
    ready: /^listening (\d+)$/,
    onLine: (line) => line.startsWith("job ") && rewrite(),
    log: (line) => logLine(`printer ${name}`, line),
  });
  const [, port] = await printer.started;
  return { name, port: Number(port), text, stop: printer.stop };
}

/** The cloud database: `dorvikdb serve` on the folder's cloud/, its administrator a name and password made here. */
async function startCloudDatabase(folder, logLine) {
  const password = randomBytes(18).toString("base64url");
  const adminFile = join(folder, "cloud-admin");
  writeWhole(adminFile, `trial:${password}\n`, 0o600);
  const serve = startProgram("dorvikdb", ["serve", "--data", join(folder, "cloud"), "--host", "127.0.0.1", "--port", "0", "--admin-file", adminFile], {
    ready: /listening on (http:\/\/\S+)/,
    log: (line) => logLine("cloud", line),
  });
  const [, url] = await serve.started;
  const headers = { authorization: `Basic ${Buffer.from(`trial:${password}`).toString("base64")}` };
  return { url: `${url.replace(/\/$/, "")}/alldata`, headers, stop: serve.stop };
}

/**
 * The restaurant as the e2e's evening seeds it, for this business: its staff with PINs, tables, menu and the two
 * printers at their ports. The evening's bar has no printer here: its categories print in the kitchen.
 */
function restaurantDocs(printers) {
  return storeDocs(printers).map((doc) => ({
    ...doc,
    tenantId: LOCATION,
    ...(doc.db_name === "categories" && !PRINTERS.includes(doc.printer) ? { printer: "Mutfak" } : {}),
  }));
}

async function seed(url, headers, docs) {
  const reply = await fetch(`${url}/_bulk_docs`, { method: "POST", headers: { ...headers, "content-type": "application/json" }, body: JSON.stringify({ docs }) });
  if (reply.status !== 201) throw new Error(`the restaurant could not be written (HTTP ${reply.status}): ${(await reply.text()).slice(0, 200)}`);
  const refused = (await reply.json()).filter((r) => r.error);
  if (refused.length > 0) throw new Error(`${refused.length} documents of the restaurant were refused, the first: ${JSON.stringify(refused[0])}`);
}

/** The window through WebKitWebDriver, as the e2e starts it, so that its web view takes the folder's certificate. */
async function startWindow(folder, { env, certificate, logLine }) {
  const runtime = join(folder, "runtime");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  // A runtime folder of its own: a register already open on this desktop keeps its own instance lock. The
  // compositor's socket stays where it is; no session bus, so the trial leaves the desktop's keyring alone.
  const wayland = env.WAYLAND_DISPLAY && !env.WAYLAND_DISPLAY.startsWith("/") && env.XDG_RUNTIME_DIR ? { WAYLAND_DISPLAY: join(env.XDG_RUNTIME_DIR, env.WAYLAND_DISPLAY) } : {};
  const windowEnv = { ...env, ...wayland, XDG_DATA_HOME: folder, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(runtime, "no-bus")}` };
  const driver = await Driver.start(join(BIN, "tezgaro-pos"), ["--automation"], windowEnv, { certificates: [{ host: PLATFORM_HOST, certificateFile: certificate }] }, {
    output: (line) => logLine("window", line),
  });
  writeWhole(join(folder, WINDOW_SESSION_FILE), `${JSON.stringify({ driver: driver.base, session: driver.session })}\n`);
  const program = lockHolders(runtime)[0] ?? driver.program;
  const closed = until("the window's end", () => {
    const state = program ? processState(program) : null;
    return state === null || state.state === "Z";
  }, 365 * 24 * 3600_000);
  return {
    closed,
    async stop() {
      const alive = program && processState(program)?.state !== "Z" && processState(program) !== null;
      if (alive) {
        const family = processFamily(program);
        process.kill(program, "SIGTERM");
        await untilEnded("the window's own processes", family);
      }
      await driver.stop();
    },
  };
}

/** The headless primary on the folder's store, with its workers and its cloud link; gives its key. */
async function startHeadless(folder, { env, platform, printers, logLine }) {
  const data = join(folder, "com.tezgaro.pos");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeWhole(join(data, "printer-allowlist.json"), `${JSON.stringify(printers.map((p) => `127.0.0.1:${p.port}`), null, 2)}\n`);
  const deviceId = "pd-trial-1";
  const token = platform.addDevice({ id: deviceId, locationId: LOCATION, organizationId: ORGANIZATION, name: "Kasa 1", kind: "main", primaryDeviceId: deviceId });
  const config = join(folder, "cloud-config.json");
  writeWhole(config, `${JSON.stringify({ baseUrl: PLATFORM_BASE, deviceToken: token, locationId: LOCATION, appVersion: APP_VERSION, canSync: true })}\n`, 0o600);
  const hub = startProgram("tezgaro-hubd", ["--data", data, "--bind", "127.0.0.1", "--port", String(HUB_PORT), "--workers", "--tenant", LOCATION,
    "--organization", ORGANIZATION, "--platform-device-id", deviceId, "--generation", "1", "--app-version", APP_VERSION, "--cloud-config-file", config], {
    env,
    ready: /hazır (http:\/\/\S+)/,
    log: (line) => logLine("hub", line),
  });
  const [, url] = await hub.started;
  const key = readFileSync(join(data, "hub-secret"), "utf8").trim();
  await seed(`${url}/alldata`, { "x-pairing-key": key }, restaurantDocs(printers));
  return { url, key, keyFile: join(data, "hub-secret"), closed: hub.exited, stop: hub.stop };
}

async function main(args) {
  const unknown = args.filter((a) => a !== "--headless");
  if (unknown.length > 0) {
    console.error(`[trial] unknown option: ${unknown.join(" ")}\nusage: scripts/run --trial [--headless]`);
    process.exit(2);
  }
  const headless = args.includes("--headless");
  for (const program of ["tzg-fake-printer", "dorvikdb", headless ? "tezgaro-hubd" : "tezgaro-pos"]) {
    if (!existsSync(join(BIN, program))) throw new Error(`${join(BIN, program)} is missing: build it first (scripts/build)`);
  }
  const folder = TRIAL_FOLDER;
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  chmodSync(folder, 0o700);
  const logFile = join(folder, "trial.log");
  const logLine = (from, line) => writeFileSync(logFile, `[${from}] ${line}\n`, { flag: "a" });

  const stops = [];
  let stopping = null;
  const stopAll = () =>
    (stopping ??= (async () => {
      for (const stop of [...stops.reverse(), ...running]) await stop().catch((e) => console.error(`[trial] ${e.message}`));
    })());
  for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, () => {
      say("stopping");
      void stopAll().then(() => process.exit(0));
    });
  }
  try {
    const tls = join(folder, "tls");
    const made = spawnSync("sh", [MAKE_CERTS, tls, PLATFORM_HOST], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`the folder's CA could not be made: ${made.stderr}`);

    const printersFolder = join(folder, "printers");
    const printers = [];
    for (const name of PRINTERS) {
      const printer = await startPrinter(name, printersFolder, logLine);
      stops.push(printer.stop);
      printers.push(printer);
    }
    const cloud = await startCloudDatabase(folder, logLine);
    stops.push(cloud.stop);

    const platform = await startFakePlatform({
      tls: { cert: readFileSync(join(tls, "server.pem")), key: readFileSync(join(tls, "server.key")) },
      publicUrl: `https://${PLATFORM_HOST}`,
      origin: WINDOW_ORIGIN,
      upstream: { url: cloud.url, headers: cloud.headers },
    });
    stops.push(platform.close);
    const code = enrolmentCode();
    platform.addCode(code, { kind: "main", locationId: LOCATION, organizationId: ORGANIZATION });
    const tunnel = await hostTunnel({ [PLATFORM_HOST]: { host: "127.0.0.1", port: Number(new URL(platform.url).port) } });
    stops.push(tunnel.close);
    // The platform's host by its own name through the tunnel, under the folder's CA; the rest goes direct.
    const env = { ...process.env, https_proxy: tunnel.url, HTTPS_PROXY: tunnel.url, no_proxy: "127.0.0.1,localhost", NO_PROXY: "127.0.0.1,localhost",
      TEZGARO_CA_FILE: join(tls, "ca.pem"), TEZGARO_BAND_DISABLE: "1" };

    let closed;
    if (headless) {
      const hub = await startHeadless(folder, { env, platform, printers, logLine });
      stops.push(hub.stop);
      closed = hub.closed;
      say(`the headless primary runs at ${hub.url} on ${shown(join(folder, "com.tezgaro.pos"))}, with the restaurant`);
      say(`Hub anahtarı (${shown(hub.keyFile)}): ${hub.key}`);
      say(`  curl -H "X-Pairing-Key: ${hub.key}" ${hub.url}/alldata/_all_docs`);
    } else {
      await seed(cloud.url, cloud.headers, restaurantDocs(printers));
      const window = await startWindow(folder, { env, certificate: join(tls, "server.pem"), logLine });
      stops.push(window.stop);
      closed = window.closed;
      say(`the window runs on ${shown(folder)}; the restaurant waits in the cloud database`);
      say(`  "Kayıt kodu gir", the code below, any device name, "Cihazı Kaydet", then "Ana Terminal Olarak Başlat"; staff PINs: Ali 1357 (manager), Ayşe 2468`);
    }
    say(`Kayıt kodu: ${code}`);
    say(`slips as text: ${PRINTERS.map((n) => shown(join(printersFolder, `${n}.txt`))).join(", ")}; every program's output: ${shown(logFile)}`);
    say("Ctrl-C ends the trial");
    await closed;
    // After a Ctrl-C the stop ends it; otherwise it ended by itself.
    if (stopping) return;
    say(headless ? "the headless primary ended" : "the window was closed");
  } catch (e) {
    console.error(`[trial] ${e.message}`);
    await stopAll();
    process.exit(1);
  }
  await stopAll();
  process.exit(0);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main(process.argv.slice(2));
