import { defineConfig } from "vitest/config";

// The real application in WebKitGTK, driven by WebKitWebDriver (run inside scripts/testenv). The
// global setup checks for ui/dist and the dev build's zemly-capture, zemly-fakes and zemly-index first.
export default defineConfig({
  test: { include: ["e2e/**/*.webkit.ts"], globalSetup: ["e2e/setup.application.ts"], testTimeout: 120_000, hookTimeout: 120_000, fileParallelism: false },
});
