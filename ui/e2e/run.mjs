#!/usr/bin/env node
// npm run e2e [-- NAME...]: runs e2e/NAME*.test.mjs (all without a name), each under node --test in network
// namespaces of its own (src/testing/lanpeer.sh: its loopback, port 5984 included, is the test's alone), several
// files at once. A missing prerequisite (Chromium, the native build, the test CA) fails the run with its reason,
// and so does a file that skipped a test: a run that could not test says so instead of passing.
//   E2E_JOBS          files run at once (default: 1 on one core, else max(2, cores / 4), cores as this process may
//                     use); a file whose figures are read beside goals (the evening) always runs with no other file
//                     beside it
//   E2E_FILE_TIMEOUT  seconds one file may run before it is stopped and counted failed (default 1200)
//   E2E_ALLOW_SKIP=1  on a developer's machine (not under CI): a missing prerequisite or a skipped test is reported
//                     and counted, not failed
//   TEZGARO_SHOTS     a folder for the screenshots that outlives the run (each file's temporary folder is removed
//                     when it passes)
//   E2E_CPU=1         also each file's CPU time (user+sys of its whole process tree: browsers, hubs, windows), from a
//                     cpuacct cgroup of its own (as root, on a machine with cgroup v1's cpuacct): a file whose CPU
//                     is far below its wall time mostly waits
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, rmdirSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missingForRun, REPO_ROOT } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const names = process.argv.slice(2);
// The longest files start first, so the pool does not wait on one of them at the end: longest first, as measured
// on two cores (the evening, then roles at ~220 s; the others 30-50 s; every file not named here takes less).
const SLOWEST = [
  "evening.test.mjs", "roles.test.mjs", "tour.test.mjs", "order-road.test.mjs", "outbox-diagnostics.test.mjs", "first-week.test.mjs",
  "card.test.mjs", "device-settings.test.mjs", "frame.test.mjs", "first-start.test.mjs", "kitchen-pairing.test.mjs",
];
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .filter((f) => names.length === 0 || names.some((n) => f.startsWith(n)))
  .sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
function rank(f) {
  const i = SLOWEST.indexOf(f);
  return i < 0 ? SLOWEST.length : i;
}
if (files.length === 0) {
  console.error(`[e2e] no test file matches ${names.join(", ")}`);
  process.exit(1);
}
// Skips are allowed only when asked for, and never under CI.
const allowSkip = process.env.E2E_ALLOW_SKIP === "1" && !process.env.CI;
const fileTimeout = Number(process.env.E2E_FILE_TIMEOUT) || 1200;
const missing = missingForRun();
if (missing.length) {
  for (const m of missing) console.log(`[e2e] missing: ${m}`);
  if (!allowSkip) {
    console.log(`[e2e] failed: ${missing.length} prerequisite(s) missing, ${files.length} file(s) not run (E2E_ALLOW_SKIP=1 skips them on a developer's machine)`);
    process.exit(1);
  }
  console.log(`[e2e] 0 passed, 0 failed, ${files.length} skipped: prerequisites missing (E2E_ALLOW_SKIP=1)`);
  process.exit(0);
}
const lanpeer = join(REPO_ROOT, "src", "testing", "lanpeer.sh");
const SKIPPED = 77;
// The whole site needs a namespace per register and one for the kitchen display.
const PEERS = { "evening.test.mjs": 3, "roles.test.mjs": 3 };
// These drive the real window, which needs an X server: a private one per file (they take screenshots of the
// whole screen), or the one given, which they then take in turn.
const WINDOW = new Set(["evening.test.mjs", "roles.test.mjs", "trial.test.mjs", "first-week.test.mjs", "tour.test.mjs"]);
// The X screen of a window file: the staff's own screen where a file plays them.
const SCREENS = { "first-week.test.mjs": "1366x768x24", "tour.test.mjs": "1366x768x24" };
// The evening prints the site's figures beside their goals: other files' browsers and hubs beside it would put
// their load into its figures, so it runs alone (it starts first, the others follow as a pool).
const ALONE = new Set(["evening.test.mjs"]);
const xvfb = spawnSync("sh", ["-c", "command -v xvfb-run"]).status === 0;
// Without namespaces every file shares the host's loopback (fixed ports such as the hub's 5984): one at a time.
const namespaces = spawnSync(lanpeer, ["true"], { stdio: "ignore" }).status !== SKIPPED;
if (!namespaces) console.log("[e2e] no network namespaces here: each file runs on the host's loopback, one at a time");
const cores = availableParallelism();
const jobs = namespaces ? Math.max(1, Number(process.env.E2E_JOBS) || (cores <= 1 ? 1 : Math.max(2, Math.floor(cores / 4)))) : 1;

