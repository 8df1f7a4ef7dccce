#!/usr/bin/env node
// svelte-check over the register's and the kitchen app's projects, warnings failing the check. Each has its own
// tsconfig (the kitchen's has the DOM). svelte-check type-checks every file of a project, its .ts files too, so
// `npm run check` runs no tsc of its own over these two: neither may be left out.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const bin = join(root, "node_modules", ".bin", "svelte-check");
for (const config of ["./tsconfig.json", "./kitchen/tsconfig.json"]) {
  const run = spawnSync(bin, ["--tsconfig", config, "--fail-on-warnings", "--output", "human"], { cwd: root, stdio: "inherit" });
  if (run.status !== 0) process.exit(run.status ?? 1);
}
