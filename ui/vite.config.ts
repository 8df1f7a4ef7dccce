import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [svelte()],
  // PouchDB's browser build still names Node's `global`.
  define: { global: "globalThis" },
});
