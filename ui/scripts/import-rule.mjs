#!/usr/bin/env node
// Which folder may import which: one allow-list, everything else refused. Pure rules stay runnable anywhere (no
// DOM, database or UI framework below the screens), screens reach data only through controllers and services,
// and the composition root alone sees everything. After the tree passes, the rule is run on copies of it with a
// bad import planted, and each must be refused: a rule that stopped refusing would pass every tree.
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, normalize, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const UI_ROOT = fileURLToPath(new URL("..", import.meta.url));
/** The front end and the kitchen app share the one table. */
const SOURCE_ROOTS = ["src", join("kitchen", "src")];

/**
 * [importer, target, form]. An importer is a layer or one area of it (`ui/shell`). A target is a folder (`domain`, `infrastructure/pouchdb`, `infrastructure/*` for
 * every port, `*` for every folder) or a package (`pkg:zod`, `pkg:pouchdb*`). Forms: "any" file of the target,
 * "index" (only the port's or area's `index.ts`), "type" (type-only imports of any file). A file may always import
 * the files of its own area (`layer/area/…`; the whole folder for `domain`, `data` and `shared`).
 */
export const ALLOW = [
  ["shared", "shared", "any"],
  ["domain", "domain", "any"],
  ["domain", "shared", "any"],
  ["domain", "pkg:zod", "any"],
  ["infrastructure", "domain", "any"],
  ["infrastructure", "shared", "any"],
  ["infrastructure", "infrastructure/*", "index"],
  ["infrastructure", "pkg:zod", "any"],
  ["infrastructure", "pkg:pouchdb*", "any"],
  // The QR images come from one module.
  ["infrastructure/images", "pkg:qrcode", "any"],
  ["data", "domain", "any"],
  ["data", "shared", "any"],
  ["data", "infrastructure/pouchdb", "index"],
  ["data", "infrastructure/errors", "index"],
  ["data", "infrastructure/log", "index"],
  ["data", "infrastructure/runtime", "index"],
  ["data", "pkg:zod", "any"],
  ["services", "domain", "any"],
  ["services", "shared", "any"],
  ["services", "data", "any"],
  ["services", "services/*", "index"],
  ["services", "infrastructure/*", "type"],
  ["controllers", "services/*", "index"],
  ["controllers", "domain", "any"],
  ["controllers", "shared", "any"],
  // The frame's registry lists every screen's controllers by type; it builds none of them.
  ["controllers/shell", "controllers/*", "type"],
  ["ui", "controllers/*", "index"],
  ["ui", "domain", "any"],
  ["ui", "shared", "any"],
  ["ui", "ui/components", "any"],
  ["ui", "pkg:svelte", "any"],
  // The settings screen's page table shows the pages; a page uses the screen's shared pieces.
  ["ui/settings", "ui/settings", "any"],
  ["ui/settings/*", "ui/settings", "any"],
  // The reports' chart host loads the chart library as its own chunk.
  ["ui/screens/reports", "pkg:chart.js", "any"],
  // The end of day shows a closed day's products, staff and tables in the reports' counter views.
  ["ui/screens/end-of-day", "ui/screens/reports", "any"],
  // The root's frame alone shows the screens.
  ["ui/shell", "ui/screens", "any"],
  ["ui/shell", "ui/settings", "any"],
  ["ui/settings", "ui/settings", "any"],
  ["app", "*", "any"],
  ["app", "pkg:*", "any"],
  ["testing", "*", "any"],
  ["testing", "pkg:*", "any"],
  ["entry", "app", "any"],
  ["entry", "infrastructure/*", "index"],
];

