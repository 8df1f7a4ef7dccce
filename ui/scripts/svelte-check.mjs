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

const withComponents = ["src", "kitchen"].some((d) => hasComponent(join(root, d)));
const args = withComponents
  ? ["--tsconfig", "./tsconfig.json"]
  : ["--no-tsconfig", "--workspace", "src"];
const bin = join(root, "node_modules", ".bin", "svelte-check");
const run = spawnSync(bin, [...args, "--fail-on-warnings", "--output", "human"], { cwd: root, stdio: "inherit" });
process.exit(run.status ?? 1);
