import { defineConfig } from "vitest/config";

// The real application in WebKitGTK, driven by WebKitWebDriver (run inside scripts/testenv).
export default defineConfig({
  test: { include: ["e2e/**/*.webkit.ts"], testTimeout: 120_000, hookTimeout: 120_000, fileParallelism: false },
});