/** What a test may import besides its own folder's allowances and its own layer. */
const TEST_PACKAGES = ["vitest", "fast-check", "jsdom", "@testing-library/*", "pouchdb*", "fake-indexeddb", "node:*"];
const WHOLE_FOLDER_AREAS = new Set(["domain", "data", "shared", "testing", "app"]);
/** Folders whose files may touch the browser's globals. */
const GLOBALS_ALLOWED = new Set(["infrastructure", "ui", "entry"]);
// A global is a direct use (`fetch(…)`, `localStorage.x`) or one reached through the global object (`globalThis.x`,
// `self.x`, `window.x`); a member of something else (`this.fetch(…)`, `d.navigator`) is not.
const GLOBALS =
  /(?<![\w.$])(window|document|localStorage|sessionStorage|indexedDB|navigator|globalThis|self)\b\s*[.[(]|(?<![\w.$])(fetch)\s*\(/;

/** The code a file's imports are read from: a component's `<script>` blocks, whole for any other file. */
function scriptOf(rel, text) {
  if (!rel.endsWith(".svelte")) return text;
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join("\n");
}

/**
 * Every import of the code as the compiler reads it (static, re-exports, `import()`, `import "x"`): comments,
 * strings and where a statement starts on its line make no difference. `typeOnly` for `import type`/`export type`.
 */
function importsOf(code) {
  const { importedFiles } = ts.preProcessFile(code, true, true);
  return importedFiles.map((f) => {
    const head = code.slice(0, f.pos);
    const keywords = [...head.matchAll(/(?<![\w$.])(?:import|export)(?![\w$])/g)];
    const statement = head.slice(keywords.at(-1)?.index ?? 0);
    return { spec: f.fileName, typeOnly: /^(import|export)\s+type\s/.test(statement) };
  });
}

/** The first browser global the code touches, if any. */
function globalIn(code) {
  const m = code.match(GLOBALS);
  return m === null ? null : (m[1] ?? m[2]);
}

function listFiles(dir) {
  const out = [];
  if (!existsSync(dir)) return out;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(p));
    else if (/\.(ts|mts|js|mjs|svelte)$/.test(entry.name)) out.push(p);
  }
  return out;
}

/** The file's place: its layer (`entry` for the root's main.ts), its area, whether it is a test. */
function placeOf(rel) {
  const parts = rel.split("/");
  if (parts.length === 1) return { layer: parts[0] === "main.ts" ? "entry" : "root", area: "", test: false };
  const layer = parts[0];
  const area = WHOLE_FOLDER_AREAS.has(layer) || parts.length === 2 ? layer : `${layer}/${parts[1]}`;
  // ui's areas are one level deeper: a screen or a settings page is `ui/screens/<name>`.
  const uiDeep = layer === "ui" && (parts[1] === "screens" || parts[1] === "settings") && parts.length > 3;
  return { layer, area: uiDeep ? `${layer}/${parts[1]}/${parts[2]}` : area, test: parts.includes("tests") };
}

function wildcard(pattern, text) {
  if (pattern.endsWith("*")) return text.startsWith(pattern.slice(0, -1));
  return text === pattern || text.startsWith(`${pattern}/`);
}

function packageName(spec) {
  if (spec.startsWith("node:")) return spec;
  const parts = spec.split("/");
  return spec.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
}

function allowedPackage(from, spec) {
  const name = packageName(spec);
  const rows = ALLOW.filter(([f, to]) => (f === from.layer || f === from.area) && to.startsWith("pkg:")).map(([, to]) => to.slice(4));
  if (from.test) rows.push(...TEST_PACKAGES);
  // Node's own modules serve tests and these scripts, never code that ships.
  if (name.startsWith("node:") && !from.test) return false;
  return rows.some((p) => wildcard(p, name));
}

function allowedTarget(from, to, typeOnly) {
  if (to.rel.startsWith("../")) return from.layer === "app" || from.test;
  if (to.layer === "testing") return from.test || from.layer === "testing";
  if (from.area === to.area) return true;
  if (from.test && from.layer === to.layer) return true;
  // A port's or area's face is its `index.ts`; a controllers area's sub-folders (a settings page's) have their own.
  const depth = to.rel.split("/").length;
  const isIndex = /\/index\.(ts|js)$/.test(to.rel) && (depth === 3 || (to.layer === "controllers" && depth > 3));
  for (const [f, target, form] of ALLOW) {
    const importer = f === from.layer || f === from.area || (f.endsWith("/*") && from.area.startsWith(f.slice(0, -1)));
    if (!importer || target.startsWith("pkg:")) continue;
    const folder = target === "*" ? to.layer : target.endsWith("/*") ? `${target.slice(0, -2)}/${to.rel.split("/")[1]}` : target;
    if (target !== "*" && !wildcard(folder, to.rel)) continue;
    if (target.endsWith("/*") && to.layer !== target.slice(0, -2)) continue;
    if (form === "any" || (form === "index" && isIndex) || (form === "type" && typeOnly)) return true;
  }
  return false;
}

/**
 * The kitchen app's sources follow a rule of their own: its modules import one another, zod, the register's pure
 * rules (`src/domain/`) and its shared kinds (`src/shared/`), never the register's adapters, data or composition
 * root (a display has no desktop shell); only its components (`ui/`) import svelte, and no module imports a
 * component. Browser globals only in the storage, full-screen, telemetry and request modules and the components.
 */
const KITCHEN_GLOBALS = new Set(["storage.ts", "fullscreen.ts", "telemetry.ts", "request.ts"]);
const KITCHEN_REGISTER_ALLOWED = ["../../src/domain/", "../../src/shared/"];

function kitchenRefusal(rel, spec, target) {
  const test = rel.split("/").includes("tests");
  const component = rel.startsWith("ui/");
  if (!spec.startsWith(".")) {
    const name = packageName(spec);
    if (name === "zod" || (name === "svelte" && (component || test))) return null;
    if (test && TEST_PACKAGES.some((p) => wildcard(p, name))) return null;
    return `import of "${spec}" is not allowed in the kitchen app`;
  }
  if (target.startsWith("../")) return KITCHEN_REGISTER_ALLOWED.some((p) => target.startsWith(p)) ? null : `may not import "${spec}"`;
  if (target.startsWith("ui/") && !component && !test) return `a module may not import the component "${spec}"`;
  return null;
}

function checkKitchen(abs, files, known, failures) {
  for (const rel of files) {
    const text = readFileSync(join(abs, rel), "utf8");
    const code = stripComments(text);
    const where = `kitchen/src/${rel}`;
    for (const { spec } of importsOf(scriptOf(rel, text))) {
      const refusal = kitchenRefusal(rel, spec, spec.startsWith(".") ? resolveImport(rel, spec, known) : spec);
      if (refusal) failures.push(`${where}: ${refusal}`);
    }
    const mayTouch = rel.startsWith("ui/") || rel.split("/").includes("tests") || KITCHEN_GLOBALS.has(rel);
    const g = mayTouch ? null : globalIn(code);
    if (g) failures.push(`${where}: browser global "${g}" used outside the storage, full-screen, telemetry and request modules`);
  }
}

function stripComments(code) {
  return code.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/.*$/gm, "$1");
}

