import { defineConfig } from "vitest/config";

// Local-time texts are Turkish restaurant time; tests must not depend on the machine's zone.
export default defineConfig({
  test: {
    environment: "node",
    include: ["src/**/tests/*.test.ts", "kitchen/src/**/tests/*.test.ts"],
    env: { TZ: "Europe/Istanbul" },
  },
});
