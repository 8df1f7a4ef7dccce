import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig, type Plugin } from "vite";
import { themes } from "./scripts/themes.mjs";

// The manifest link ends the head, after the script, preload and style tags the build puts in.
function manifestLinkLast(): Plugin {
  const link = /\s*<link rel="manifest"[^>]*>/;
  return {
    name: "tezgaro-manifest-link-last",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const found = link.exec(html);
        if (!found) throw new Error("index.html has no manifest link");
        const rest = html.replace(link, "");
        return rest.replace(/\n(\s*)<\/head>/, (_, indent) => `${found[0].replace(/^\s*/, "\n" + indent + "  ")}\n${indent}</head>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [svelte(), themes(), manifestLinkLast()],
  // PouchDB's browser build still names Node's `global`.
  define: { global: "globalThis" },
  build: {
    // The program carries every file of the build; maps would only add weight.
    sourcemap: false,
  },
});