/** The command that runs one file: its namespaces, its X server, node --test. */
function commandFor(file) {
  // TAP, whatever the output is: its summary counts the skipped tests.
  const node = [process.execPath, "--test", "--test-reporter=tap", join(here, file)];
  const test = WINDOW.has(file) && xvfb ? ["xvfb-run", "-a", "-s", `-screen 0 ${SCREENS[file] ?? "1280x1024x24"} -nolisten tcp`, ...node] : node;
  return namespaces ? [lanpeer, ...test] : test;
}

// One cgroup per file: its processes and every process they start count there, wherever they are reparented.
const CPUACCT = "/sys/fs/cgroup/cpuacct";
const cpuWanted = process.env.E2E_CPU === "1";
const cpuAvailable = cpuWanted && existsSync(join(CPUACCT, "cpuacct.usage"));
if (cpuWanted && !cpuAvailable) console.log(`[e2e] E2E_CPU=1: no ${CPUACCT} here, CPU time not measured`);
/** The command run inside the file's own cgroup (made here), or as it is without measuring. */
function measured(file, command) {
  if (!cpuAvailable) return { command, group: null };
  const group = join(CPUACCT, `tezgaro-e2e-${process.pid}-${file.replace(/\W+/g, "-")}`);
  try {
    mkdirSync(group);
  } catch (e) {
    console.log(`[e2e] ${file}: no cgroup for its CPU time (${e.message})`);
    return { command, group: null };
  }
  return { command: ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', group, ...command], group };
}
/** Seconds of CPU the group used; the group is removed once empty. */
function cpuSeconds(group) {
  if (!group) return null;
  try {
    return Number(readFileSync(join(group, "cpuacct.usage"), "utf8")) / 1e9;
  } catch {
    return null;
  } finally {
    removeGroup(group);
  }
}
const groupsLeft = new Set();
function removeGroup(group) {
  try {
    rmdirSync(group);
    groupsLeft.delete(group);
  } catch {
    // A process of the file outlived it (still ending): tried again when the run ends.
    groupsLeft.add(group);
  }
}

const children = new Set();
/** The tests a file's TAP output reports skipped, with their reasons. */
function skippedTests(output) {
  const text = output.toString("utf8");
  const reasons = [...text.matchAll(/^\s*ok \d+ - (.*?) # SKIP ?(.*)$/gm)].map((m) => `${m[1]}: ${m[2] || "skipped"}`);
  const counted = [...text.matchAll(/^# skipped (\d+)$/gm)].reduce((n, m) => n + Number(m[1]), 0);
  return { count: Math.max(counted, reasons.length), reasons };
}

/** Runs one file with its output kept whole; resolves to its exit status, that output and its skipped tests. */
function runFile(file) {
  const { command, group } = measured(file, commandFor(file));
  const [program, ...args] = command;
  // Everything a file puts in the temporary folder (screenshots, logs, stores, browser profiles) goes in one of its
  // own: removed when the file passes, kept and named when it fails or skips, so runs do not pile up in /tmp.
  const temp = mkdtempSync(join(tmpdir(), "tz-e2e-"));
  // Xvfb has no GPU: the window's web view paints on the CPU, as Mesa's software rasteriser crashed when the web
  // view painted with GL on its workers while its compositor used GL too.
  const env = { ...process.env, TMPDIR: temp, LANPEER_PEERS: String(PEERS[file] ?? 1), WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" };
  const started = Date.now();
  return new Promise((resolve) => {
    // A process group of its own, so that a stopped run stops the whole file (its namespaces' programs too).
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    children.add(child);
    const output = [];
    child.stdout.on("data", (b) => output.push(b));
    child.stderr.on("data", (b) => output.push(b));
    let timedOut = false;
    const limit = setTimeout(() => {
      timedOut = true;
      output.push(Buffer.from(`\n[e2e] ${file} still running after ${fileTimeout} s (E2E_FILE_TIMEOUT): stopped\n`));
      stopGroup(child, "SIGKILL");
    }, fileTimeout * 1000);
    const done = (status) => {
      clearTimeout(limit);
      children.delete(child);
      const failed = timedOut || status !== 0;
      const skipped = skippedTests(Buffer.concat(output));
      if (failed || skipped.count) output.push(Buffer.from(`[e2e] ${file}: its temporary files are kept in ${temp}\n`));
      else removeTemp(temp, output);
      const whole = Buffer.concat(output);
      resolve({ file, status: timedOut ? 124 : status, output: whole, skipped, seconds: (Date.now() - started) / 1000, cpu: cpuSeconds(group) });
    };
    child.on("error", (e) => (output.push(Buffer.from(`${program}: ${e.message}\n`)), done(1)));
    child.on("close", (code, signal) => done(code ?? (signal ? 128 : 1)));
  });
}

function removeTemp(temp, output) {
  try {
    rmSync(temp, { recursive: true, force: true });
  } catch (e) {
    // A process the file left behind may still write there; what it holds stays, named.
    output.push(Buffer.from(`[e2e] ${temp} is not wholly removed: ${e.message}\n`));
  }
}

function stopGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // Already gone.
  }
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    for (const child of children) stopGroup(child, "SIGTERM");
    process.exit(130);
  });
}

// Window files take a shared display in turn; every other file only needs a free place in the pool.
const sharedDisplay = !xvfb;
let windowBusy = false;
let aloneRunning = false;
const queue = [...files];
const failures = [];
const timings = [];
const skips = [];
let passed = 0;
const startedAll = Date.now();
console.log(`[e2e] ${files.length} file(s), ${jobs} at once`);

function next(running) {
  if (aloneRunning) return null;
  const i = queue.findIndex((f) => !(sharedDisplay && windowBusy && WINDOW.has(f)) && !(ALONE.has(f) && running > 0));
  // A file that runs alone is first in the queue: nothing else starts while it waits for the pool to empty.
  if (i < 0 || (ALONE.has(queue[0]) && i !== 0)) return null;
  return queue.splice(i, 1)[0];
}

await new Promise((allDone) => {
  let running = 0;
  const fill = () => {
    while (running < jobs) {
      const file = next(running);
      if (!file) break;
      running++;
      const holdsDisplay = sharedDisplay && WINDOW.has(file);
      if (holdsDisplay) windowBusy = true;
      const alone = ALONE.has(file);
      if (alone) aloneRunning = true;
      void runFile(file).then((r) => {
        running--;
        if (holdsDisplay) windowBusy = false;
        if (alone) aloneRunning = false;
        const verdict = r.status !== 0 ? `failed (${r.status})` : r.skipped.count ? `skipped ${r.skipped.count} test(s)` : "passed";
        const cpu = r.cpu == null ? "" : `, ${r.cpu.toFixed(0)} s CPU`;
        process.stdout.write(`\n[e2e] ── ${file}: ${verdict} in ${r.seconds.toFixed(0)} s${cpu} ──\n`);
        timings.push({ file, seconds: r.seconds, cpu: r.cpu });
        process.stdout.write(r.output);
        if (r.status !== 0) failures.push(r);
        else if (r.skipped.count) skips.push(r);
        else passed++;
        if (queue.length === 0 && running === 0) allDone();
        else fill();
      });
    }
  };
  fill();
});

for (const group of groupsLeft) removeGroup(group);
for (const group of groupsLeft) console.log(`[e2e] ${group}: still holds a process of its file (${readFileSync(join(group, "cgroup.procs"), "utf8").trim().replaceAll("\n", " ")})`);
const total = ((Date.now() - startedAll) / 1000).toFixed(0);
console.log("");
if (cpuAvailable) {
  console.log("[e2e] wall s, CPU s, CPU s per wall s, file (beside the others that ran with it):");
  for (const t of timings.sort((a, b) => b.seconds - a.seconds)) {
    console.log(`[e2e] ${t.seconds.toFixed(0).padStart(5)} ${t.cpu == null ? "    ?" : t.cpu.toFixed(0).padStart(5)} ${t.cpu == null ? "   ?" : (t.cpu / t.seconds).toFixed(2)} ${t.file}`);
  }
}
for (const f of failures) console.log(`[e2e] failed: ${f.file} (exit ${f.status}, ${f.seconds.toFixed(0)} s)`);
for (const f of skips) {
  console.log(`[e2e] skipped: ${f.file} (${f.skipped.count} test(s))`);
  for (const reason of f.skipped.reasons) console.log(`[e2e]   ${reason}`);
}
const skipsFail = skips.length > 0 && !allowSkip;
console.log(
  `[e2e] ${passed} passed, ${failures.length} failed, ${skips.length} skipped of ${files.length} file(s) in ${total} s` +
    (skipsFail ? ": a skipped file fails the run (E2E_ALLOW_SKIP=1 allows it on a developer's machine)" : ""),
);
process.exit(failures.length || skipsFail ? 1 : 0);