function resolveImport(fileRel, spec, known) {
  const base = normalize(join(dirname(fileRel), spec)).split(sep).join("/");
  for (const candidate of [base, `${base}.ts`, `${base}.js`, `${base}/index.ts`, `${base}/index.js`]) {
    if (known.has(candidate)) return candidate;
  }
  return base;
}

/** Every refusal for the source roots under `uiRoot`, as lines of text. */
export function checkTree(uiRoot) {
  const failures = [];
  for (const sourceRoot of SOURCE_ROOTS) {
    const abs = join(uiRoot, sourceRoot);
    const files = listFiles(abs).map((f) => relative(abs, f).split(sep).join("/"));
    const known = new Set(files);
    if (sourceRoot !== "src") {
      checkKitchen(abs, files, known, failures);
      continue;
    }
    const graph = new Map();
    for (const rel of files) {
      const from = placeOf(rel);
      const text = readFileSync(join(abs, rel), "utf8");
      const code = stripComments(text);
      const where = `${sourceRoot}/${rel}`;
      const edges = [];
      for (const { spec, typeOnly } of importsOf(scriptOf(rel, text))) {
        if (!spec.startsWith(".")) {
          if (!allowedPackage(from, spec)) failures.push(`${where}: import of "${spec}" is not allowed in ${from.layer}/`);
          continue;
        }
        const target = resolveImport(rel, spec, known);
        const to = { rel: target, ...placeOf(target) };
        if (!allowedTarget(from, to, typeOnly)) {
          failures.push(`${where}: ${from.layer}/ may not import "${spec}" (${to.rel.startsWith("../") ? "outside the sources" : to.rel})`);
        }
        if (known.has(target) && !typeOnly) edges.push(target);
      }
      graph.set(rel, edges);
      // Tests run in Node and may stand in for the page's globals; shipped code may not touch them.
      const g = GLOBALS_ALLOWED.has(from.layer) || from.test ? null : globalIn(code);
      if (g) failures.push(`${where}: browser global "${g}" used in ${from.layer}/`);
    }
    for (const cycle of cyclesOf(graph)) failures.push(`${sourceRoot}: import cycle ${cycle.join(" → ")}`);
  }
  return failures;
}

