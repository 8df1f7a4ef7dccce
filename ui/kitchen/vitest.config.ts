import { svelte } from "@sveltejs/vite-plugin-svelte";
import { svelteTesting } from "@testing-library/svelte/vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  test: {
    name: "kitchen-components",
    root: new URL(".", import.meta.url).pathname,
    environment: "jsdom",
    include: ["src/ui/tests/*.test.ts"],
    env: { TZ: "Europe/Istanbul" },
  },
});
