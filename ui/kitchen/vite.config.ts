import { svelte } from "@sveltejs/vite-plugin-svelte";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";

// The cloud platform's API base is fixed when the till is built; the page's connect-src names its origin.
const cloudApi = (process.env.TEZGARO_KITCHEN_CLOUD_API ?? "https://api.tezgaro.example").trim().replace(/\/+$/, "");
const cloudOrigin = new URL(cloudApi).origin;
// The till embeds the output; it goes into the build tree, never beside the register's own build.
const outDir = process.env.TEZGARO_KITCHEN_OUT_DIR ?? fileURLToPath(new URL("../../build/kitchen-app/dist", import.meta.url));

function cloudOriginInPolicy(): Plugin {
  return {
    name: "kitchen-cloud-origin",
    transformIndexHtml: (html) => html.replace("%KITCHEN_CLOUD_ORIGIN%", cloudOrigin),
  };
}

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [svelte(), cloudOriginInPolicy()],
  define: { __KITCHEN_CLOUD_API__: JSON.stringify(cloudApi) },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
