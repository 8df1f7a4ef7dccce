#!/usr/bin/env node
// npm run bench [-- NAME...]: runs bench/NAME*.bench.ts and prints "figure<TAB>nanoseconds" lines (what
// scripts/bench reads through bench/ui_bench), each figure's time for its whole batch of calls.
import { readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { bundle } from "../scripts/bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const names = process.argv.slice(2);
const chosen = (f) => names.length === 0 || names.some((n) => f.startsWith(n));
const files = readdirSync(here).filter((f) => f.endsWith(".bench.ts") && chosen(f));
// Benches that drive a browser and native programs run as Node modules, unbundled.
for (const file of readdirSync(here).filter((f) => f.endsWith(".bench.mjs") && chosen(f))) {
  const { run } = await import(pathToFileURL(join(here, file)).href);
  for (const [figure, ns] of await run()) console.log(`${figure}\t${Math.round(ns)}`);
}
for (const file of files) {
  const built = await bundle(join(here, file), file.replace(/\.bench\.ts$/, ""), { target: "node" });
  try {
    const { run } = await import(pathToFileURL(built).href);
    for (const [figure, ns] of await run()) console.log(`${figure}\t${Math.round(ns)}`);
  } finally {
    rmSync(dirname(built), { recursive: true, force: true });
  }
}
