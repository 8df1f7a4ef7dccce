// The primary: the shipped window under the run's X server, driven through WebKitWebDriver, as a register
// enrolled and set up as the primary before (its stored records planted as the app keeps them, LAN exposed).
// Its folder was seeded before it opened; the test reads its hub through the loopback door under the terminal
// secret, which the window holds in memory and the test asks the page for once, as the shell test does.
import { existsSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { Driver, hands, ipc, lockHolders, plantStoredPrimary, processFamily, processState, until, untilEnded, viewOf, waitStatusText } from "./window-driver.mjs";
import { HUB_PORT, TENANT } from "./peers.mjs";

/**
 * Reloads the page and waits for the staff login's pad (`phase` "ready") or the first manager's form; `limitMs`
 * only ends a broken run (a first start on a seeded store copies the whole store into the page first).
 * `reload: false`: a window started on records it already holds opens there by itself; a reload then would
 * only stop and start its hub again while its first start is under way.
 */
export async function reachStaffLogin(driver, phase = "ready", { limitMs = 120000, reload = true } = {}) {
  if (reload) await driver.script("location.reload()");
  await until("the staff login", async () => (await viewOf(driver)) === "staff-login", limitMs);
  await until(`the login in phase ${phase}`, async () => (await driver.script("return document.querySelector('.manager-form, .view-login')?.dataset.phase ?? null").catch(() => null)) === phase, limitMs);
}

const START_BEGUN = "[Primary Mode] Başlatılıyor";

/**
 * Reloads the window's page the moment its start of the hub has begun (the program says so on its output), as an
 * update or the onboarding reloads it, then waits for the reloaded page's staff login. The page that went away
 * must not leave the hub stopped: it answers its handshake after. Gives whether the reload met the start under
 * way (the start's end not yet written).
 */
export async function reloadDuringStart(site, driver) {
  const nextStart = () => new Promise((resolve) => {
    site.windowLine = (line) => line.includes(START_BEGUN) && (site.windowLine = null, resolve(site.logs.lines.length));
  });
  let begun = nextStart();
  await driver.script("location.reload()");
  const mark = await begun;
  begun = nextStart();
  await driver.script("location.reload()");
  const underWay = !site.logs.lines.slice(mark).some((l) => l.includes("Başarıyla başlatıldı"));
  // The newest page's own start: from here on the staff login seen is that page's.
  await begun;
  await reachStaffLogin(driver, "ready", { reload: false });
  const status = await until("the hub's handshake after the reload", async () => (await site.primary.hub("/_tezgaro/handshake?v=2").catch(() => null))?.status ?? null);
  assert.equal(status, 200, "the hub does not answer after a reload during its start");
  const lines = site.logs.lines.filter((l) => l.includes("Başarıyla başlatıldı") || l.includes("HTTP sunucusu durduruldu"));
  assert.ok(lines.at(-1)?.includes("Başarıyla başlatıldı"), `the window's last hub line is a stop: ${lines.slice(-3).join(" | ")}`);
  return underWay;
}

/**
 * Waits, with staff signed in, until the window's page has pulled what its hub holds (its live sync idle); the
 * page's copy of a seeded store is built at its first start. Gives how long it waited.
 */
export async function untilWindowSynced(driver, limitMs = 30 * 60_000) {
  const started = Date.now();
  let last = "";
  await until("the window's first sync", async () => {
    // The status bar words the state for staff; its raw value rides beside the words.
    last = String(await driver.script("return document.querySelector('[data-sync-status]')?.dataset.syncStatus ?? ''").catch(() => ""));
    return last === "idle";
  }, limitMs).catch((e) => {
    throw new Error(`${e.message} (its sync state: ${last})`);
  });
  return Date.now() - started;
}

/**
 * Waits until the window has compared its store with the cloud database once (its full push's marker written, its
 * cloud sync idle), as a till that has run on this version before has. On a seeded folder that comparison reads the
 * whole history both ways; a register attaching meanwhile, or the service, would be measured beside it. Gives how
 * long it waited.
 */
export async function untilCloudCompared(primary, folder, limitMs = 30 * 60_000) {
  const started = Date.now();
  let state = null;
  await until("the window's first comparison with the cloud", async () => {
    if (!existsSync(join(folder, "cloud-push.version"))) return false;
    const reply = await primary.hub("/_tezgaro/sync-status").catch(() => null);
    state = reply?.ok ? (await reply.json()).state : null;
    return state === "idle";
  }, limitMs).catch((e) => {
    throw new Error(`${e.message} (its cloud sync: ${state ?? "no answer"})`);
  });
  return Date.now() - started;
}

/** The program's process and its web process, for their CPU time and peak memory. */
export function windowProcesses(runtime) {
  const [program] = lockHolders(runtime);
  const web = readdirSync("/proc").filter((n) => /^\d+$/.test(n)).find((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      return /\(WebKitWebProces/.test(stat) && Number(stat.replace(/^.*\) /s, "").split(" ")[1]) === program;
    } catch {
      return false;
    }
  });
  return { program, web: web ? Number(web) : null };
}

