#!/usr/bin/env node
// The domain rules must run anywhere (workers, tests, the native side's oracles): no DOM, database or UI
// framework may reach into them, nor Node's own modules outside the tests. Services and the platform layer stay
// framework-free too: screens call them, never the other way round.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const rules = [
  { dir: "src/domain", banned: [/^svelte(\/|$)/, /^pouchdb/, /(^|\/)ui\//, /(^|\/)infrastructure\//], noGlobals: true },
  { dir: "src/application", banned: [/^svelte(\/|$)/, /(^|\/)ui\//, /(^|\/)app\//] },
  { dir: "src/infrastructure", banned: [/^svelte(\/|$)/, /(^|\/)ui\//, /(^|\/)app\//, /(^|\/)application\//] },
];
const globalsBanned = /\b(window|document|localStorage|sessionStorage|navigator|HTMLElement)\b\s*[.[(]/;
const importRe = /(?:import|export)\s[^'"]*?from\s*["']([^"']+)["']|import\s*\(\s*["']([^"']+)["']\s*\)|import\s+["']([^"']+)["']/g;

function files(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...files(p));
    else if (/\.(ts|mts|js|mjs)$/.test(name)) out.push(p);
  }
  return out;
}

let failures = 0;
for (const rule of rules) {
  const base = join(root, rule.dir);
  for (const file of files(base)) {
    const text = readFileSync(file, "utf8");
    const rel = relative(root, file);
    for (const m of text.matchAll(importRe)) {
      const spec = m[1] ?? m[2] ?? m[3] ?? "";
      const nodeOnly = /^node:/.test(spec) && !/[\\/]tests[\\/]/.test(rel);
      if (nodeOnly || rule.banned.some((re) => re.test(spec))) {
        console.error(`${rel}: forbidden import "${spec}" in ${rule.dir}`);
        failures++;
      }
    }
    const code = text.replace(/\/\/.*$/gm, "").replace(/\/\*[\s\S]*?\*\//g, "");
    const g = rule.noGlobals ? code.match(globalsBanned) : null;
    if (g) {
      console.error(`${rel}: browser global "${g[1]}" used in ${rule.dir}`);
      failures++;
    }
  }
}
if (failures > 0) process.exit(1);
console.log("[import-rule] ok");