/** One cycle per strongly connected group of files, each given as a path that returns to its start. */
function cyclesOf(graph) {
  const state = new Map();
  const stack = [];
  const cycles = [];
  const visit = (node) => {
    state.set(node, "open");
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") cycles.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(node, "done");
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return cycles;
}

/** Bad imports the rule must refuse, each planted into a fresh copy of the tree: [files, words of the refusal]. */
const PLANTED = [
  [{ "src/domain/planted.ts": 'import { start } from "../app/start";\nexport const x = start;\n' }, 'domain/ may not import "../app/start"'],
  [
    {
      "src/domain/planted-a.ts": 'import { b } from "./planted-b";\nexport const a = () => b;\n',
      "src/domain/planted-b.ts": 'import { a } from "./planted-a";\nexport const b = () => a;\n',
    },
    "import cycle domain/planted-a.ts → domain/planted-b.ts → domain/planted-a.ts",
  ],
  [{ "src/domain/planted.ts": 'export const id = localStorage.getItem("k");\n' }, 'browser global "localStorage" used in domain/'],
  [{ "src/domain/planted.ts": 'import PouchDB from "pouchdb";\nexport const P = PouchDB;\n' }, 'import of "pouchdb" is not allowed in domain/'],
  [
    { "src/infrastructure/bridge/planted.ts": 'import { log } from "../log/log";\nexport const l = log;\n' },
    'infrastructure/ may not import "../log/log"',
  ],
  [
    { "src/services/planted/planted.ts": 'import { log } from "../../infrastructure/log";\nexport const l = log;\n' },
    'services/ may not import "../../infrastructure/log"',
  ],
  [
    {
      "src/ui/screens/a/A.ts": 'import { b } from "../b/B";\nexport const a = b;\n',
      "src/ui/screens/b/B.ts": "export const b = 1;\n",
    },
    'ui/ may not import "../b/B"',
  ],
  [
    { "src/domain/planted.ts": 'import { FakeShell } from "../testing/fake-shell";\nexport const f = FakeShell;\n' },
    'domain/ may not import "../testing/fake-shell"',
  ],
  [
    { "src/ui/screens/planted/Planted.svelte": '<script lang="ts">import { log } from "../../../infrastructure/log";</script>\n<p>{log}</p>\n' },
    'ui/ may not import "../../../infrastructure/log"',
  ],
  [
    { "src/ui/screens/planted/planted.ts": 'import { ShellState } from "../../../controllers/shell/shell-state";\nexport const s = ShellState;\n' },
    'ui/ may not import "../../../controllers/shell/shell-state"',
  ],
  [{ "src/services/planted/planted.ts": 'export const get = () => fetch("/x");\n' }, 'browser global "fetch" used in services/'],
  [{ "src/domain/planted.ts": 'export const id = globalThis.localStorage;\n' }, 'browser global "globalThis" used in domain/'],
  [{ "src/data/planted.ts": 'export const origin = self.location.origin;\n' }, 'browser global "self" used in data/'],
  [
    { "kitchen/src/planted.ts": 'import { log } from "../../src/infrastructure/log";\nexport const l = log;\n' },
    'kitchen/src/planted.ts: may not import "../../src/infrastructure/log"',
  ],
  [{ "kitchen/src/planted.ts": 'export const s = localStorage.getItem("k");\n' }, 'kitchen/src/planted.ts: browser global "localStorage"'],
];

function selfTest() {
  const problems = [];
  for (const [files, expected] of PLANTED) {
    const copy = mkdtempSync(join(tmpdir(), "tezgaro-import-rule-"));
    try {
      for (const root of SOURCE_ROOTS) {
        if (existsSync(join(UI_ROOT, root))) cpSync(join(UI_ROOT, root), join(copy, root), { recursive: true });
      }
      for (const [path, text] of Object.entries(files)) {
        const target = join(copy, path);
        mkdirSync(dirname(target), { recursive: true });
        writeFileSync(target, text);
      }
      const refusals = checkTree(copy);
      if (!refusals.some((r) => r.includes(expected))) {
        problems.push(`planted ${Object.keys(files).join(", ")} was not refused with ${expected}; got: ${refusals.join(" | ") || "nothing"}`);
      }
    } finally {
      rmSync(copy, { recursive: true, force: true });
    }
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const failures = checkTree(UI_ROOT);
  for (const f of failures) console.error(f);
  if (failures.length > 0) process.exit(1);
  const problems = selfTest();
  for (const p of problems) console.error(`[import-rule] self-test: ${p}`);
  if (problems.length > 0) process.exit(1);
  console.log(`[import-rule] ok (${PLANTED.length} planted imports refused)`);
}