/** CPU time (ms, user + system) and peak resident memory (KiB) of a process now. */
export function usage(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ");
  const tick = 1000 / 100;
  const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  return { cpuMs: (Number(fields[11]) + Number(fields[12])) * tick, peakKiB: peak };
}

/** The primary's id on the platform. */
export const PRIMARY_DEVICE_ID = "pd-primary-1";

/** `again`: the window started once more on its folder, as it stands (nothing planted). */
export async function startPrimary(row, site, { again = false } = {}) {
  const runtime = mkdtempSync(join(tmpdir(), "tezgaro-site-run-"));
  // A session bus that is not there: a window that closes would otherwise start one, which outlives the run. The
  // outside services through the platform's one proxy, their CA settings: the platform's, and the card terminal's
  // when the evening takes a card (the test build then, whose inPOS client trusts its fake's CA).
  const env = { ...process.env, XDG_DATA_HOME: row.data, XDG_RUNTIME_DIR: runtime, TEZGARO_BAND_DISABLE: "1", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(runtime, "no-bus")}`, ...site.platform?.windowEnv, ...site.inpos?.windowEnv };
  // The window's own output (the program's and its driver's) is read for secrets as every other log is.
  const output = (line) => (site.logs.add("window", line), site.windowLine?.(line));
  const driver = await Driver.start(site.inpos?.program ?? row.program, ["--automation"], env, site.platform?.browserOptions, { output, recordExit: true });
  await driver.send("POST", `${driver.session}/timeouts`, { script: 120000 });
  if (!again) {
    await plantStoredPrimary(driver, { tenant: TENANT, exposeLan: true, deviceToken: site.secrets.primaryDeviceToken, deviceId: PRIMARY_DEVICE_ID, secrets: site.inpos ? { inpos_password: site.inpos.password } : {} });
    // The store was seeded with its staff before the window opened: the pad, not the first manager's form.
    const started = Date.now();
    await reachStaffLogin(driver, "ready", { limitMs: 30 * 60_000 });
    site.log.stamp("window-login", { waitedMs: Date.now() - started });
  }
  const secret = (await driver.run(`${ipc} return await ipc.invoke('get_terminal_secret');`)).v;
  assert.match(secret ?? "", /.{16,}/, "no terminal secret");
  site.secrets.terminals = [...(site.secrets.terminals ?? []), secret];
  const hub = (path, init = {}) => fetch(`http://127.0.0.1:${HUB_PORT}${path}`, { ...init, headers: { "X-Pairing-Key": secret, "Content-Type": "application/json", ...(init.headers ?? {}) } });
  return {
    driver,
    hub,
    runtime,
    env,
    hands: hands(driver),
    processes: () => windowProcesses(runtime),
    /**
     * SIGTERM to the window, the end of the program and of every process it started awaited (its store, its
     * hub's port and its web storage are free after; a window started next on the folder must not meet them),
     * then the driver's end. The program's exit status, as far as it is seen before its driver reaps it, goes
     * into the window's output.
     */
    async stop() {
      const { program } = windowProcesses(runtime);
      if (program) {
        const family = processFamily(program);
        let status = null;
        process.kill(program, "SIGTERM");
        await until("the window's end", () => {
          const s = processState(program);
          if (s?.state === "Z") status = s.exitCode;
          return s === null || s.state === "Z";
        }, 120000);
        output(`[site] the window ${program} ended after SIGTERM: ${waitStatusText(status)}`);
        await untilEnded("the window's own processes", family);
      }
      await driver.stop();
    },
  };
}
