// Bundles one TypeScript entry into a temporary folder for Node or a page (never into dist): Node 20 runs no
// TypeScript, and the bench and e2e pages need the real modules.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";

export async function bundle(entry, name) {
  const { build } = await import("vite");
  const outDir = mkdtempSync(join(tmpdir(), `tezgaro-${name}-`));
  await build({
    configFile: false,
    logLevel: "silent",
    root: dirname(entry),
    // PouchDB's browser build still names Node's `global`.
    define: { global: "globalThis" },
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry, formats: ["es"], fileName: () => `${basename(name)}.js` },
    },
  });
  return join(outDir, `${basename(name)}.js`);
}
