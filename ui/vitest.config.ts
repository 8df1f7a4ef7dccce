import { svelte } from "@sveltejs/vite-plugin-svelte";
import { svelteTesting } from "@testing-library/svelte/vite";
import { defineConfig } from "vitest/config";

// Local-time texts are Turkish restaurant time; tests must not depend on the machine's zone.
export default defineConfig({
  test: {
    env: { TZ: "Europe/Istanbul" },
    projects: [
      {
        test: {
          name: "node",
          environment: "node",
          include: ["src/**/tests/*.test.ts", "kitchen/src/tests/*.test.ts"],
          // The register's components run in jsdom below.
          exclude: ["src/ui/**", "**/node_modules/**"],
          env: { TZ: "Europe/Istanbul" },
          // Each file in a fresh context of one reused process: its own modules and globals, as in a process of
          // its own, at about two thirds of the CPU (starting a process and loading the app's modules again per file was
          // most of the run). A package left to Node's own loader makes its objects in the outer context, where
          // toStrictEqual sees another Object: such packages run inside the file's context.
          pool: "vmForks",
          server: { deps: { inline: ["zod"] } },
        },
      },
      // The register's components, in jsdom with Svelte's browser build.
      {
        plugins: [svelte(), svelteTesting()],
        test: {
          name: "components",
          environment: "jsdom",
          include: ["src/ui/**/tests/*.test.ts"],
          env: { TZ: "Europe/Istanbul" },
        },
      },
      // The kitchen app's components, in jsdom with Svelte's browser build.
      "./kitchen/vitest.config.ts",
    ],
  },
});
