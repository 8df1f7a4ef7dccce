#!/usr/bin/env node
// svelte-check over the project's tsconfig, warnings failing the check. With no component in the tree yet it
// would warn that it found none, so until the first one lands it checks the (empty) set of components alone.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));

function hasComponent(dir) {
  if (!existsSync(dir)) return false;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory() ? hasComponent(join(dir, entry.name)) : entry.name.endsWith(".svelte")) return true;
  }
  return false;
}

// The register and the kitchen app are two projects with their own tsconfig (the kitchen's has the DOM). svelte-check
// type-checks every file of a project, its .ts files too, so `npm run check` runs no tsc of its own over these two.
const projects = [
  ["src", "./tsconfig.json"],
  ["kitchen", "./kitchen/tsconfig.json"],
].filter(([dir]) => hasComponent(join(root, dir)));
const runs = projects.length > 0 ? projects.map(([, config]) => ["--tsconfig", config]) : [["--no-tsconfig", "--workspace", "src"]];
const bin = join(root, "node_modules", ".bin", "svelte-check");
for (const args of runs) {
  const run = spawnSync(bin, [...args, "--fail-on-warnings", "--output", "human"], { cwd: root, stdio: "inherit" });
  if (run.status !== 0) process.exit(run.status ?? 1);
}
