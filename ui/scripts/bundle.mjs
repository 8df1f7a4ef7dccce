// Bundles one TypeScript entry into a temporary folder for Node or a page (never into dist): Node 20 runs no
// TypeScript, and the bench and e2e pages need the real modules.
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

/** `target` "node" resolves packages to their Node builds (benches that run PouchDB in Node); `svelte` compiles
 * components too, their styles inside the script; `split` keeps lazily loaded modules in chunks of their own
 * (served beside the bundle), else the bundle is the one file. */
export async function bundle(entry, name, { target = "page", svelte = false, split = false } = {}) {
  const { build } = await import("vite");
  const plugins = svelte ? [(await import("@sveltejs/vite-plugin-svelte")).svelte({ emitCss: false })] : [];
  // A Node bundle leaves PouchDB to Node's own loader, so it is written where the packages resolve.
  const node = target === "node";
  const parent = node ? join(dirname(fileURLToPath(import.meta.url)), "..", "node_modules", ".tezgaro-bundles") : tmpdir();
  mkdirSync(parent, { recursive: true });
  const outDir = mkdtempSync(join(parent, `tezgaro-${name}-`));
  await build({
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
  return join(outDir, `${basename(name)}.js`);
}
