// Bundles one TypeScript entry into a temporary folder for Node or a page (never into dist): Node 20 runs no
// TypeScript, and the bench and e2e pages need the real modules.
// A bundle is kept with the list of the files it was made from and their hashes: while none of them changed,
// the next call (another e2e file, the next run) gets a copy of it instead of a build (about 5 s of CPU each).
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const UI_ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const KEPT = join(UI_ROOT, "node_modules", ".tezgaro-bundles", "kept");

const hashOf = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

/** The kept bundle (its folder and the entry's file name in it) when every file it was made from is unchanged, else null. */
function keptBundle(folder) {
  try {
    const { inputs, file } = JSON.parse(readFileSync(join(folder, "inputs.json"), "utf8"));
    const fresh = Object.entries(inputs).every(([input, hash]) => existsSync(input) && hashOf(input) === hash);
    return fresh && typeof file === "string" ? { dir: join(folder, "out"), file } : null;
  } catch {
    return null;
  }
}

/** Keeps `outDir` in `folder`, with the hashes of the files `output`'s chunks were made from and the entry's name. */
function keep(folder, outDir, file, output) {
  // The packages' lock stands for the bundler, its plugins and what they read besides modules (fonts, say).
  const files = new Set([fileURLToPath(import.meta.url), join(UI_ROOT, "package-lock.json")]);
  for (const chunk of output) for (const id of chunk.moduleIds ?? []) {
    const file = id.split("?")[0];
    // Virtual modules have no file (their ids start with a NUL byte).
    if (file.startsWith("/") && existsSync(file)) files.add(file);
  }
  const inputs = Object.fromEntries([...files].sort().map((f) => [f, hashOf(f)]));
  // Written beside, then renamed into place: two e2e files bundling at once each keep a whole bundle.
  mkdirSync(KEPT, { recursive: true });
  const staging = mkdtempSync(join(KEPT, ".staging-"));
  cpSync(outDir, join(staging, "out"), { recursive: true });
  writeFileSync(join(staging, "inputs.json"), JSON.stringify({ inputs, file: basename(file) }));
  rmSync(folder, { recursive: true, force: true });
  try {
    renameSync(staging, folder);
  } catch {
    rmSync(staging, { recursive: true, force: true });
  }
}

/** `target` "node" resolves packages to their Node builds (benches that run PouchDB in Node); `svelte` compiles
 * components too, their styles inside the script; `split` keeps lazily loaded modules in chunks of their own
 * (served beside the bundle), else the bundle is the one file. */
export async function bundle(entry, name, { target = "page", svelte = false, split = false } = {}) {
  // A Node bundle leaves PouchDB to Node's own loader, so it is written where the packages resolve.
  const node = target === "node";
  const parent = node ? join(dirname(fileURLToPath(import.meta.url)), "..", "node_modules", ".tezgaro-bundles") : tmpdir();
  mkdirSync(parent, { recursive: true });
  const outDir = mkdtempSync(join(parent, `tezgaro-${name}-`));
  const file = join(outDir, `${basename(name)}.js`);
  // A one-file bundle is the same whatever it is named, so one kept copy serves every name (a cold run built
  // the frame's entry under six names); split chunks import the entry by its file name, so those keep theirs.
  const key = createHash("sha256").update(JSON.stringify([entry, split ? basename(name) : "", target, svelte, split])).digest("hex").slice(0, 24);
  const folder = join(KEPT, key);
  const kept = keptBundle(folder);
  if (kept) {
    cpSync(kept.dir, outDir, { recursive: true });
    if (kept.file !== basename(file)) renameSync(join(outDir, kept.file), file);
    return file;
  }
  const { build } = await import("vite");
  const plugins = svelte ? [(await import("@sveltejs/vite-plugin-svelte")).svelte({ emitCss: false })] : [];
  const result = await build({
    configFile: false,
    logLevel: "silent",
    plugins,
    root: dirname(entry),
    // PouchDB's browser build still names Node's `global`.
    define: { global: "globalThis" },

    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry, formats: ["es"], fileName: () => `${basename(name)}.js` },
      rollupOptions: {
        ...(node ? { external: [/^pouchdb/, /^node:/] } : {}),
        ...(split ? {} : { output: { codeSplitting: false } }),
      },
    },
  });
  const output = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output ?? []);
  if (output.some((chunk) => chunk.moduleIds?.length)) keep(folder, outDir, file, output);
  return file;
}
