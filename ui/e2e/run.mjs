#!/usr/bin/env node
// npm run e2e [-- NAME...]: runs e2e/NAME*.test.mjs (all without a name) under node --test; exits 0 with a
// message when this machine lacks Chromium or the native build, so a plain test run still passes.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missingPrerequisite } from "./harness.mjs";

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
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
