#!/usr/bin/env node
// npm run e2e [-- NAME...]: runs e2e/NAME*.test.mjs (all without a name), each under node --test in network
// namespaces of its own (src/testing/lanpeer.sh: its loopback, port 5984 included, is the test's alone); exits 0
// with a message when this machine lacks Chromium or the native build, so a plain test run still passes.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missingPrerequisite, REPO_ROOT } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const names = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .filter((f) => names.length === 0 || names.some((n) => f.startsWith(n)))
  .map((f) => join(here, f));
if (files.length === 0) {
  console.error(`[e2e] no test file matches ${names.join(", ")}`);
  process.exit(1);
}
const missing = missingPrerequisite();
if (missing) {
  console.log(`[e2e] skipped: ${missing}`);
  process.exit(0);
}
const lanpeer = join(REPO_ROOT, "src", "testing", "lanpeer.sh");
const SKIPPED = 77;
// The whole site needs a namespace per register and one for the kitchen display.
const PEERS = { "evening.test.mjs": 3, "roles.test.mjs": 3 };
// These drive the real window, which needs an X server: a private one per file where none is given.
const WINDOW = new Set(["evening.test.mjs", "roles.test.mjs"]);
const xvfb = spawnSync("sh", ["-c", "command -v xvfb-run"]).status === 0;
let failed = false;
for (const file of files) {
  const node = [process.execPath, "--test", file];
  const test = WINDOW.has(basename(file)) && !process.env.DISPLAY && xvfb ? ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", ...node] : node;
  const env = { ...process.env, LANPEER_PEERS: String(PEERS[basename(file)] ?? 1) };
  let run = spawnSync(lanpeer, test, { stdio: "inherit", env });
  if (run.status === SKIPPED) {
    console.log(`[e2e] ${basename(file)}: no network namespaces here, run on the host's loopback`);
    run = spawnSync(test[0], test.slice(1), { stdio: "inherit" });
  }
  if (run.status !== 0) failed = true;
}
process.exit(failed ? 1 : 0);
